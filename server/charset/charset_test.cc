// CP437 and UTF-8 through iconv: box art both ways, every CP437 byte there
// and back, look-alikes and '?' for what CP437 lacks, broken input, and the
// piecewise output that must never break a character in two.
#include "server/charset/charset.h"

#include <gtest/gtest.h>

#include <string>

#include "server/text/utf8.h"

namespace korvane {
namespace {

const std::string euro = "\xe2\x82\xac";

TEST(charset, names_a_setting_may_use) {
  struct {
    const char* name;
    std::optional<charset> found;
  } cases[] = {
      {"UTF-8", charset::utf8}, {"utf8", charset::utf8},   {"CP437", charset::cp437},
      {"ibm437", charset::cp437}, {"latin1", std::nullopt}, {"", std::nullopt},
      {"UTF-8 ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(charset_named(c.name), c.found) << c.name;
  for (charset c : {charset::utf8, charset::cp437}) EXPECT_EQ(charset_named(charset_name(c)), c);
}

TEST(charset, box_art_both_ways) {
  // A header as sysops draw it in CP437, and its UTF-8.
  const std::string cp437 = "\xc9\xcd\xcd\xbb\r\n\xba\x20\x82\x20\xba\r\n\xc8\xcd\xcd\xbc \xb0\xb1\xb2\xdb";
  const std::string utf8 =
      "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x90\xe2\x95\x97\r\n\xe2\x95\x91 \xc3\xa9 \xe2\x95\x91\r\n"
      "\xe2\x95\x9a\xe2\x95\x90\xe2\x95\x90\xe2\x95\x9d \xe2\x96\x91\xe2\x96\x92\xe2\x96\x93\xe2\x96\x88";
  EXPECT_EQ(utf8_from_cp437(cp437), utf8);
  EXPECT_EQ(cp437_from_utf8(utf8), cp437);
  EXPECT_EQ(utf8_from(charset::cp437, cp437), utf8);
}

TEST(charset, every_cp437_byte_is_one_character_there_and_back) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string utf8 = utf8_from_cp437(all);
  EXPECT_TRUE(is_valid_utf8(utf8));
  EXPECT_EQ(utf8_width(utf8), 256u);
  EXPECT_EQ(utf8.substr(0, 128), all.substr(0, 128));  // ASCII, controls and all, as it is
  EXPECT_EQ(cp437_from_utf8(utf8), all);
}

TEST(charset, what_cp437_lacks_becomes_a_look_alike_or_a_question_mark) {
  struct {
    std::string utf8, cp437;
  } cases[] = {
      {euro + "5", "EUR5"},
      {"\xe2\x80\x9cquoted\xe2\x80\x9d \xe2\x80\x94 \xe2\x80\xa6", "\"quoted\" -- ..."},
      {"\xc4\x85", "a"},                      // a with ogonek
      {"\xe6\x97\xa5\xe6\x9c\xac", "??"},     // no look-alike
      {"\xef\xbf\xbd", "?"},                  // the replacement character
      {"caf\xe9!", "caf?!"},                  // broken: Latin-1 taken for UTF-8
      {"a\xe2\x82" "b", "a?b"},               // a character cut off inside
      {"a\xed\xa0\x80" "b", "a???b"},         // a surrogate
      {"end\xe2\x82", "end?"},                // cut off at the end
      {"\x1b[1;33m\x7f\t\r\n", "\x1b[1;33m\x7f\t\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(cp437_from_utf8(c.utf8), c.cp437) << testing::PrintToString(c.utf8);
}

TEST(charset, text_said_to_be_utf8_is_checked) {
  EXPECT_EQ(utf8_from(charset::utf8, "ok " + euro), "ok " + euro);
  EXPECT_EQ(utf8_from(charset::utf8, "caf\xe9"), "caf\xef\xbf\xbd");
}

TEST(charset, output_split_anywhere_converts_as_a_whole) {
  const std::string text = "\xe2\x95\x94\xe2\x95\x90 " + euro + " \xf0\x9f\x98\x80 caf\xc3\xa9 \xe2\x82x \xc4\x85.";
  const std::string whole = cp437_from_utf8(text);
  for (size_t first = 0; first <= text.size(); ++first) {
    for (size_t second = first; second <= text.size(); ++second) {
      caller_output output(charset::cp437);
      std::string out;
      output.convert(text.substr(0, first), out);
      output.convert(text.substr(first, second - first), out);
      output.convert(text.substr(second), out);
      EXPECT_FALSE(output.holding());
      EXPECT_EQ(out, whole) << "split at " << first << " and " << second;
    }
  }
}

TEST(charset, output_holds_an_unfinished_character_until_the_stream_ends) {
  caller_output output(charset::cp437);
  std::string out;
  output.convert("ab\xe2\x95", out);
  EXPECT_EQ(out, "ab");
  EXPECT_TRUE(output.holding());
  output.finish(out);
  EXPECT_EQ(out, "ab?");
  output.convert("\x9d", out);  // the rest arrives after the end: it is broken
  EXPECT_EQ(out, "ab??");

  caller_output utf8;
  std::string passed;
  utf8.convert("ab\xe2\x95", passed);
  utf8.convert("\x9d", passed);
  EXPECT_EQ(passed, "ab\xe2\x95\x9d");
  EXPECT_FALSE(utf8.holding());
}

}  // namespace
}  // namespace korvane
