// UTF-8 reading at the edges of well-formedness, repair, cutting by bytes at
// whole characters, width and rubbing out.
#include "server/text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

// Runs the UTF-8 reader, and the helpers that walk with it, over tables of byte strings at the
// limits of what is well formed. The first test pins the status and length next_utf8 gives; the
// later ones check repair, cutting, counting and rubbing out, which rely on those lengths. A
// change to how long a broken run is therefore reaches beyond the first table. The tests share
// only these constant strings.
const std::string euro = "\xe2\x82\xac", box = "\xe2\x95\x9d", smile = "\xf0\x9f\x98\x80";
const std::string fffd = "\xef\xbf\xbd";

// Many rows pair the last byte allowed with its neighbour just outside: E0 A0 80 is a character,
// while E0 9F BF is broken at length 1 because its second byte already rules one out. A broken
// length is what a walker skips, so E2 82 x gives 2 and leaves x to be read by itself.
TEST(utf8, reads_one_unit_at_the_edges_of_well_formedness) {
  struct {
    std::string text;
    utf8_status status;
    size_t length;
  } cases[] = {
      {"a", utf8_status::character, 1},
      {"\x7f", utf8_status::character, 1},
      {"\xc2\x80", utf8_status::character, 2},
      {"\xdf\xbf", utf8_status::character, 2},
      {"\xc1\xbf", utf8_status::broken, 1},  // overlong
      {"\xc0\x80", utf8_status::broken, 1},
      {"\xe0\xa0\x80", utf8_status::character, 3},
      {"\xe0\x9f\xbf", utf8_status::broken, 1},  // overlong
      {"\xed\x9f\xbf", utf8_status::character, 3},
      {"\xed\xa0\x80", utf8_status::broken, 1},  // surrogate
      {"\xef\xbf\xbf", utf8_status::character, 3},
      {"\xf0\x90\x80\x80", utf8_status::character, 4},
      {"\xf0\x8f\xbf\xbf", utf8_status::broken, 1},  // overlong
      {"\xf4\x8f\xbf\xbf", utf8_status::character, 4},
      {"\xf4\x90\x80\x80", utf8_status::broken, 1},  // past U+10FFFF
      {"\xf5\x80\x80\x80", utf8_status::broken, 1},
      {"\xff", utf8_status::broken, 1},
      {"\x80", utf8_status::broken, 1},
      {"\xe2\x82", utf8_status::incomplete, 2},
      {"\xf0\x9f\x98", utf8_status::incomplete, 3},
      {"\xe2\x82x", utf8_status::broken, 2},
      {"\xf0\x9f\x98x", utf8_status::broken, 3},
      {"\xe2\xc2\xa9", utf8_status::broken, 1},
      {euro + "tail", utf8_status::character, 3},
  };
  for (const auto& c : cases) {
    utf8_unit u = next_utf8(c.text);
    EXPECT_EQ(u.status, c.status) << testing::PrintToString(c.text);
    EXPECT_EQ(u.length, c.length) << testing::PrintToString(c.text);
  }
}

// ED A0 80 takes three replacements: ED is broken at length 1, then A0 and 80 can each start
// nothing.
TEST(utf8, repairs_broken_runs_one_replacement_each) {
  struct {
    std::string text, repaired;
  } cases[] = {
      {"", ""},
      {"plain " + euro + box + smile, "plain " + euro + box + smile},
      {"caf\xe9", "caf" + fffd},
      {"a\xe2\x82" "b", "a" + fffd + "b"},
      {"a\xe2\x82", "a" + fffd},
      {"\xed\xa0\x80", fffd + fffd + fffd},
      {"\xf0\x9f\x98" + euro, fffd + euro},
      {"\x80\x80", fffd + fffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8(c.text), c.repaired) << testing::PrintToString(c.text);
    // Repair changes a text only where it is not valid, so each row also tells what is_valid_utf8
    // must return.
    EXPECT_EQ(is_valid_utf8(c.text), c.text == c.repaired) << testing::PrintToString(c.text);
  }
}

TEST(utf8, cuts_at_the_last_whole_character_that_fits) {
  // With the leading a, 25 euros take 1 + 75 = 76 bytes; a 26th would need 79, past the limit of
  // 78.
  std::string thirty_euros;
  for (int i = 0; i < 30; ++i) thirty_euros += euro;
  struct {
    std::string text;
    size_t max;
    std::string cut;
  } cases[] = {
      {"a" + thirty_euros, 78, "a" + thirty_euros.substr(0, 75)},
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"abc", 0, ""},
      {euro, 2, ""},
      {"a" + euro + "b", 4, "a" + euro},
      {"a" + euro + "b", 3, "a"},
      {smile + "x", 4, smile},
      {smile + "x", 3, ""},
      {"ab\xe2\x82", 10, "ab\xe2\x82"},  // a text that fits comes back whole
      {"ab\xe2\x82" "cd", 3, "ab"},     // a broken run is not split
      {"ab\xe2\x82" "cd", 4, "ab\xe2\x82"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(utf8_cut(c.text, c.max), c.cut) << testing::PrintToString(c.text) << " to " << c.max;
}

TEST(utf8, first_characters_take_whole_characters) {
  struct {
    std::string text;
    size_t count;
    std::string first;
  } cases[] = {
      {"abc", 2, "ab"},
      {"abc", 5, "abc"},
      {euro + box + "x", 2, euro + box},
      {"a\xe2\x82" "b", 2, "a\xe2\x82"},  // a broken run is one
      {smile, 0, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(utf8_first_characters(c.text, c.count), c.first) << testing::PrintToString(c.text) << " " << c.count;
}

// Counting and rubbing out differ on a broken end: E2 82 counts as one, yet only 82 is removed.
// The row of five 80 bytes is longer than the walk back, which stops four bytes from the end,
// finds no character there and drops one byte.
TEST(utf8, width_counts_characters_and_pop_back_removes_one) {
  struct {
    std::string text;
    size_t width;
    std::string popped;
  } cases[] = {
      {"", 0, ""},
      {"abc", 3, "ab"},
      {"a" + euro, 2, "a"},
      {box + box + box, 3, box + box},
      {"x" + smile, 2, "x"},
      {"caf\xe9", 4, "caf"},
      {"a\xe2\x82", 2, "a\xe2"},  // no whole character at the end: one byte
      {"\x80\x80\x80\x80\x80", 5, "\x80\x80\x80\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_width(c.text), c.width) << testing::PrintToString(c.text);
    std::string t = c.text;
    utf8_pop_back(t);
    EXPECT_EQ(t, c.popped) << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace korvane
