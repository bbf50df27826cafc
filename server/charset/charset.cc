// Conversions through glibc's iconv. Each thread keeps one open conversion
// per direction (opening one loads a gconv module and costs microseconds),
// so a keystroke or a flush pays only for the conversion itself. Where a
// conversion cannot be opened (a system without gconv modules), the text
// still goes through, with '?' or U+FFFD for every non-ASCII character, and
// the host log says why once.
//
// Transliteration follows the thread's LC_CTYPE; the host never sets a
// locale, and the "C" locale knows few look-alikes, so each conversion runs
// under C.UTF-8, whose tables are glibc's full ones.
#include "server/charset/charset.h"

#include <iconv.h>
#include <locale.h>
#include <spdlog/spdlog.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "server/text/utf8.h"

namespace korvane {
namespace {

// One direction of conversion, owned.
class iconv_conversion {
 public:
  iconv_conversion(const char* to, const char* from) : handle_(iconv_open(to, from)) {
    if (!usable()) spdlog::error("character set conversion from {} to {} is unavailable: {}", from, to,
                                 std::strerror(errno));
  }
  ~iconv_conversion() {
    if (usable()) iconv_close(handle_);
  }
  iconv_conversion(const iconv_conversion&) = delete;
  iconv_conversion& operator=(const iconv_conversion&) = delete;

  bool usable() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

  // Converts from the start of in, appending to out, until in is used up
  // (true) or iconv stops at bytes it cannot read (false, errno EILSEQ or
  // EINVAL); in is left at what was not converted.
  bool convert(std::string_view& in, std::string& out) {
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    while (!in.empty()) {
      size_t used = out.size();
      out.resize(used + in.size() * 2 + 16);  // grown again on E2BIG
      char* from = const_cast<char*>(in.data());
      size_t from_left = in.size();
      char* to = out.data() + used;
      size_t to_left = out.size() - used;
      size_t result = iconv(handle_, &from, &from_left, &to, &to_left);
      int error = errno;
      out.resize(out.size() - to_left);
      in.remove_prefix(in.size() - from_left);
      if (result != static_cast<size_t>(-1)) return true;
      if (error != E2BIG) {
        errno = error;
        return false;
      }
    }
    return true;
  }

 private:
  iconv_t handle_;
};

// Runs the enclosing scope under C.UTF-8 for transliteration, when the
// system has that locale.
class transliteration_locale {
 public:
  transliteration_locale() {
    static const locale_t c_utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (c_utf8) previous_ = uselocale(c_utf8);
  }
  ~transliteration_locale() {
    if (previous_) uselocale(previous_);
  }
  transliteration_locale(const transliteration_locale&) = delete;
  transliteration_locale& operator=(const transliteration_locale&) = delete;

 private:
  locale_t previous_ = nullptr;
};

iconv_conversion& cp437_to_utf8() {
  thread_local iconv_conversion conversion("UTF-8", "IBM437");
  return conversion;
}

iconv_conversion& utf8_to_cp437() {
  thread_local iconv_conversion conversion("IBM437//TRANSLIT", "UTF-8");
  return conversion;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

// The length of a character left unfinished at the end of text, 0 if text
// ends on a whole character or a broken run.
size_t unfinished_tail(std::string_view text) {
  for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    size_t start = text.size() - back;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) continue;
    utf8_unit u = next_utf8(text.substr(start));
    return u.status == utf8_status::incomplete && start + u.length == text.size() ? back : 0;
  }
  return 0;
}

// The length of the well-formed UTF-8 that starts text.
size_t valid_prefix(std::string_view text) {
  size_t length = 0;
  while (length < text.size()) {
    if (static_cast<unsigned char>(text[length]) < 0x80) {  // most of a board's text
      ++length;
      continue;
    }
    utf8_unit u = next_utf8(text.substr(length));
    if (u.status != utf8_status::character) break;
    length += u.length;
  }
  return length;
}

// REQUIRES: text does not end inside a character (see unfinished_tail).
// iconv is given only well-formed UTF-8: how glibc reads broken bytes (it
// takes the 5- and 6-byte forms of old as one character, say) would make
// the result depend on where a text was cut into pieces. Each broken run,
// and anything iconv cannot convert, becomes one '?'.
void append_cp437(std::string_view text, std::string& out) {
  iconv_conversion& conversion = utf8_to_cp437();
  transliteration_locale locale;
  while (!text.empty()) {
    std::string_view valid = text.substr(0, valid_prefix(text));
    text.remove_prefix(valid.size());
    while (!valid.empty()) {
      if (conversion.usable()) {
        if (conversion.convert(valid, out)) break;
      } else if (static_cast<unsigned char>(valid[0]) < 0x80) {
        out.push_back(valid[0]);
        valid.remove_prefix(1);
        continue;
      }
      out.push_back('?');
      valid.remove_prefix(next_utf8(valid).length);
    }
    if (!text.empty()) {
      out.push_back('?');
      text.remove_prefix(next_utf8(text).length);
    }
  }
}

}  // namespace

std::optional<charset> charset_named(std::string_view name) {
  if (same_name(name, "UTF-8") || same_name(name, "UTF8")) return charset::utf8;
  if (same_name(name, "CP437") || same_name(name, "IBM437")) return charset::cp437;
  return std::nullopt;
}

std::string_view charset_name(charset c) { return c == charset::cp437 ? "CP437" : "UTF-8"; }

std::string utf8_from_cp437(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  iconv_conversion& conversion = cp437_to_utf8();
  while (!bytes.empty()) {
    if (conversion.usable() && conversion.convert(bytes, out)) break;
    // Every CP437 byte is a character; this is reached only without a
    // conversion to use.
    auto b = static_cast<unsigned char>(bytes[0]);
    if (b < 0x80) {
      out.push_back(bytes[0]);
    } else {
      out.append(utf8_replacement);
    }
    bytes.remove_prefix(1);
  }
  return out;
}

std::string cp437_from_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t tail = unfinished_tail(text);
  append_cp437(text.substr(0, text.size() - tail), out);
  if (tail > 0) out.push_back('?');
  return out;
}

std::string utf8_from(charset from, std::string_view bytes) {
  return from == charset::cp437 ? utf8_from_cp437(bytes) : valid_utf8(bytes);
}

void caller_output::convert(std::string_view piece, std::string& out) {
  if (to_ == charset::utf8) {
    out.append(piece);
    return;
  }
  std::string joined;
  if (!held_.empty()) {
    joined = held_ + std::string(piece);
    held_.clear();
    piece = joined;
  }
  size_t tail = unfinished_tail(piece);
  append_cp437(piece.substr(0, piece.size() - tail), out);
  held_.assign(piece.substr(piece.size() - tail));
}

void caller_output::finish(std::string& out) {
  if (held_.empty()) return;
  out.push_back('?');
  held_.clear();
}

}  // namespace korvane
