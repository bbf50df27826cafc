// What the message files' parts share: the reading of a directive, which
// value fits which directive, the highest entry number, and how a piece of a
// text is shown in an error. The parser, the check and the formatter read
// directives through read_directive, and the check and the formatter agree
// on which value fits which directive through directive_takes, so a file
// that passes the check formats every value as the sysop wrote it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "host/host.h"

namespace korvane::message_parts {

// Option and message numbers run from 1 to this.
constexpr int highest_number = 32767;

// The widest width a directive may ask for.
constexpr int widest_directive = 999;

// One directive as read: ok (a conversion that takes a value), percent
// (%%, which takes none) or a fault of the format.
struct directive {
  enum status_type { ok, percent, bad_conversion, no_conversion } status = ok;
  bool left = false;   // the - flag
  int width = 0;
  char conversion = 0; // s d u c
  size_t length = 0;   // characters of the format it spans, from the %
};

// Reads the directive whose % is at format[at].
directive read_directive(std::string_view format, size_t at);

// True when a directive of conversion (s d u c) shows a value of kind as it
// is; any other pairing is converted and reported as a mismatch.
bool directive_takes(char conversion, host_value::kind_type kind);

// Shows a piece of a text in an error: printable ASCII as it is, the rest as
// \xHH.
inline std::string shown(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// "1 error", "3 errors".
inline std::string plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace korvane::message_parts
