// JSON strings, for the lines the host's tools write for scripts.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

enum class json_bytes {
  one_per_byte,  // every byte one character: 0x80-0xff as \u0080-\u00ff (keys, raw fields)
  utf8,          // a text: whole UTF-8 characters kept, each broken run as U+FFFD
};

// text as a JSON string, quotes included: '"' and '\' escaped with a
// backslash, control bytes (below 0x20, and 0x7f) as \u00XX, the rest as
// form says.
std::string json_string(std::string_view text, json_bytes form);

}  // namespace korvane
