// Line assembly as the plain-byte doors use it (SSH, the browser): no telnet
// below it, so every byte is typing. The telnet codec's tests cover the rest
// of the typing rules through the codec.
#include "server/terminal/line_assembler.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvane {
namespace {

struct recorder : line_listener {
  std::vector<std::string> lines;
  std::string echoed;
  void on_line(std::string_view line) override { lines.emplace_back(line); }
  void on_echo(std::string_view bytes) override { echoed.append(bytes); }
};

TEST(line_assembler, plain_bytes_as_the_doors_carry_them) {
  struct {
    const char* name;
    std::string typed;
    bool echoing;
    bool password;
    std::vector<std::string> lines;
    std::string echoed;
  } cases[] = {
      {"a terminal's Enter is CR", "ab\r", true, false, {"ab"}, "ab\r\n"},
      {"CR LF is one line end", "a\r\nb\r\n", true, false, {"a", "b"}, "a\r\nb\r\n"},
      {"the byte telnet would read as IAC is a broken character", "a\xFF\r", true, false, {"a\xEF\xBF\xBD"},
       "a\xEF\xBF\xBD\r\n"},
      {"UTF-8 is taken whole and rubbed out whole", "\xE2\x82\xAC\x7F" "x\r", true, false, {"x"},
       "\xE2\x82\xAC\b \bx\r\n"},
      {"a cursor key is dropped", "a\x1B[Db\r", true, false, {"ab"}, "ab\r\n"},
      {"a password shows only the line end", "secret\r", true, true, {"secret"}, "\r\n"},
      {"a client that echoes itself gets nothing back", "hi\x7F\x7F\x7F\n", false, false, {""}, ""},
  };
  for (const auto& c : cases) {
    recorder r;
    line_assembler a(r);
    a.set_echoing(c.echoing);
    a.set_password_mode(c.password);
    a.take(c.typed);
    EXPECT_EQ(r.lines, c.lines) << c.name;
    EXPECT_EQ(r.echoed, c.echoed) << c.name;
  }
}

TEST(line_assembler, the_limit_rings_only_when_echoing) {
  for (bool echoing : {true, false}) {
    recorder r;
    line_assembler a(r);
    a.set_echoing(echoing);
    a.set_input_limit(2);
    a.take("abc\r");
    EXPECT_EQ(r.lines, std::vector<std::string>{"ab"});
    EXPECT_EQ(r.echoed, echoing ? "ab\a\r\n" : "");
  }
}

}  // namespace
}  // namespace korvane
