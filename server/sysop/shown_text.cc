// Printing stored texts safely.
#include "server/sysop/shown_text.h"

#include <cstring>

#include "server/text/utf8.h"

namespace korvane {

namespace {

// Makes stored bytes printable: field_text cuts a fixed field at its NUL, and shown_text repairs
// the UTF-8 and then escapes control characters one code point at a time.
constexpr char hex_digits[] = "0123456789abcdef";

void append_escape(std::string& out, const char* prefix, unsigned char b) {
  out += prefix;
  out += hex_digits[b >> 4];
  out += hex_digits[b & 0x0f];
}

}  // namespace

std::string shown_text(std::string_view text) {
  std::string out;
  std::string valid = valid_utf8(text);
  // A view into valid, which must outlive the loop. Repairing first means next_utf8 only meets
  // whole sequences, so rest[1] exists in the C1 case.
  std::string_view rest = valid;
  while (!rest.empty()) {
    size_t length = next_utf8(rest).length;
    if (!starts_with_control(rest))
      out.append(rest.substr(0, length));
    else if (length == 1)
      append_escape(out, "\\x", static_cast<unsigned char>(rest[0]));
    else  // U+0080 to U+009F: C2 then the code point's own byte
      append_escape(out, "\\u00", static_cast<unsigned char>(rest[1]));
    rest.remove_prefix(length);
  }
  return out;
}

std::string field_text(const char* field, size_t width) { return std::string(field, strnlen(field, width)); }

}  // namespace korvane
