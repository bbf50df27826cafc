// Column counts from utf8proc's character data, walked a UTF-8 unit at a
// time with the board's own reader (server/text/utf8.h), so that broken
// bytes count exactly as they are shown: one U+FFFD each.
#include "server/text/columns.h"

#include <utf8proc.h>

#include "server/text/utf8.h"

namespace korvane {
namespace {

struct glyph_unit {
  size_t length;     // bytes
  char32_t character;  // U+FFFD for a broken or cut-off run
};

glyph_unit read_unit(std::string_view text) {
  utf8_unit u = next_utf8(text);
  if (u.status != utf8_status::character) return {u.length, U'\uFFFD'};
  utf8proc_int32_t c = 0;
  utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                   static_cast<utf8proc_ssize_t>(u.length), &c);
  return {u.length, c < 0 ? U'\uFFFD' : static_cast<char32_t>(c)};
}

}  // namespace

unsigned character_columns(char32_t character) {
  if (character < 0x20 || (character >= 0x7F && character < 0xA0)) return 0;
  int columns = utf8proc_charwidth(static_cast<utf8proc_int32_t>(character));
  return columns < 0 ? 0 : static_cast<unsigned>(columns);
}

size_t text_columns(std::string_view text) {
  size_t columns = 0;
  while (!text.empty()) {
    glyph_unit u = read_unit(text);
    columns += character_columns(u.character);
    text.remove_prefix(u.length);
  }
  return columns;
}

std::string_view first_columns(std::string_view text, size_t columns) {
  size_t end = 0, taken = 0;
  while (end < text.size()) {
    glyph_unit u = read_unit(text.substr(end));
    unsigned width = character_columns(u.character);
    if (taken + width > columns) break;
    taken += width;
    end += u.length;
  }
  return text.substr(0, end);
}

size_t pop_last_glyph(std::string& text) {
  if (text.empty()) return 0;
  // Grapheme breaks are found walking forward: the last one before the end
  // is where the last glyph starts.
  std::string_view rest(text);
  size_t at = 0, glyph_start = 0;
  utf8proc_int32_t state = 0;
  char32_t previous = 0;
  bool first = true;
  while (at < text.size()) {
    glyph_unit u = read_unit(rest.substr(at));
    if (first || utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                                  static_cast<utf8proc_int32_t>(u.character), &state)) {
      glyph_start = at;
    }
    first = false;
    previous = u.character;
    at += u.length;
  }
  size_t columns = text_columns(rest.substr(glyph_start));
  text.resize(glyph_start);
  return columns;
}

std::string pad_to_columns(std::string_view text, size_t columns) {
  std::string out(text);
  size_t width = text_columns(text);
  if (width < columns) out.append(columns - width, ' ');
  return out;
}

}  // namespace korvane
