// The character sets callers' terminals speak, and the conversions between
// them and the board's own UTF-8. Every text inside the board is UTF-8; a
// CP437 caller's bytes are converted on the way in and out. The conversions
// are glibc's iconv (IBM437); where CP437 lacks a character, iconv's
// transliteration picks a look-alike ("EUR" for the euro sign, 'a' for an
// 'a' with an ogonek) and '?' stands in when it knows none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

enum class charset : uint8_t { utf8, cp437 };

// The charset a setting names: "UTF-8" or "UTF8", "CP437" or "IBM437", in
// any case. Nothing for any other name.
std::optional<charset> charset_named(std::string_view name);
std::string_view charset_name(charset c);

// CP437 bytes as UTF-8. Every byte is one character, so this never fails.
std::string utf8_from_cp437(std::string_view bytes);

// UTF-8 text in CP437: look-alikes or '?' for what CP437 lacks, and one '?'
// for each broken run of bytes (see server/text/utf8.h).
std::string cp437_from_utf8(std::string_view text);

// A text written in charset from (a message file's texts, say) as the
// board's UTF-8. Text said to be UTF-8 is checked: broken runs become U+FFFD.
std::string utf8_from(charset from, std::string_view bytes);

// The board's output for one caller, converted piece by piece: a character
// whose bytes are split between two pieces is held back until the rest
// arrives, so it is never broken in two. For a UTF-8 caller the text passes
// unchanged.
class caller_output {
 public:
  explicit caller_output(charset to = charset::utf8) : to_(to) {}

  charset target() const { return to_; }
  // Appends piece, converted, to out.
  void convert(std::string_view piece, std::string& out);
  // Ends the stream: a character still held is given up, as '?'.
  void finish(std::string& out);
  bool holding() const { return !held_.empty(); }

 private:
  charset to_;
  std::string held_;  // the start of a character cut off at the end of a piece
};

}  // namespace korvane
