// A caller's typing made into lines, with the host echoing: backspace and
// DEL rub out a whole character with the marks that combine with it, as
// many columns as the terminal drew it in (server/text/columns.h), CR LF, CR NUL, a bare CR and a bare LF each
// end one line, the input limit (in bytes of UTF-8) refuses a character that
// does not fit whole with a bell, password mode echoes nothing but the line
// end, and control characters, NUL and the escape sequences of cursor keys
// are dropped. Bytes from a UTF-8 caller that form no character become
// U+FFFD; a CP437 caller's bytes are converted to UTF-8.
//
// Beside lines it reports keys: Ctrl-C and Ctrl-D always (they never go into
// a line), and every key while single-key mode is on (a More prompt reads
// one key, not a line). A terminal's answer to a cursor position request is
// reported too. While word wrap is on (the editor), a line that reaches its
// width in columns ends at its last blank and the word being typed moves
// on to the next line; a tab becomes blanks to the next multiple of 8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/charset/charset.h"

namespace korvane {

// What an assembler reports, synchronously inside take(). A listener may
// change the assembler's modes from on_line; they apply from the next byte.
class line_listener {
 public:
  virtual ~line_listener() = default;
  // A finished line, without its line end, in valid UTF-8, at most the
  // input limit long.
  virtual void on_line(std::string_view line) = 0;
  // Bytes to show the caller, in its charset.
  virtual void on_echo(std::string_view bytes) = 0;
  // A key typed, in UTF-8: in single-key mode every key (a character, "\r"
  // for Enter whichever line end the terminal sends, or a control character
  // such as "\x03"); in line mode only Ctrl-C ("\x03") and Ctrl-D ("\x04").
  virtual void on_key(std::string_view key) = 0;
  // The terminal's answer (ESC [ row ; column R) to a cursor position request.
  virtual void on_cursor_position(unsigned /*row*/, unsigned /*column*/) {}
};

class line_assembler {
 public:
  explicit line_assembler(line_listener& listener);
  line_assembler(const line_assembler&) = delete;
  line_assembler& operator=(const line_assembler&) = delete;

  void take(unsigned char byte);
  void take(std::string_view bytes);

  // The caller types in c from the next byte on; a character half typed is
  // dropped.
  void set_charset(charset c);
  charset caller_charset() const { return charset_; }
  // Lines finished after this hold at most limit bytes; the line being
  // typed is cut to the last whole character that fits.
  void set_input_limit(unsigned limit);
  unsigned input_limit() const { return input_limit_; }
  // While on, typed characters are not echoed (line ends still are).
  void set_password_mode(bool on) { password_mode_ = on; }
  bool password_mode() const { return password_mode_; }
  // Off for a terminal that shows what is typed itself (an SSH client
  // without a pty): then nothing at all is echoed, bells included.
  void set_echoing(bool on) { echoing_ = on; }
  // While on, every key goes to on_key at once, unechoed; the line typed so
  // far waits, unchanged, until the mode is off again.
  void set_single_keys(bool on);
  bool single_keys() const { return single_keys_; }
  // What is typed from the next byte on is dropped up to and including the
  // next line end (CR LF, CR NUL, CR or LF), unechoed, and no key is
  // reported; this_input_only: the dropping also ends at end_of_input.
  // A More prompt's answer uses it: the rest of a line typed there is no
  // one's input.
  void drop_to_line_end(bool this_input_only);
  // The bytes that came in together have all been taken.
  void end_of_input();
  bool dropping_line() const { return dropping_ != line_drop::none; }
  // Lines wrap at this many characters (0: no wrap), as described above.
  void set_word_wrap(unsigned columns) { wrap_columns_ = columns; }
  unsigned word_wrap() const { return wrap_columns_; }

  std::string_view partial_line() const { return line_; }

 private:
  enum class typing_state : uint8_t { normal, after_cr, escape, csi };
  enum class line_drop : uint8_t { none, to_line_end, to_line_end_of_this_input };

  void typed_high_byte(unsigned char byte);
  void typed_character(std::string_view character, std::string_view echo_bytes);
  void typed_tab();
  // The character does not fit in the wrap width: the line ends, the word
  // being typed moves on to the next one, then the character joins it.
  void wrap_before(std::string_view character, std::string_view echo_bytes);
  void rub_out(size_t columns);
  void end_of_sequence(unsigned char final_byte);
  void end_line();
  void echo(std::string_view bytes);
  // UTF-8 text as it is echoed to this caller.
  std::string in_caller_charset(std::string_view text) const;

  line_listener& listener_;
  typing_state typing_ = typing_state::normal;
  unsigned escape_length_ = 0;
  std::string sequence_;  // the parameters of the CSI sequence being read
  std::string line_;  // valid UTF-8
  unsigned input_limit_ = 255;
  bool password_mode_ = false;
  bool echoing_ = true;
  bool single_keys_ = false;
  line_drop dropping_ = line_drop::none;
  unsigned wrap_columns_ = 0;
  charset charset_ = charset::utf8;
  std::string partial_character_;  // the start of a UTF-8 character being typed
  bool drop_character_ = false;    // it follows an ESC, as Alt and a key send it
};

}  // namespace korvane
