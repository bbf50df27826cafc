// What the board says, as a caller's terminal is to show it: in the caller's
// charset (UTF-8 unless the account says CP437), with each '\n' as CR LF,
// the terminal's own line end, and NUL left out. Every door's terminal
// session encodes its output through this; the door then only adds what its
// wire needs (telnet doubles IAC, for one).
#pragma once

#include <string>
#include <string_view>

#include "server/charset/charset.h"

namespace korvane {

class terminal_output {
 public:
  // The caller's charset from the next text on; a character half sent is
  // dropped.
  void set_charset(charset c) { output_ = caller_output(c); }
  charset target() const { return output_.target(); }

  // The bytes for utf8 (the board's text). A character cut off at the end
  // of one text is finished by the next. The view holds until the next call.
  std::string_view encode(std::string_view utf8);

  // Encodes utf8 a slice at a time and hands each slice's bytes to write,
  // which answers whether to go on: once the caller is gone (cut off at the
  // output cap, say), the rest of a long text is not encoded at all.
  template <class Write>
  void encode_to(std::string_view utf8, Write&& write) {
    constexpr size_t slice = 16384;
    while (!utf8.empty()) {
      std::string_view piece = utf8.substr(0, slice);
      utf8.remove_prefix(piece.size());
      if (!write(encode(piece))) return;
    }
  }

 private:
  caller_output output_;
  std::string converted_;  // reused: utf8 in the caller's charset
  std::string encoded_;    // reused: what encode gives
};

}  // namespace korvane
