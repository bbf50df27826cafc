// Keyed record files, against every storage engine: fetches and walks over
// both keys with duplicate values, the record each channel fetched last,
// durability, refusals, and creation from a definition file.
#include "server/datafiles/keyed_file.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "server/datafiles/test_records.h"
#include "tests/support/storage_engines.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

constexpr unsigned longest = 120;

class data_file_fixture : public engine_test {
 protected:
  std::unique_ptr<keyed_file> open_named(const std::string& file, const std::string& keys, unsigned max_length) {
    return engine_->open_keyed_file(dir_ / file, dir_ / keys, max_length);
  }
  std::unique_ptr<keyed_file> open_file(unsigned max_length = longest) {
    return open_named("test.dat", "test.keys", max_length);
  }
  // Inserts the five records of the fetch and walk tables, in this order.
  static void insert_fixture(keyed_file& f) {
    for (auto [k0, k1, tag] : {std::tuple{"b", "y", "A"}, {"a", "y", "B"}, {"b", "x", "C"},
                               {"c", "z", "D"}, {"a", "z", "E"}})
      ASSERT_TRUE(f.insert(make_record(k0, k1, tag)));
  }
  static std::optional<std::string> fetch_tag(keyed_file& f, int channel, int key, fetch_operation op,
                                              std::string_view text) {
    std::string record;
    if (!f.fetch(channel, key, op, text, record)) return std::nullopt;
    return tag_of(record);
  }
  static std::vector<std::string> all_tags(keyed_file& f) {
    std::vector<std::string> tags;
    f.for_each(0, [&](std::string_view r) { tags.push_back(tag_of(std::string(r))); });
    return tags;
  }
};

using op = fetch_operation;

// Key 0 order: a(B) a(E) b(A) b(C) c(D); key 1 order: x(C) y(A) y(B) z(D) z(E).
TEST_P(data_file_fixture, fetch_operations_on_both_keys_with_duplicates) {
  auto f = open_file();
  insert_fixture(*f);
  struct {
    int key;
    op operation;
    std::string text;
    std::optional<std::string> tag;
  } cases[] = {
      {0, op::equal, "a", "B"},          // first of equals in insertion order
      {0, op::equal, "b", "A"},
      {0, op::equal, "ab", {}},
      {0, op::equal, "", {}},
      {0, op::greater, "", "B"},
      {0, op::greater, "a", "A"},        // past every "a", to the first "b"
      {0, op::greater, "ab", "A"},
      {0, op::greater, "c", {}},
      {0, op::greater_or_equal, "b", "A"},
      {0, op::greater_or_equal, "ba", "D"},
      {0, op::greater_or_equal, "d", {}},
      {1, op::equal, "y", "A"},
      {1, op::equal, "z", "D"},
      {1, op::greater, "x", "A"},
      {1, op::greater, "y", "D"},
      {1, op::greater_or_equal, "x", "C"},
      {1, op::greater_or_equal, "zz", {}},
      {0, op::equal, std::string("a\0junk", 6), "B"},  // the key ends at its NUL
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("key " + std::to_string(c.key) + " op " + std::to_string(int(c.operation)) + " '" + c.text + "'");
    EXPECT_EQ(fetch_tag(*f, 1, c.key, c.operation, c.text), c.tag);
  }
}

// A walk: the first record by greater-or-equal, then greater with the key of
// the record last fetched as it lies in the record.
std::vector<std::string> walk(keyed_file& f, int key, std::string_view start) {
  std::vector<std::string> met;
  std::string record;
  bool found = f.fetch(7, key, op::greater_or_equal, start, record);
  // A walk that does not move forward ends the test, not the run.
  while (found && met.size() < 100000) {
    met.push_back(tag_of(record));
    std::string position = record.substr(key == 0 ? 0 : 30, 30);
    found = f.fetch(7, key, op::greater, position, record);
  }
  return met;
}

