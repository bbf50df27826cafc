// Columns as a terminal draws them: the cases where counting code points
// gets a window's layout wrong (wide characters, combining marks, emoji),
// and the glyph a Backspace takes away.
#include "server/text/columns.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

const std::string nihongo = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";  // 日本語
const std::string e_acute = "e\xCC\x81";                            // e and a combining acute accent
const std::string grinning = "\xF0\x9F\x98\x80";                     // an emoji of emoji presentation
const std::string box = "\xE2\x94\x80";                              // box art: one column

TEST(text_columns, counts_as_a_terminal_draws) {
  struct {
    const char* name;
    std::string text;
    size_t columns;
  } cases[] = {
      {"ASCII", "Hello", 5},
      {"wide East Asian characters take two each", nihongo, 6},
      {"a combining mark takes none", e_acute, 1},
      {"an emoji takes two", grinning, 2},
      {"box art takes one", box + box, 2},
      {"a broken byte is one U+FFFD", "a\xFF" "b", 3},
      {"controls take none", "a\x07" "b", 2},
      {"empty", "", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(text_columns(c.text), c.columns) << c.name;
}

TEST(first_columns, never_splits_a_wide_character_or_strands_a_mark) {
  struct {
    const char* name;
    std::string text;
    size_t columns;
    std::string start;
  } cases[] = {
      {"a wide character that does not fit whole stays out", nihongo, 3, nihongo.substr(0, 3)},
      {"exactly two wide characters", nihongo, 4, nihongo.substr(0, 6)},
      {"a combining mark stays with its letter", e_acute + "x", 1, e_acute},
      {"room for none", nihongo, 1, ""},
      {"all of it fits", "abc", 10, "abc"},
  };
  for (const auto& c : cases) EXPECT_EQ(first_columns(c.text, c.columns), c.start) << c.name;
}

TEST(pop_last_glyph, takes_a_letter_with_its_marks_and_says_how_wide) {
  struct {
    const char* name;
    std::string text;
    std::string left;
    size_t columns;
  } cases[] = {
      {"a wide character", "a" + nihongo, "a" + nihongo.substr(0, 6), 2},
      {"a letter with a combining mark, at once", "x" + e_acute, "x", 1},
      {"an emoji", "ok" + grinning, "ok", 2},
      {"a broken byte", "a\xFF", "a", 1},
      {"the last ASCII letter", "ab", "a", 1},
      {"nothing", "", "", 0},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(pop_last_glyph(text), c.columns) << c.name;
    EXPECT_EQ(text, c.left) << c.name;
  }
}

}  // namespace
}  // namespace korvane
