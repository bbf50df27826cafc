// How many columns of a terminal a text takes, counted as terminals draw it:
// most characters take one, East Asian wide characters and emoji two, and
// combining marks and other zero-width characters none. The widths come
// from utf8proc's tables of Unicode's character data, so a new Unicode
// version is an upgrade of that library, not an edit here. Everything that
// lays text out for a window (the pager, the editor's wrap, the line being
// typed, the host's tables) counts with these, never in code points.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane {

// Columns one character takes (0, 1 or 2). Controls take none; a broken
// run of bytes is shown as U+FFFD and takes one.
unsigned character_columns(char32_t character);

// Columns text (UTF-8) takes.
size_t text_columns(std::string_view text);

// The longest start of text that takes at most columns columns and does not
// end between a character and the marks that combine with it (a mark that
// takes no room stays with what precedes it).
std::string_view first_columns(std::string_view text, size_t columns);

// Removes the last user-perceived character of text (a character with the
// marks that combine with it, or a broken run) and returns the columns it
// took. Nothing, and 0, when text is empty.
size_t pop_last_glyph(std::string& text);

// text padded with blanks to columns columns (unchanged when it is as wide
// or wider).
std::string pad_to_columns(std::string_view text, size_t columns);

}  // namespace korvane
