// JSON strings.
#include "server/text/json.h"

#include "server/text/utf8.h"

namespace korvane {

// Builds the quoted string in one pass over the bytes, after the utf8 form has had its broken runs
// replaced, so bytes from 0x80 up can then pass through unescaped.
std::string json_string(std::string_view text, json_bytes form) {
  static constexpr char hex_digits[] = "0123456789abcdef";
  std::string repaired;
  if (form == json_bytes::utf8) {
    repaired = valid_utf8(text);
    // The view now points into repaired, which is declared outside this block so that it outlives
    // the loop below.
    text = repaired;
  }
  std::string out = "\"";
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    bool escaped = b < 0x20 || b == 0x7f || (form == json_bytes::one_per_byte && b >= 0x80);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (escaped) {
      out += "\\u00";
      out += hex_digits[b >> 4];
      out += hex_digits[b & 0x0f];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace korvane
