// The shared text helpers: what is trimmed, that case is ASCII's only, and
// how JSON strings are escaped.
#include "server/text/text.h"

#include <gtest/gtest.h>

#include "server/text/json.h"

namespace korvane {
namespace {

// Checks the trimming, case and JSON helpers against tables of inputs and expected results, each
// table run by a loop that prints the failing row's input. The tests share no state, so they can
// run in any order. A new edge case needs only a new row.
TEST(text, trim_blanks_takes_blanks_and_tabs_from_the_ends_only) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""}, {" \t \t", ""}, {"  Bob Smith\t", "Bob Smith"}, {"a\tb", "a\tb"}, {"\n x \r", "\n x \r"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_blanks(c.in), c.out) << '"' << c.in << '"';
}

// '[' and '{', like '@' and '`', differ by 0x20 just as 'A' and 'a' do, so a fold that merely
// masked that bit would wrongly find them equal.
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
  EXPECT_EQ(ascii_upper("_init__korvane-2 \xC3\xA9"), "_INIT__KORVANE-2 \xC3\xA9");
}

TEST(text, json_strings_escape_what_json_requires_and_keep_text_or_bytes) {
  struct {
    // A std::string rather than a const char*, so that a row can hold a NUL: the control-byte row
    // gives its length, 9, or the text would end after 812.
    std::string in;
    const char* per_byte;
    const char* utf8;
  } cases[] = {
      {"plain", "\"plain\"", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
      {std::string("\x05  812\x00\x1f\x7f", 9), "\"\\u0005  812\\u0000\\u001f\\u007f\"",
       "\"\\u0005  812\\u0000\\u001f\\u007f\""},
      {"caf\xC3\xA9", "\"caf\\u00c3\\u00a9\"", "\"caf\xC3\xA9\""},
      {"broken \xC3(", "\"broken \\u00c3(\"", "\"broken \xEF\xBF\xBD(\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_string(c.in, json_bytes::one_per_byte), c.per_byte) << c.in;
    EXPECT_EQ(json_string(c.in, json_bytes::utf8), c.utf8) << c.in;
  }
}

}  // namespace
}  // namespace korvane
