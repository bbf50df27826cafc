// UTF-8 as the board keeps its texts: reading one character at a time,
// repairing broken sequences, and cutting and measuring by whole characters.
// What counts as a character is the well-formed UTF-8 of RFC 3629 (no
// overlong forms, no surrogates, nothing past U+10FFFF); every other byte run
// is "broken" and is replaced, a maximal run at a time, by U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

// U+FFFD, which stands in for bytes that do not form a character.
inline constexpr std::string_view utf8_replacement = "\xEF\xBF\xBD";

enum class utf8_status : uint8_t {
  character,   // length bytes form one whole character
  broken,      // the first length bytes (at least one) can begin no character
  incomplete,  // the text ends after length bytes that may still become one
};

struct utf8_unit {
  utf8_status status;
  size_t length;
};

// REQUIRES: !text.empty(). Reads what starts text: a whole character, a
// broken run (the longest start that was still well-formed, or the one
// byte that could not start anything), or a character the text ends inside.
utf8_unit next_utf8(std::string_view text);

bool is_valid_utf8(std::string_view text);

// Whether text is a text the board can show as it is: valid UTF-8 with no
// control character (C0, DEL, or the C1 controls U+0080 to U+009F, which
// terminals act on and the board drops from what callers type).
bool is_showable_text(std::string_view text);

// Whether the character that starts text (a whole one, as next_utf8 reads
// it) is a control character: below 0x20, 0x7f, or U+0080 to U+009F.
bool starts_with_control(std::string_view text);

// The text with every broken run, and a character cut off at its end,
// replaced by one U+FFFD each. Valid UTF-8 comes back unchanged.
std::string valid_utf8(std::string_view text);

// The longest start of text that is at most max_bytes long and does not end
// inside a character: a text that fits comes back whole, a limit in bytes
// lands after the last whole character that fits. A broken run counts as
// one unit and is never split.
std::string_view utf8_cut(std::string_view text, size_t max_bytes);

// The first count characters of text (all of it when it has fewer).
std::string_view utf8_first_characters(std::string_view text, size_t count);

// Characters in text (a broken run counts as one): a length, not the
// columns the text takes on a terminal (server/text/columns.h counts those).
size_t utf8_width(std::string_view text);

// Removes the last character of text; of a text that does not end in a
// whole character, its last byte. Nothing when text is empty.
void utf8_pop_back(std::string& text);

}  // namespace korvane
