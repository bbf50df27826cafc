// Colour codes to ANSI: the codes of each range, the bar written twice, and
// bars that are no code left alone.
#include "server/text/colour_codes.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(expand_colour_codes, codes_become_ansi_and_everything_else_stays) {
  const std::string reset = "\x1b[0m";
  struct {
    const char* name;
    std::string text, sent;
  } cases[] = {
      {"no bar: byte for byte", "Maintenance at 22:00 \xE2\x94\x80 be off by then", "Maintenance at 22:00 \xE2\x94\x80 be off by then"},
      {"PC red is ANSI red", "|04Down|07 tonight", "\x1b[22;31mDown\x1b[22;37m tonight" + reset},
      {"PC blue is ANSI blue", "|01x", "\x1b[22;34mx" + reset},
      {"the bright eight are bold", "|14Yellow|15White", "\x1b[1;33mYellow\x1b[1;37mWhite" + reset},
      {"backgrounds", "|16|23x", "\x1b[40m\x1b[47mx" + reset},
      {"two bars are one", "a || b", "a | b"},
      {"a bar before a code number past 23 stays", "|24 and |99", "|24 and |99"},
      {"a bar and one digit stays", "x |1", "x |1"},
      {"a bar before a letter stays", "A|B", "A|B"},
      {"a bar at the end stays", "end|", "end|"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_colour_codes(c.text), c.sent) << c.name;
}

}  // namespace
}  // namespace korvane