TEST_P(data_file_fixture, walk_moves_forward_and_meets_only_the_first_of_equal_keys) {
  auto f = open_file();
  insert_fixture(*f);
  EXPECT_EQ(walk(*f, 0, ""), (std::vector<std::string>{"B", "A", "D"}));
  EXPECT_EQ(walk(*f, 1, ""), (std::vector<std::string>{"C", "A", "D"}));
  EXPECT_EQ(walk(*f, 0, "b"), (std::vector<std::string>{"A", "D"}));
}

// Keys at the edges of their field: one that fills it (no NUL in it), one
// that is a prefix of another, an empty one, and a record too short to
// reach key 1 at all, whose key 1 is empty too.
TEST_P(data_file_fixture, walks_meet_keys_that_fill_their_field_prefixes_and_empty_keys) {
  auto f = open_file();
  const std::string full(30, 'p'), prefix(29, 'p'), after = std::string(29, 'p') + "q";
  ASSERT_TRUE(f->insert(make_record(after, "k2", "B")));
  ASSERT_TRUE(f->insert(make_record(full, "k1", "A")));
  ASSERT_TRUE(f->insert(make_record(prefix, "k3", "P")));
  ASSERT_TRUE(f->insert(make_record("", "k0", "E")));
  ASSERT_TRUE(f->insert("short"));
  EXPECT_EQ(walk(*f, 0, ""), (std::vector<std::string>{"E", "P", "A", "B", ""}));
  EXPECT_EQ(walk(*f, 0, full), (std::vector<std::string>{"A", "B", ""}));
  // Key 1, stepped on one channel: the short record's empty key first.
  EXPECT_EQ(fetch_tag(*f, 7, 1, op::greater_or_equal, ""), "");
  EXPECT_EQ(fetch_tag(*f, 7, 1, op::greater, ""), "E");
  EXPECT_EQ(fetch_tag(*f, 7, 1, op::greater, "k0"), "A");
  EXPECT_EQ(fetch_tag(*f, 7, 1, op::greater, "k1"), "B");
}

// Walks longer than any engine reads at once, over runs of equal keys that
// cross wherever a batch ends: each key is met once, in its first record,
// as when every fetch runs afresh.
TEST_P(data_file_fixture, long_walks_meet_each_key_once_in_its_first_record) {
  auto f = open_file();
  std::map<std::string, std::string> first[2];  // key -> tag of its first record
  for (int i = 0; i < 300; ++i) {
    char k0[8], k1[8];
    std::snprintf(k0, sizeof k0, "k%03d", i * 37 % 61);
    std::snprintf(k1, sizeof k1, "j%02d", i * 11 % 7);
    std::string tag = std::to_string(i);
    ASSERT_TRUE(f->insert(make_record(k0, k1, tag)));
    first[0].emplace(k0, tag);
    first[1].emplace(k1, tag);
  }
  for (int key = 0; key < 2; ++key) {
    SCOPED_TRACE("key " + std::to_string(key));
    std::vector<std::string> expected;
    for (const auto& [k, tag] : first[key]) expected.push_back(tag);
    EXPECT_EQ(walk(*f, key, ""), expected);
    // The same walk with every fetch run afresh.
    std::vector<std::string> afresh;
    std::string record;
    for (bool found = f->fetch(7, key, op::greater_or_equal, "", record); found;
         found = f->fetch(7, key, op::greater, record.substr(key == 0 ? 0 : 30, 30), record)) {
      afresh.push_back(tag_of(record));
      f->release_cursors();
    }
    EXPECT_EQ(afresh, expected);
  }
  // From the middle, at a key of a long run.
  std::vector<std::string> tail;
  for (auto it = first[0].find("k030"); it != first[0].end(); ++it) tail.push_back(it->second);
  EXPECT_EQ(walk(*f, 0, "k030"), tail);
}

// A scripted session on the fixture: fetches by several channels, each with
// the record it should meet, and writes in between. Each script runs twice:
// as it is, where a walk steps its open query, and with every open walk
// ended before each fetch, so that every fetch runs its query afresh. Both
// must meet the same records. The steps are made by the builders below it.
struct script_step {
  int channel;
  char action;  // 'f' fetch, 'i' insert, 'u' update the channel's record, 'd' delete it
  int key = 0;
  op operation = op::greater;
  std::string text, text1 = {};  // the fetch key; key 0 and key 1 of a write
  std::optional<std::string> tag = {};
};

