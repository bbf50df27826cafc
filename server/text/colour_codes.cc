// The PC's colour order differs from ANSI's (blue and red swap, and so do
// cyan and brown): index 1 is blue on the PC, red in ANSI.
#include "server/text/colour_codes.h"

namespace korvane {
namespace {

constexpr int ansi_of_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string expand_colour_codes(std::string_view text) {
  if (text.find('|') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + 16);
  bool coloured = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '|' || i + 1 >= text.size()) {
      out += c;
      continue;
    }
    if (text[i + 1] == '|') {
      out += '|';
      ++i;
      continue;
    }
    if (i + 2 >= text.size() || !is_digit(text[i + 1]) || !is_digit(text[i + 2])) {
      out += c;
      continue;
    }
    int code = (text[i + 1] - '0') * 10 + (text[i + 2] - '0');
    if (code > 23) {
      out += c;
      continue;
    }
    if (code < 8)
      out += "\x1b[22;3" + std::to_string(ansi_of_pc[code]) + "m";
    else if (code < 16)
      out += "\x1b[1;3" + std::to_string(ansi_of_pc[code - 8]) + "m";
    else
      out += "\x1b[4" + std::to_string(ansi_of_pc[code - 16]) + "m";
    coloured = true;
    i += 2;
  }
  if (coloured) out += "\x1b[0m";
  return out;
}

}  // namespace korvane
