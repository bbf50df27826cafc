// The line scanner as the module's input routine meets it: command
// characters, re-splitting the rest, rejoining, and when a line is used up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "server/channels/channel.h"

namespace korvane {
namespace {

std::vector<std::string> words() {
  std::vector<std::string> out;
  for (int i = 0; i < input_word_count; ++i) out.emplace_back(input_words[i]);
  return out;
}

TEST(InputScanner, LoadingALineSplitsItIntoWords) {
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
  for (const auto& r : rows) {
    input_scanner::load_line(r.line);
    EXPECT_EQ(words(), r.words) << '"' << r.line << '"';
    if (r.words.empty()) {
      EXPECT_STREQ(input_words[0], "");
    }
  }
}

TEST(InputScanner, MenuLetterThenDateInPasses) {
  // Entry drops K, the menu takes R, the prompt re-splits the rest.
  input_scanner::load_line("k r 12/22/26");
  host_begin_command_scan();
  EXPECT_EQ(host_next_command_char(), 'K');
  EXPECT_EQ(host_command_scan_done(), 0);
  host_begin_command_scan();
  EXPECT_EQ(host_next_command_char(), 'R');
  EXPECT_EQ(host_command_scan_done(), 0);
  host_begin_command_scan();
  host_reparse_input();
  EXPECT_EQ(words(), std::vector<std::string>{"12/22/26"});
  EXPECT_NE(host_command_scan_done(), 0);
  EXPECT_EQ(host_next_command_char(), 0);
}

TEST(InputScanner, ScanIsDoneWhenNothingOrOnlyBlanksRemain) {
  input_scanner::load_line("N5  ");
  host_begin_command_scan();
  EXPECT_NE(host_command_scan_done(), 0) << "a pass that took no character";
  EXPECT_EQ(host_next_command_char(), 'N');
  EXPECT_EQ(host_command_scan_done(), 0);
  EXPECT_EQ(host_next_command_char(), '5');
  EXPECT_NE(host_command_scan_done(), 0) << "only blanks are left";
  EXPECT_EQ(host_next_command_char(), 0);
}

TEST(InputScanner, RejoinKeepsInnerBlanksOfTheRest) {
  input_scanner::load_line("W  Staff   meeting  today ");
  host_begin_command_scan();
  EXPECT_EQ(host_next_command_char(), 'W');
  host_begin_command_scan();
  host_reparse_input();
  EXPECT_EQ(input_word_count, 3);
  host_rejoin_input();
  EXPECT_EQ(input_word_count, 1);
  EXPECT_STREQ(input_words[0], "Staff   meeting  today");

  input_scanner::load_line("   ");
  host_rejoin_input();
  EXPECT_EQ(input_word_count, 0);
  EXPECT_STREQ(input_words[0], "");
}

TEST(InputScanner, ManyWordsNeverOverrunTheWordTable) {
  std::string line;
  for (int i = 0; i < 600; ++i) line += "a ";
  input_scanner::load_line(line);
  EXPECT_LE(input_word_count, 256);
  EXPECT_STREQ(input_words[input_word_count], "");
}

TEST(StripAnsi, RemovesEscapeSequencesOnly) {
  EXPECT_EQ(strip_ansi("\x1b[1;33mNews\x1b[0m\n"), "News\n");
  EXPECT_EQ(strip_ansi("a\x1b" "cb"), "ab");
  EXPECT_EQ(strip_ansi("plain"), "plain");
  EXPECT_EQ(strip_ansi("cut \x1b["), "cut ");
}

}  // namespace
}  // namespace korvane