// What a fetch meets when it meets no record.
const std::optional<std::string> nothing = std::nullopt;

// channel fetches on key the first record at or after text, and meets tag.
script_step fetch_at_least(int channel, int key, std::string text, std::optional<std::string> tag) {
  return {channel, 'f', key, op::greater_or_equal, std::move(text), "", std::move(tag)};
}
// channel fetches on key the first record after text, and meets tag.
script_step fetch_after(int channel, int key, std::string text, std::optional<std::string> tag) {
  return {channel, 'f', key, op::greater, std::move(text), "", std::move(tag)};
}
// channel fetches on key the first record equal to text, and meets tag.
script_step fetch_equal(int channel, int key, std::string text, std::optional<std::string> tag) {
  return {channel, 'f', key, op::equal, std::move(text), "", std::move(tag)};
}
// Some channel inserts the record of keys key0, key1 and tag.
script_step insert_record(std::string key0, std::string key1, std::string tag) {
  return {0, 'i', 0, op::equal, std::move(key0), std::move(key1), std::move(tag)};
}
// channel rewrites the record it fetched last as key0, key1 and tag.
script_step update_last(int channel, std::string key0, std::string key1, std::string tag) {
  return {channel, 'u', 0, op::equal, std::move(key0), std::move(key1), std::move(tag)};
}
// channel deletes the record it fetched last.
script_step delete_last(int channel) { return {channel, 'd'}; }

void run_script(keyed_file& f, const std::vector<script_step>& steps, bool afresh) {
  SCOPED_TRACE(afresh ? "every fetch afresh" : "walks stepped");
  int number = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE("step " + std::to_string(++number));
    std::string record;
    switch (s.action) {
      case 'f': {
        if (afresh) f.release_cursors();
        std::optional<std::string> met;
        if (f.fetch(s.channel, s.key, s.operation, s.text, record)) met = tag_of(record);
        EXPECT_EQ(met, s.tag);
        break;
      }
      case 'i': EXPECT_TRUE(f.insert(make_record(s.text, s.text1, *s.tag))); break;
      case 'u': EXPECT_TRUE(f.update_last(s.channel, make_record(s.text, s.text1, *s.tag))); break;
      case 'd': EXPECT_TRUE(f.delete_last(s.channel)); break;
    }
  }
}

