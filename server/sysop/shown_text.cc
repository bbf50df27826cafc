// Printing stored texts safely.
#include "server/sysop/shown_text.h"

#include <cstring>

#include "server/text/utf8.h"

namespace korvane {

namespace {

// Makes stored bytes printable by repairing the UTF-8 first and then escaping control bytes one at
// a time, and cuts fixed-width fields at their NUL.
constexpr char hex_digits[] = "0123456789abcdef";

bool is_control(unsigned char b) { return b < 0x20 || b == 0x7f; }

}  // namespace

std::string shown_text(std::string_view text) {
  std::string out;
  for (char c : valid_utf8(text)) {
    auto b = static_cast<unsigned char>(c);
    if (is_control(b)) {
      // A tab, 0x09, becomes four characters: \x, then 0 and 9.
      out += "\\x";
      out += hex_digits[b >> 4];
      out += hex_digits[b & 0x0f];
    } else {
      out += c;
    }
  }
  return out;
}

std::string field_text(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

}  // namespace korvane
