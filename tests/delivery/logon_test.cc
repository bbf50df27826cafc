// Logon delivery: which listing keys a walk meets, the reader record it
// creates and moves on, and a walk that files mail on its way.
#include <algorithm>

#include "host/host.h"
#include "tests/delivery/delivery_fixture.h"

namespace korvane::delivery_test {
namespace {

const uint16_t day = pack_date(2024, 6, 10);
const uint16_t day_before = pack_date(2024, 6, 9);
const uint16_t two_days_before = pack_date(2024, 6, 8);
const uint16_t day_after = pack_date(2024, 6, 11);
const uint16_t noon = pack_time(12, 0, 0);

struct listing_case {
  const char* subject;
  listing form;
  uint16_t posted_date, posted_time, expiry_date;
  bool met;
};

// The walk starts at (last-use date 2024-06-10, last logon time 12:00:00).
const listing_case listing_cases[] = {
    {"ordinary at the start time", listing::ordinary, day, noon, day_after, true},
    {"ordinary one tick before", listing::ordinary, day, pack_time(11, 59, 58), day_after, false},
    {"ordinary the day before", listing::ordinary, day_before, pack_time(23, 0, 0), day_after, false},
    {"ordinary the day after", listing::ordinary, day_after, pack_time(0, 0, 0), day_after, true},
    {"as written, expires that day", listing::repeat_as_written, two_days_before, pack_time(8, 0, 0), day, true},
    {"as written, expired, posted later in the day", listing::repeat_as_written, two_days_before,
     pack_time(13, 0, 0), day_before, true},
    {"as written, expired, posted earlier in the day", listing::repeat_as_written, two_days_before,
     pack_time(11, 0, 0), day_before, false},
    {"as written, expired two days before", listing::repeat_as_written, two_days_before, pack_time(23, 0, 0),
     two_days_before, false},
    {"switched, expires that day", listing::switched_to_repeat, two_days_before, pack_time(7, 0, 0), day, true},
    {"switched, expired the day before", listing::switched_to_repeat, two_days_before, pack_time(6, 0, 0),
     day_before, false},
    // Equal keys: stepping by "greater" meets only the first stored.
    {"first of equal keys", listing::ordinary, day, pack_time(14, 0, 0), day_after, true},
    {"second of equal keys", listing::ordinary, day, pack_time(14, 0, 0), day_after, false},
};

TEST_F(delivery_board, walk_meets_the_listing_key_forms) {
  insert(reader_bytes("walker", noon, 0, 0));
  for (const auto& c : listing_cases) {
    insert(notice_draft{.subject = c.subject,
                       .posted_date = c.posted_date,
                       .posted_time = c.posted_time,
                       .form = c.form,
                       .expiry_date = c.expiry_date});
  }
  auto lines = output_of(play("clock 2024-06-10 15:00:00\n"
                              "account walker lastuse=2024-06-10\n"
                              "logon walker\n"),
                         "walker");
  for (const auto& c : listing_cases) EXPECT_EQ(saw(lines, c.subject), c.met) << c.subject;
}

// A first logon creates the reader record with all times 0 before the walk,
// so the walk starts at the first notice of the last-use date.
TEST_F(delivery_board, first_logon_creates_the_reader_record) {
  insert(notice_draft{.subject = "early", .posted_date = day, .posted_time = pack_time(0, 0, 0)});
  insert(notice_draft{.subject = "yesterday", .posted_date = day_before, .posted_time = pack_time(23, 59, 58)});
  auto lines = output_of(play("clock 2024-06-10 15:30:10\n"
                              "account first lastuse=2024-06-10\n"
                              "logon first\n"),
                         "first");
  EXPECT_TRUE(saw(lines, "early"));
  EXPECT_FALSE(saw(lines, "yesterday"));

  auto records = notices_and_readers();
  ASSERT_FALSE(records.empty());
  // Readers sort first. The board logs the user off when the script ends;
  // both walks met "early", the newest ordinary notice.
  const seen_at early{day, pack_time(0, 0, 0)};
  EXPECT_EQ(records.front(), reader_bytes("first", pack_time(15, 30, 10), pack_time(15, 30, 10), 0, early, early,
                                             "58ca00000001"));
}

// Two logons in a row with nothing new in between: the second shows only the
// repeating notices, and a repeating e-mail is filed again.
TEST_F(delivery_board, second_logon_shows_only_repeating_notices) {
  insert(notice_draft{.subject = "once", .posted_date = day, .posted_time = pack_time(9, 0, 0)});
  insert(notice_draft{.subject = "again",
                     .posted_date = day,
                     .posted_time = pack_time(9, 0, 2),
                     .form = listing::repeat_as_written,
                     .expiry_date = day_after});
  insert(notice_draft{.subject = "switched",
                     .posted_date = day,
                     .posted_time = pack_time(9, 0, 4),
                     .form = listing::switched_to_repeat,
                     .expiry_date = day});
  insert(notice_draft{.subject = "mail again",
                     .posted_date = day,
                     .posted_time = pack_time(9, 0, 6),
                     .form = listing::repeat_as_written,
                     .flags = FLAG_EMAIL,
                     .expiry_date = day_after});
  std::string transcript = play(
      "clock 2024-06-10 10:00:00\n"
      "account twice lastuse=2024-06-01\n"
      "logon twice\n"
      "advance 10m\n"
      "logoff twice\n"
      "advance 1h\n"
      "logon twice\n");
  auto second_at = transcript.rfind("> logon twice");
  auto first = output_of(transcript.substr(0, second_at), "twice");
  auto second = output_of(transcript.substr(second_at), "twice");
  EXPECT_TRUE(saw(first, "once"));
  EXPECT_TRUE(saw(first, "again"));
  EXPECT_TRUE(saw(first, "switched"));
  EXPECT_EQ(count_lines(first, "MAIL55"), 1);
  EXPECT_FALSE(saw(second, "once"));
  EXPECT_TRUE(saw(second, "again"));
  EXPECT_TRUE(saw(second, "switched"));
  EXPECT_EQ(count_lines(second, "MAIL55"), 1);
  EXPECT_EQ(mail_records().size(), 2u);

  // previous_logon_time holds the first logon, last_logon_time the second;
  // the board logs the user off when the script ends. "once" is the only
  // ordinary notice either walk met.
  auto records = notices_and_readers();
  ASSERT_FALSE(records.empty());
  const seen_at once{day, pack_time(9, 0, 0)};
  EXPECT_EQ(records.front(),
            reader_bytes("twice", pack_time(11, 10, 0), pack_time(11, 10, 0), pack_time(10, 0, 0), once, once,
                         // the ordinary notice once, the repeating ones at both logons
                         "58ca48000001" "58ca48010002" "58ca48020002" "58ca48030002"));
}

// Mail met in the middle of the walk neither ends nor restarts it: the news
// after it is shown once, the news before it once, and message 55 once.
TEST_F(delivery_board, walk_files_mail_and_goes_on) {
  const uint8_t kinds[] = {0, FLAG_EMAIL, FLAG_EMAIL, 0, FLAG_EMAIL};
  for (size_t i = 0; i < std::size(kinds); ++i) {
    insert(notice_draft{.subject = "item " + std::to_string(i),
                       .posted_date = day,
                       .posted_time = pack_time(9, 0, static_cast<int>(2 * i)),
                       .flags = kinds[i]});
  }
  uint16_t filed_before = host_statistics.mail_filed;
  auto lines = output_of(play("clock 2024-06-10 12:00:00\n"
                              "account mid lastuse=2024-06-10\n"
                              "logon mid\n"),
                         "mid");
  EXPECT_EQ(count_lines(lines, "|item 0|"), 1);
  EXPECT_EQ(count_lines(lines, "|item 3|"), 1);
  EXPECT_EQ(count_lines(lines, "|item"), 2);
  EXPECT_EQ(count_lines(lines, "MAIL55"), 1);
  // Message 55 comes after every notice shown.
  auto mail_line = std::find(lines.begin(), lines.end(), "MAIL55");
  EXPECT_EQ(std::find_if(mail_line, lines.end(), [](const std::string& l) { return l.find("|item") != l.npos; }),
            lines.end());
  auto mail = mail_records();
  ASSERT_EQ(mail.size(), 3u);
  std::vector<std::string> topics;
  for (const auto& m : mail) topics.emplace_back(m.c_str() + 94);
  EXPECT_EQ(topics, (std::vector<std::string>{"item 1", "item 2", "item 4"}));
  EXPECT_EQ(static_cast<uint16_t>(host_statistics.mail_filed - filed_before), 3);
}

TEST_F(delivery_board, no_mail_no_message_55) {
  insert(notice_draft{.subject = "news", .posted_date = day, .posted_time = pack_time(9, 0, 0)});
  insert(notice_draft{.subject = "not for her",
                     .posted_date = day,
                     .posted_time = pack_time(9, 0, 2),
                     .flags = FLAG_EMAIL | FLAG_MALE});
  auto lines = output_of(play("clock 2024-06-10 12:00:00\n"
                              "account she sex=F lastuse=2024-06-10\n"
                              "logon she\n"),
                         "she");
  EXPECT_TRUE(saw(lines, "news"));
  EXPECT_EQ(count_lines(lines, "MAIL55"), 0);
  EXPECT_TRUE(mail_records().empty());
}

}  // namespace
}  // namespace korvane::delivery_test