// Key 0 order of the fixture: a(B) a(E) b(A) b(C) c(D).
TEST_P(data_file_fixture, stepped_walks_meet_what_fetches_afresh_meet) {
  struct {
    const char* name;
    std::vector<script_step> steps;
  } scripts[] = {
      {"runs of equal keys",
       {insert_record("b", "w", "F"), insert_record("b", "w", "G"), fetch_at_least(7, 0, "a", "B"),
        fetch_after(7, 0, "a", "A"), fetch_after(7, 0, "b", "D"), fetch_after(7, 0, "c", nothing),
        fetch_after(7, 0, "c", nothing), fetch_at_least(7, 1, "", "F"), fetch_after(7, 1, "w", "C"),
        fetch_after(7, 1, "x", "A"), fetch_after(7, 1, "y", "D"), fetch_after(7, 1, "z", nothing)}},
      {"inserts between two steps, at, just after and before the position",
       {fetch_at_least(7, 0, "", "B"), insert_record("a", "q", "X"), insert_record("aa", "q", "Y"),
        insert_record("0", "q", "Z"), fetch_after(7, 0, "a", "Y"), fetch_after(7, 0, "aa", "A"),
        insert_record("bb", "q", "W"), fetch_after(7, 0, "b", "W"), fetch_after(7, 0, "bb", "D")}},
      {"another channel deletes the next record between two steps",
       {fetch_at_least(7, 0, "", "B"), fetch_equal(8, 0, "b", "A"), delete_last(8), fetch_after(7, 0, "a", "C"),
        fetch_equal(8, 0, "c", "D"), delete_last(8), fetch_after(7, 0, "b", nothing)}},
      {"channels walking interleaved, on both keys",
       {fetch_at_least(7, 0, "", "B"), fetch_at_least(8, 0, "b", "A"), fetch_after(7, 0, "a", "A"),
        fetch_at_least(9, 1, "", "C"), fetch_after(8, 0, "b", "D"), fetch_after(7, 0, "b", "D"),
        fetch_after(9, 1, "x", "A"), fetch_after(8, 0, "c", nothing), fetch_after(7, 0, "c", nothing),
        fetch_after(9, 1, "y", "D")}},
      {"other fetches and other keys by the walking channel",
       {fetch_at_least(7, 0, "", "B"), fetch_equal(7, 1, "z", "D"), fetch_after(7, 0, "a", "A"),
        fetch_equal(7, 0, "c", "D"), fetch_after(7, 0, "b", "D"), fetch_after(7, 0, "a", "A"),
        fetch_after(7, 0, "", "B"), fetch_at_least(7, 0, "b", "A")}},
      {"the walking channel rewrites its record with a key further on",
       {fetch_at_least(7, 0, "", "B"), update_last(7, "bb", "y", "B2"), fetch_after(7, 0, "bb", "D"),
        fetch_at_least(7, 0, "", "E"), fetch_after(7, 0, "a", "A"), fetch_after(7, 0, "b", "B2"),
        fetch_after(7, 0, "bb", "D")}},
      {"the walking channel deletes the records it meets",
       {fetch_at_least(7, 0, "", "B"), delete_last(7), fetch_after(7, 0, "a", "A"), delete_last(7),
        fetch_after(7, 0, "b", "D"), delete_last(7), fetch_after(7, 0, "c", nothing), fetch_at_least(7, 0, "", "E"),
        fetch_after(7, 0, "a", "C")}},
      {"a walk given up for others' walks still updates its own record",
       {fetch_at_least(7, 0, "", "B"), fetch_at_least(10, 0, "", "B"), fetch_at_least(11, 0, "", "B"),
        fetch_at_least(12, 1, "", "C"), fetch_at_least(13, 0, "", "B"), fetch_at_least(14, 1, "", "C"),
        fetch_at_least(15, 0, "", "B"), fetch_at_least(16, 0, "", "B"), fetch_at_least(17, 0, "", "B"),
        fetch_at_least(18, 0, "", "B"), update_last(7, "bb", "y", "B2"), fetch_after(10, 0, "a", "A"),
        delete_last(10), fetch_at_least(7, 0, "", "E"), fetch_after(7, 0, "a", "C"), fetch_after(7, 0, "b", "B2")}},
  };
  int run = 0;
  for (const auto& script : scripts) {
    SCOPED_TRACE(script.name);
    for (bool afresh : {false, true}) {
      // Each run on a file of its own.
      auto f = open_named("script" + std::to_string(++run) + ".dat", "test.keys", longest);
      insert_fixture(*f);
      run_script(*f, script.steps, afresh);
    }
  }
}

// More channels walk at once than the file keeps walks open for.
TEST_P(data_file_fixture, many_interleaved_walks_each_meet_every_first_key) {
  auto f = open_file();
  insert_fixture(*f);
  constexpr int walkers = 20;
  std::vector<std::vector<std::string>> met(walkers);
  std::vector<std::string> position(walkers);
  std::vector<bool> walking(walkers, true);
  std::string record;
  for (int c = 0; c < walkers; ++c) {
    walking[c] = f->fetch(c, 0, op::greater_or_equal, "", record);
    if (walking[c]) met[c].push_back(tag_of(record)), position[c] = record.substr(0, 30);
  }
  for (bool any = true; any;) {
    any = false;
    for (int c = 0; c < walkers; ++c) {
      // Every channel steps once a round, the odd ones twice.
      for (int again = 0; again < 1 + c % 2 && walking[c]; ++again) {
        walking[c] = f->fetch(c, 0, op::greater, position[c], record);
        if (walking[c]) met[c].push_back(tag_of(record)), position[c] = record.substr(0, 30);
        any = any || walking[c];
      }
    }
  }
  for (int c = 0; c < walkers; ++c) EXPECT_EQ(met[c], (std::vector<std::string>{"B", "A", "D"})) << c;
}

