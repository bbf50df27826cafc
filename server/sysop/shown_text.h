// Texts read from a board's files, made safe to print on a terminal or in a
// line of a listing (JSON strings: server/text/json.h). Stored texts are
// meant to be UTF-8 but come from files, so nothing here trusts them.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

// text with each broken UTF-8 run as U+FFFD, every control byte (below
// 0x20, and 0x7f) written \xHH and every C1 control (U+0080 to U+009F)
// \u00HH, so that it cannot move the cursor, change colours or split a
// tab-separated line.
std::string shown_text(std::string_view text);

// The NUL-terminated text at the start of a fixed field of width bytes (the
// whole field when it has no NUL).
std::string field_text(const char* field, size_t width);

}  // namespace korvane