namespace korvane::delivery_test {
namespace {

// A damaged file may hold a record of the file's longest length under a
// reader key. Logon and logoff still use its times, keep its bytes, and
// write nowhere past the shared reader buffer (a stray write shows in the
// sanitizer build).
TEST_F(delivery_board, longest_record_under_a_reader_key) {
  std::string worn = reader_bytes("worn", pack_time(9, 0, 0), pack_time(9, 30, 0), 0);
  worn.pop_back();  // the text's NUL, put back after the text
  worn += std::string(longest_body, 'w') + '\0';
  ASSERT_EQ(worn.size(), notice_file_max);
  insert(worn);
  insert(notice_draft{.subject = "before", .posted_date = day, .posted_time = pack_time(8, 0, 0)});
  insert(notice_draft{.subject = "after", .posted_date = day, .posted_time = pack_time(10, 0, 0)});
  insert(notice_draft{.subject = "bye", .posted_date = day, .posted_time = pack_time(10, 0, 2), .flags = FLAG_LOGOFF});
  std::string transcript = play(
      "clock 2024-06-10 11:00:00\n"
      "account worn lastuse=2024-06-10\n"
      "logon worn\n"
      "advance 1h\n"
      "logoff worn\n");
  auto lines = output_of(transcript, "worn");
  EXPECT_FALSE(saw(lines, "before"));
  EXPECT_TRUE(saw(lines, "after"));
  EXPECT_TRUE(saw(lines, "bye"));

  auto records = notices_and_readers();
  ASSERT_FALSE(records.empty());
  std::string expected = worn;
  uint16_t logon = pack_time(11, 0, 0), logoff = pack_time(12, 0, 0), previous = pack_time(9, 0, 0);
  std::memcpy(expected.data() + 30, &logon, 2);
  std::memcpy(expected.data() + 32, &logoff, 2);
  std::memcpy(expected.data() + 34, &previous, 2);
  // Both walks met "bye" last of the ordinary notices.
  uint16_t seen[2] = {day, pack_time(10, 0, 2)};
  std::memcpy(expected.data() + 60, seen, 4);
  std::memcpy(expected.data() + 64, seen, 4);
  EXPECT_EQ(records.front(), expected);
}

}  // namespace
}  // namespace korvane::delivery_test