// The system channel (-1) walks as every other channel does, also in the
// places that closed channels' walks left free, and what it met last is its
// own record.
TEST_P(data_file_fixture, the_system_channel_walks_where_closed_channels_walked) {
  auto f = open_file();
  insert_fixture(*f);
  EXPECT_EQ(fetch_tag(*f, -1, 0, op::greater_or_equal, ""), "B");  // before any other walk
  EXPECT_EQ(fetch_tag(*f, -1, 0, op::greater, "a"), "A");
  for (int c : {3, 4}) {
    ASSERT_EQ(fetch_tag(*f, c, 0, op::greater_or_equal, ""), "B");
    f->forget_channel(c);
  }
  std::vector<std::string> met;
  std::string record;
  for (bool found = f->fetch(-1, 0, op::greater_or_equal, "", record); found && met.size() < 10;
       found = f->fetch(-1, 0, op::greater, record.substr(0, 30), record))
    met.push_back(tag_of(record));
  EXPECT_EQ(met, (std::vector<std::string>{"B", "A", "D"}));
  ASSERT_EQ(fetch_tag(*f, -1, 0, op::greater_or_equal, "b"), "A");
  EXPECT_TRUE(f->delete_last(-1));
  EXPECT_EQ(all_tags(*f), (std::vector<std::string>{"B", "E", "C", "D"}));
}

// A walk left in the middle must not hold the write back: another
// connection sees it at once, and the walk meets it.
TEST_P(data_file_fixture, write_during_an_open_walk_is_committed_when_it_returns) {
  auto f = open_file();
  insert_fixture(*f);
  ASSERT_EQ(fetch_tag(*f, 7, 0, op::greater_or_equal, ""), "B");
  ASSERT_TRUE(f->insert(make_record("bz", "q", "N")));
  auto other = open_file();
  EXPECT_EQ(other->records_with_key(0, "bz").size(), 1u);
  EXPECT_EQ(fetch_tag(*f, 7, 0, op::greater, "a"), "A");
  EXPECT_EQ(fetch_tag(*f, 7, 0, op::greater, "b"), "N");
}

// The records of one key a page at a time, in insertion order, each page
// beginning after the last one's place; a delete between pages loses no
// record of the rest and shows none twice. The count reads the same key.
TEST_P(data_file_fixture, records_of_a_key_come_a_page_at_a_time) {
  auto f = open_file();
  for (const char* tag : {"1", "2", "3", "4", "5"}) {
    ASSERT_TRUE(f->insert(make_record("k", "x", tag)));
    ASSERT_TRUE(f->insert(make_record("other", "x", "no")));
  }
  EXPECT_EQ(f->count_with_key(0, "k"), 5u);
  EXPECT_EQ(f->count_with_key(0, "none"), 0u);
  auto tags = [](const keyed_file::record_page& page) {
    std::string out;
    for (const auto& r : page.records) out += tag_of(r);
    return out;
  };
  keyed_file::record_page first = f->records_with_key_after(0, "k", 0, 2);
  EXPECT_EQ(tags(first), "12");
  ASSERT_EQ(first.places.size(), 2u);
  ASSERT_EQ(fetch_tag(*f, 7, 0, op::equal, "k"), "1");
  ASSERT_TRUE(f->delete_last(7));  // one already shown goes
  keyed_file::record_page second = f->records_with_key_after(0, "k", first.places.back(), 2);
  EXPECT_EQ(tags(second), "34");
  EXPECT_EQ(tags(f->records_with_key_after(0, "k", second.places.back(), 2)), "5");
  EXPECT_EQ(tags(f->records_with_key_after(0, "k", second.places.back(), 0)), "") << "a page of none";
  EXPECT_EQ(f->count_with_key(0, "k"), 4u);
}

