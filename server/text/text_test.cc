// The shared text helpers: what is trimmed, and that case is ASCII's only.
#include "server/text/text.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(text, trim_blanks_takes_blanks_and_tabs_from_the_ends_only) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""}, {" \t \t", ""}, {"  Bob Smith\t", "Bob Smith"}, {"a\tb", "a\tb"}, {"\n x \r", "\n x \r"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_blanks(c.in), c.out) << '"' << c.in << '"';
}

TEST(text, equal_ignoring_case_folds_ascii_letters_only) {
  struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"SYSOP", "sysop", true},   {"Bob Smith", "bOB sMITH", true}, {"sysop", "sysop ", false},
      {"", "", true},             {"[", "{", false},               {"@", "`", false},
      {"\xC3\x89", "\xC3\xA9", false},  // É and é: bytes beyond ASCII compare as they are
  };
  for (const auto& c : cases) EXPECT_EQ(equal_ignoring_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
  EXPECT_EQ(ascii_lower("XTERM-256Color \xC3\x89"), "xterm-256color \xC3\x89");
}

}  // namespace
}  // namespace korvane
