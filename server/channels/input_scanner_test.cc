// The line scanner as the module's input routine meets it: command
// characters, re-splitting the rest, rejoining, and when a line is used up.
#include "server/channels/input_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

// Copies the words out, so the result outlives the scanner's next load or reparse.
std::vector<std::string> words(const input_scanner& s) {
  std::vector<std::string> out;
  for (int i = 0; i < s.word_count(); ++i) out.emplace_back(s.word(i));
  return out;
}

TEST(input_scanner, loading_a_line_splits_it_into_words) {
  struct row {
    const char* line;
    std::vector<std::string> words;
  } rows[] = {
      {"", {}},
      {"   ", {}},
      {"R 12/22/26", {"R", "12/22/26"}},
      {"  two   blanks  ", {"two", "blanks"}},
      {"x", {"x"}},
  };
  // One scanner serves every row, so words left over from a longer line would show: x follows a
  // row of two words.
  input_scanner s;
  for (const auto& r : rows) {
    s.load_line(r.line);
    EXPECT_EQ(words(s), r.words) << '"' << r.line << '"';
    if (r.words.empty()) {
      EXPECT_STREQ(s.word(0), "");
    }
  }
}

TEST(input_scanner, menu_letter_then_date_in_passes) {
  // Entry drops K, the menu takes R, the prompt re-splits the rest.
  input_scanner s;
  s.load_line("k r 12/22/26");
  s.begin_pass();
  EXPECT_EQ(s.next_command_char(), 'K');
  EXPECT_FALSE(s.done());
  s.begin_pass();
  // K left the position at 1; the blank there is skipped, and taking r leaves it at 3, where
  // reparse() begins.
  EXPECT_EQ(s.next_command_char(), 'R');
  EXPECT_FALSE(s.done());
  s.begin_pass();
  s.reparse();
  EXPECT_EQ(words(s), std::vector<std::string>{"12/22/26"});
  // True on both counts: begin_pass() cleared the taken character, and reparse() moved the
  // position to the end.
  EXPECT_TRUE(s.done());
  EXPECT_EQ(s.next_command_char(), 0);
}

TEST(input_scanner, scan_is_done_when_nothing_or_only_blanks_remain) {
  input_scanner s;
  s.load_line("N5  ");
  s.begin_pass();
  EXPECT_TRUE(s.done()) << "a pass that took no character";
  EXPECT_EQ(s.next_command_char(), 'N');
  EXPECT_FALSE(s.done());
  EXPECT_EQ(s.next_command_char(), '5');
  EXPECT_TRUE(s.done()) << "only blanks are left";
  EXPECT_EQ(s.next_command_char(), 0);
}

TEST(input_scanner, rejoin_keeps_inner_blanks_of_the_rest) {
  input_scanner s;
  // Once W is taken, the rest has blanks at both ends and between its words; rejoin() trims only
  // the ends.
  s.load_line("W  Staff   meeting  today ");
  s.begin_pass();
  EXPECT_EQ(s.next_command_char(), 'W');
  s.begin_pass();
  s.reparse();
  EXPECT_EQ(s.word_count(), 3);
  s.rejoin();
  EXPECT_EQ(s.word_count(), 1);
  EXPECT_STREQ(s.word(0), "Staff   meeting  today");

  // A fresh load replaces the segment, so rejoin() trims these blanks to nothing and gives no
  // word.
  s.load_line("   ");
  s.rejoin();
  EXPECT_EQ(s.word_count(), 0);
  EXPECT_STREQ(s.word(0), "");
}

TEST(input_scanner, many_words_never_overrun_the_word_table) {
  std::string line;
  // 600 words against max_words of 256: the split stops there, and word(256) gives the empty word.
  for (int i = 0; i < 600; ++i) line += "a ";
  input_scanner s;
  s.load_line(line);
  EXPECT_LE(s.word_count(), 256);
  EXPECT_STREQ(s.word(s.word_count()), "");
}

}  // namespace
}  // namespace korvane