// High bytes sort above every ASCII byte, and a key sorts right after every
// shorter key it begins with.
TEST_P(data_file_fixture, keys_compare_as_unsigned_bytes_shorter_first) {
  auto f = open_file();
  for (auto [k, tag] : {std::pair{"\xff", "ff"}, {"z\xff", "zff"}, {"z", "z"}, {"\x80\x80", "8080"}, {"\x80", "80"},
                        {"zz", "zz"}, {"\x7f", "7f"}, {"\x80\x01", "8001"}, {"\x01", "01"}})
    ASSERT_TRUE(f->insert(make_record(k, "", tag)));
  EXPECT_EQ(walk(*f, 0, ""), (std::vector<std::string>{"01", "z", "zz", "zff", "7f", "80", "8001", "8080", "ff"}));
  EXPECT_EQ(fetch_tag(*f, 1, 0, op::greater, "\x7f\x01"), "80");
  EXPECT_EQ(fetch_tag(*f, 1, 0, op::greater, "\x80"), "8001");
  EXPECT_EQ(fetch_tag(*f, 1, 0, op::greater_or_equal, "z\x80"), "zff");
  EXPECT_EQ(fetch_tag(*f, 1, 0, op::equal, "\x80\x80"), "8080");
}

TEST_P(data_file_fixture, update_and_delete_act_on_the_channels_own_last_record) {
  auto f = open_file();
  insert_fixture(*f);
  ASSERT_EQ(fetch_tag(*f, 1, 0, op::equal, "c"), "D");
  ASSERT_EQ(fetch_tag(*f, 2, 1, op::equal, "x"), "C");
  // Channel 1 updates D although channel 2 fetched since; the new key moves
  // it among the "a" records, where it keeps its place by insertion.
  EXPECT_TRUE(f->update_last(1, make_record("a", "z", "D2")));
  EXPECT_TRUE(f->delete_last(2));
  EXPECT_EQ(all_tags(*f), (std::vector<std::string>{"B", "D2", "E", "A"}));
  // Deleting forgets the record: a second delete changes nothing.
  EXPECT_FALSE(f->delete_last(2));
  // A channel that fetched nothing writes nothing.
  EXPECT_FALSE(f->update_last(3, make_record("q", "q", "Q")));
  EXPECT_FALSE(f->delete_last(3));
  // A fetch that finds nothing leaves no record to update.
  ASSERT_EQ(fetch_tag(*f, 1, 0, op::equal, "b"), "A");
  ASSERT_EQ(fetch_tag(*f, 1, 0, op::equal, "nothing"), std::nullopt);
  EXPECT_FALSE(f->delete_last(1));
  EXPECT_EQ(all_tags(*f), (std::vector<std::string>{"B", "D2", "E", "A"}));
}

// A record met in a walk stays the channel's own when the walk ends before
// the write: when other channels' walks take its place, or at
// release_cursors.
TEST_P(data_file_fixture, a_record_met_in_a_walk_outlives_the_walk) {
  auto f = open_file();
  insert_fixture(*f);
  ASSERT_EQ(fetch_tag(*f, 0, 0, op::greater_or_equal, "b"), "A");
  for (int c = 1; c <= 20; ++c) ASSERT_EQ(fetch_tag(*f, c, 0, op::greater_or_equal, ""), "B");
  ASSERT_EQ(fetch_tag(*f, 21, 1, op::greater, "y"), "D");
  f->release_cursors();
  EXPECT_TRUE(f->update_last(0, make_record("b", "y", "A2")));
  EXPECT_TRUE(f->delete_last(20));
  EXPECT_TRUE(f->delete_last(21));
  EXPECT_FALSE(f->delete_last(1));  // B, deleted by channel 20
  EXPECT_EQ(all_tags(*f), (std::vector<std::string>{"E", "A2", "C"}));
}

