// UTF-8 reading, repair, cutting and measuring. next_utf8 holds the one
// definition of a well-formed character; everything else here walks with it.
#include "server/text/utf8.h"

namespace korvane {
namespace {

// Continuation bytes have 10 as their top two bits, 0x80 to 0xBF.
bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// The lead byte fixes the length and the range of the second byte; the
// narrowed ranges after E0, ED, F0 and F4 keep out overlong forms,
// surrogates and code points past U+10FFFF.
utf8_unit next_utf8(std::string_view text) {
  auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return {utf8_status::character, 1};
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  // C0 and C1 are left out because they could only begin overlong forms. They end in the last
  // branch with stray continuation bytes and F5 to FF, each a broken run of one byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {utf8_status::broken, 1};
  }
  for (size_t i = 1; i < length; ++i) {
    // Tested before the byte is read, which keeps the index inside text. "\xE6\x97" alone gives
    // incomplete with length 2.
    if (i == text.size()) return {utf8_status::incomplete, i};
    auto b = static_cast<unsigned char>(text[i]);
    // The offending byte is not counted, so the next read starts at it: in E6 41 the broken run is
    // one byte and the 'A' survives. The length is at least 1 on every return, which is what lets
    // the loops below end.
    if (i == 1 ? (b < low || b > high) : !is_continuation(b)) return {utf8_status::broken, i};
  }
  return {utf8_status::character, length};
}

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    utf8_unit u = next_utf8(text);
    if (u.status != utf8_status::character) return false;
    text.remove_prefix(u.length);
  }
  return true;
}

bool starts_with_control(std::string_view text) {
  if (text.empty()) return false;
  auto b = static_cast<unsigned char>(text[0]);
  if (b < 0x20 || b == 0x7f) return true;
  // U+0080 to U+009F are encoded as C2 80 to C2 9F, so the second byte decides; C2 A0 is already a
  // printable code point.
  return b == 0xC2 && text.size() > 1 && static_cast<unsigned char>(text[1]) < 0xA0;
}

bool is_showable_text(std::string_view text) {
  while (!text.empty()) {
    utf8_unit u = next_utf8(text);
    if (u.status != utf8_status::character || starts_with_control(text)) return false;
    text.remove_prefix(u.length);
  }
  return true;
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  // Only a first guess: a single broken byte grows to the three of the replacement, and out may
  // then have to grow.
  out.reserve(text.size());
  while (!text.empty()) {
    utf8_unit u = next_utf8(text);
    if (u.status == utf8_status::character) {
      out.append(text.substr(0, u.length));
    } else {
      out.append(utf8_replacement);
    }
    text.remove_prefix(u.length);
  }
  return out;
}

// With nine bytes of three-byte characters and a limit of 7, the cut falls at 6. A limit smaller
// than the first unit gives an empty view. The result points into text and is valid only as long
// as its bytes are.
std::string_view utf8_cut(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = 0;
  while (end < text.size()) {
    size_t length = next_utf8(text.substr(end)).length;
    if (end + length > max_bytes) break;
    end += length;
  }
  return text.substr(0, end);
}

std::string_view utf8_first_characters(std::string_view text, size_t count) {
  size_t end = 0;
  for (; count > 0 && end < text.size(); --count) end += next_utf8(text.substr(end)).length;
  return text.substr(0, end);
}

size_t utf8_width(std::string_view text) {
  size_t width = 0;
  for (; !text.empty(); ++width) text.remove_prefix(next_utf8(text).length);
  return width;
}

// Steps back over at most three continuation bytes, as a character has at most four bytes. The
// character found must also reach exactly to the end: for 'a' followed by a stray 0x80 the walk
// stops at 'a', whose length of 1 falls short, so only the stray byte is removed.
void utf8_pop_back(std::string& text) {
  if (text.empty()) return;
  size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
  utf8_unit u = next_utf8(std::string_view(text).substr(start));
  text.resize(u.status == utf8_status::character && start + u.length == text.size() ? start : text.size() - 1);
}

}  // namespace korvane