// holds_alike: a record of the same key with the same bytes in every range
// given, wherever the other bytes differ; a range past a record's end
// compares what the record has. The channel's record fetched last stays.
TEST_P(data_file_fixture, holds_alike_compares_the_ranges_among_records_of_one_key) {
  auto f = open_file();
  ASSERT_TRUE(f->insert(make_record("ann", "1", "mail:tea---four")));
  ASSERT_TRUE(f->insert(make_record("ann", "2", "mail:cake-five")));
  ASSERT_TRUE(f->insert(make_record("bob", "3", "mail:jam--six")));
  ASSERT_EQ(fetch_tag(*f, 7, 0, op::equal, "bob"), "mail:jam--six");
  const byte_range topic[] = {{60, 5}, {65, 4}};  // "mail:" and the word
  const byte_range tail[] = {{69, 10}};           // past the end of "jam--six"
  struct {
    const char* what;
    std::string probe;
    std::span<const byte_range> ranges;
    bool held;
  } cases[] = {
      {"the same bytes in both ranges", make_record("ann", "9", "mail:cake-ten"), topic, true},
      {"the second of the user's records", make_record("ann", "9", "mail:tea---ten"), topic, true},
      {"another word", make_record("ann", "9", "mail:pie--five"), topic, false},
      {"the word of another user's record", make_record("ann", "9", "mail:jam--six"), topic, false},
      {"a key no record has", make_record("cy", "9", "mail:tea---four"), topic, false},
      {"a range past the record's end, equal", make_record("bob", "9", "mail:jam--six"), tail, true},
      {"a range past the record's end, longer", make_record("bob", "9", "mail:jam--sixty"), tail, false},
  };
  for (const auto& c : cases) EXPECT_EQ(f->holds_alike(0, c.probe, c.ranges), c.held) << c.what;
  const byte_range outside[] = {{longest, 1}};
  EXPECT_EQ(f->holds_alike(0, make_record("ann", "9", "x"), outside), std::nullopt);
  EXPECT_TRUE(f->update_last(7, make_record("bob", "3", "mail:jam--SIX")));
  EXPECT_EQ(all_tags(*f), (std::vector<std::string>{"mail:tea---four", "mail:cake-five", "mail:jam--SIX"}));
}

TEST_P(data_file_fixture, record_deleted_by_another_channel_is_neither_updated_nor_deleted) {
  auto f = open_file();
  insert_fixture(*f);
  ASSERT_TRUE(f->insert(make_record("f", "f", "F")));  // the newest record
  for (std::string key : {"b", "f"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(fetch_tag(*f, 1, 0, op::equal, key));
    ASSERT_TRUE(fetch_tag(*f, 2, 0, op::equal, key));
    ASSERT_TRUE(f->delete_last(2));
    // Were ids reused, this record would take the newest one's id and
    // become channel 1's record.
    ASSERT_TRUE(f->insert(make_record("g" + key, "g", "G" + key)));
    EXPECT_FALSE(f->update_last(1, make_record("u", "u", "U")));
    EXPECT_FALSE(f->delete_last(1));
  }
  EXPECT_EQ(all_tags(*f), (std::vector<std::string>{"B", "E", "C", "D", "Gb", "Gf"}));
}

TEST_P(data_file_fixture, writes_survive_close_and_a_process_that_never_closes) {
  {
    auto f = open_file();
    insert_fixture(*f);
    ASSERT_EQ(fetch_tag(*f, 1, 0, op::equal, "c"), "D");
    ASSERT_TRUE(f->update_last(1, make_record("c", "z", "D2")));
    ASSERT_EQ(fetch_tag(*f, 1, 0, op::equal, "a"), "B");
    ASSERT_TRUE(f->delete_last(1));
  }
  // A child writes and dies without closing anything: the write returned,
  // so it is in the file.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child's own engine: nothing of the parent's is shared.
    auto f = GetParam().open(dir_)->open_keyed_file(dir_ / "test.dat", dir_ / "test.keys", longest);
    bool ok = f->insert(make_record("d", "d", "CHILD"));
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  auto f = open_file();
  EXPECT_EQ(all_tags(*f), (std::vector<std::string>{"E", "A", "C", "D2", "CHILD"}));
  // Ids were not reused across the reopen either: CHILD is newest among equals.
  ASSERT_TRUE(f->insert(make_record("d", "d", "LATER")));
  EXPECT_EQ(fetch_tag(*f, 1, 0, op::equal, "d"), "CHILD");
}

TEST_P(data_file_fixture, record_longer_than_the_longest_is_refused) {
  auto f = open_file(100);
  std::string fits = make_record("k", "k", std::string(40, 'x'));  // 100 bytes
  std::string too_long = fits + "y";
  EXPECT_TRUE(f->insert(fits));
  EXPECT_FALSE(f->insert(too_long));
  ASSERT_EQ(fetch_tag(*f, 1, 0, op::equal, "k"), std::string(40, 'x'));
  EXPECT_FALSE(f->update_last(1, too_long));
  EXPECT_EQ(f->records_with_key(0, "k"), std::vector<std::string>{fits});
  // The longest given at open counts, not the one stored when it was created.
  f.reset();
  f = open_file(101);
  EXPECT_TRUE(f->insert(too_long));
}

TEST_P(data_file_fixture, missing_file_is_created_from_definitions_and_keeps_them) {
  write_file(dir_ / "mail.keys", "key 0 4 30\n\n  # recipient above, number below\nkey 1 146 11   # digits\n");
  {
    auto f = open_named("mail.dat", "mail.keys", 400);
    std::string r(200, '\0');
    r.replace(4, 5, "SYSOP");
    r.replace(146, 11, "00000000042");  // fills its field: no NUL inside it
    r[157] = 'Z';
    EXPECT_EQ(f->key_of(0, r), "SYSOP");
    EXPECT_EQ(f->key_of(1, r), "00000000042");
    ASSERT_TRUE(f->insert(r));
  }
  // Reopened with other definitions, and with none: the stored ones hold.
  write_file(dir_ / "mail.keys", "key 0 0 30\nkey 1 30 30\n");
  auto f = open_named("mail.dat", "mail.keys", 400);
  EXPECT_EQ(f->records_with_key(1, "00000000042").size(), 1u);
  f.reset();
  fs::remove(dir_ / "mail.keys");
  f = open_named("mail.dat", "mail.keys", 400);
  EXPECT_EQ(f->records_with_key(0, "SYSOP").size(), 1u);
}

TEST_P(data_file_fixture, missing_file_without_definitions_is_an_error_naming_them) {
  try {
    open_named("none.dat", "none.keys", 100);
    FAIL() << "opened without definitions";
  } catch (const data_file_error& e) {
    EXPECT_NE(std::string(e.what()).find((dir_ / "none.keys").string()), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(dir_ / "none.dat"));
  EXPECT_TRUE(engine_->data_files().empty());
}

TEST_P(data_file_fixture, bad_definition_file_names_its_line_and_creates_nothing) {
  struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"key 2 0 30\nkey 1 30 30\n", ":1: key number '2' is not 0 or 1"},
      {"key 0 0 30\nkey 0 30 30\n", ":2: key 0 is defined twice"},
      {"# comment\nkey 0 0 x\n", ":2: length 'x' is not a number"},
      {"key 0 0 0\nkey 1 30 30\n", ":1: length '0' is not a number"},
      {"key 0 -1 30\n", ":1: offset '-1' is not a number"},
      {"keys 0 0 30\n", ":1: unknown directive 'keys'"},
      {"key 0 0 30 40\n", ":1: expected 'key NUMBER OFFSET LENGTH'"},
      {"key 0 0 30\n# no key 1\n", ":2: key 1 is not defined"},
      {"", ":0: key 0 is not defined"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(dir_ / "bad.keys", c.text);
    try {
      open_named("bad.dat", "bad.keys", 100);
      ADD_FAILURE() << "opened";
    } catch (const data_file_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind((dir_ / "bad.keys").string() + c.error, 0), 0u) << e.what();
    }
    EXPECT_FALSE(fs::exists(dir_ / "bad.dat"));
    EXPECT_TRUE(engine_->data_files().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(engines, data_file_fixture, ::testing::ValuesIn(storage_engines()), engine_name);

}  // namespace
}  // namespace korvane
