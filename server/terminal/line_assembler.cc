// Line assembly for a caller's terminal: what the caller types, a byte at a
// time, becomes lines of the board's UTF-8, and what the host shows back of
// it (the echo) comes out beside them. Every door's terminal session feeds
// it: telnet's the data bytes between its commands, SSH's and the browser's
// the bytes as they come.
#include "server/terminal/line_assembler.h"

#include "server/text/columns.h"
#include "server/text/utf8.h"

namespace korvane {
namespace {

constexpr unsigned escape_sequence_max = 16;
constexpr unsigned tab_stop = 8;
constexpr char ctrl_c = 0x03, ctrl_d = 0x04;

// "row;column" of a cursor position report, both at least 1.
bool read_position(std::string_view parameters, unsigned& row, unsigned& column) {
  size_t semicolon = parameters.find(';');
  if (semicolon == std::string_view::npos) return false;
  auto number = [](std::string_view digits, unsigned& value) {
    if (digits.empty() || digits.size() > 5) return false;
    value = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1;
  };
  return number(parameters.substr(0, semicolon), row) && number(parameters.substr(semicolon + 1), column);
}

}  // namespace

line_assembler::line_assembler(line_listener& listener) : listener_(listener) {}

void line_assembler::set_charset(charset c) {
  charset_ = c;
  partial_character_.clear();
  drop_character_ = false;
}

void line_assembler::set_single_keys(bool on) {
  // What no longer waits for keys has no line being answered.
  if (!on && single_keys_) dropping_ = line_drop::none;
  single_keys_ = on;
  partial_character_.clear();
  drop_character_ = false;
}

void line_assembler::drop_to_line_end(bool this_input_only) {
  dropping_ = this_input_only ? line_drop::to_line_end_of_this_input : line_drop::to_line_end;
  partial_character_.clear();
  drop_character_ = false;
}

void line_assembler::end_of_input() {
  if (dropping_ == line_drop::to_line_end_of_this_input) dropping_ = line_drop::none;
}

void line_assembler::set_input_limit(unsigned limit) {
  input_limit_ = limit;
  line_.resize(utf8_cut(line_, limit).size());
}

void line_assembler::take(std::string_view bytes) {
  for (char c : bytes) take(static_cast<unsigned char>(c));
}

// ---- line assembly --------------------------------------------------------
//
//   normal    --CR-->             after_cr   [end_line]
//   after_cr  --LF or NUL-->      normal     (the rest of the line end)
//   after_cr  --other-->          normal     (read as in normal)
//   normal    --ESC-->            escape
//   escape    --[ or O-->         csi        (a cursor or function key)
//   escape    --other character-> normal     (Alt and a key: both dropped)
//   csi       --final 0x40-0x7E-> normal     [end_of_sequence: dropped, or a
//                                             cursor position reported]
//
// Beside these states, a UTF-8 caller's character is gathered in
// partial_character_ from its lead byte on; a byte that cannot continue it
// makes the bytes so far one U+FFFD and is then read afresh.
void line_assembler::take(unsigned char byte) {
  if (dropping_ != line_drop::none) {
    // No byte of a UTF-8 or CP437 character is a CR or LF, and an escape
    // sequence's are dropped with the rest; the LF or NUL after a CR is
    // still the line end's.
    if (typing_ == typing_state::after_cr && (byte == '\n' || byte == 0)) {
      typing_ = typing_state::normal;
      return;
    }
    typing_ = byte == '\r' ? typing_state::after_cr : typing_state::normal;
    if (byte == '\r' || byte == '\n') dropping_ = line_drop::none;
    return;
  }
  if (!partial_character_.empty()) {
    partial_character_.push_back(static_cast<char>(byte));
    utf8_unit u = next_utf8(partial_character_);
    if (u.status == utf8_status::incomplete) return;
    std::string character;
    character.swap(partial_character_);
    bool dropped = drop_character_;
    drop_character_ = false;
    if (u.status == utf8_status::character) {
      if (!dropped) typed_character(character, character);
      return;
    }
    if (!dropped) typed_character(utf8_replacement, utf8_replacement);
  }

  switch (typing_) {
    case typing_state::after_cr:
      typing_ = typing_state::normal;
      if (byte == '\n' || byte == 0) return;
      break;
    case typing_state::escape:
      typing_ = typing_state::normal;
      if (byte == '[' || byte == 'O') {
        typing_ = typing_state::csi;
        escape_length_ = 0;
        sequence_.assign(1, static_cast<char>(byte));
        return;
      }
      if (byte >= 0x80 && charset_ == charset::utf8) {  // ESC and one character, of several bytes
        char c = static_cast<char>(byte);
        if (next_utf8(std::string_view(&c, 1)).status == utf8_status::incomplete) {
          partial_character_.push_back(c);
          drop_character_ = true;
        }
        return;
      }
      if (byte >= 0x20 && byte != 0x7F) return;  // ESC and one character
      break;
    case typing_state::csi:
      if (byte >= 0x40 && byte <= 0x7E) {
        typing_ = typing_state::normal;
        end_of_sequence(byte);
        return;
      }
      if (byte >= 0x20 && byte != 0x7F) {
        if (++escape_length_ > escape_sequence_max) {
          typing_ = typing_state::normal;
        } else {
          sequence_.push_back(static_cast<char>(byte));
        }
        return;
      }
      typing_ = typing_state::normal;  // a broken sequence: read the control byte
      break;
    case typing_state::normal:
      break;
  }

  switch (byte) {
    case '\r':
      typing_ = typing_state::after_cr;
      if (single_keys_) return listener_.on_key("\r");
      end_line();
      return;
    case '\n':
      if (single_keys_) return listener_.on_key("\r");
      end_line();
      return;
    case 0x1B:
      typing_ = typing_state::escape;
      return;
    default:
      break;
  }
  if (single_keys_ && (byte < 0x20 || byte == 0x7F)) {
    char c = static_cast<char>(byte);
    return listener_.on_key(std::string_view(&c, 1));
  }
  switch (byte) {
    case 0x08:
    case 0x7F:
      if (!line_.empty()) rub_out(pop_last_glyph(line_));
      return;
    case ctrl_c:
    case ctrl_d: {
      char c = static_cast<char>(byte);
      return listener_.on_key(std::string_view(&c, 1));
    }
    case '\t':
      if (wrap_columns_ != 0) typed_tab();
      return;
    default:
      break;
  }
  if (byte < 0x20) return;
  if (byte >= 0x80) return typed_high_byte(byte);
  char c = static_cast<char>(byte);
  typed_character(std::string_view(&c, 1), std::string_view(&c, 1));
}

// A byte past ASCII: one whole character from a CP437 caller; from a UTF-8
// caller, the start of one, or a byte no character starts with.
void line_assembler::typed_high_byte(unsigned char byte) {
  char c = static_cast<char>(byte);
  if (charset_ == charset::cp437) {
    typed_character(utf8_from_cp437(std::string_view(&c, 1)), std::string_view(&c, 1));
    return;
  }
  if (next_utf8(std::string_view(&c, 1)).status == utf8_status::incomplete) {
    partial_character_.push_back(c);
    return;
  }
  typed_character(utf8_replacement, utf8_replacement);
}

// Adds one character (UTF-8) to the line, echoing echo_bytes (the same in
// the caller's charset), or rings when it does not fit whole. The C1
// controls U+0080 to U+009F are dropped like the C0 ones: terminals act on
// them.
void line_assembler::typed_character(std::string_view character, std::string_view echo_bytes) {
  if (character.size() == 2 && character[0] == '\xC2' && static_cast<unsigned char>(character[1]) < 0xA0) return;
  if (single_keys_) return listener_.on_key(character);
  if (wrap_columns_ != 0 && text_columns(line_) + text_columns(character) > wrap_columns_ &&
      text_columns(character) > 0)
    return wrap_before(character, echo_bytes);
  if (line_.size() + character.size() > input_limit_) {
    if (echoing_) listener_.on_echo("\a");
    return;
  }
  line_.append(character);
  echo(echo_bytes);
}

// A tab that does not fit before the wrap width ends the line, as a blank
// there does.
void line_assembler::typed_tab() {
  size_t width = text_columns(line_);
  size_t blanks = tab_stop - width % tab_stop;
  if (width + blanks > wrap_columns_) return wrap_before(" ", " ");
  for (size_t i = 0; i < blanks; ++i) typed_character(" ", " ");
}

// The line is as wide as the wrap allows. A blank ends it where it stands;
// otherwise the word after its last blank is rubbed out, the line ends
// before it, and the word starts the next line. A word as wide as the whole
// line is broken where it stands.
void line_assembler::wrap_before(std::string_view character, std::string_view echo_bytes) {
  std::string carried;
  if (character != " ") {
    size_t blank = line_.rfind(' ');
    if (blank != std::string::npos) {
      carried = line_.substr(blank + 1);
      rub_out(text_columns(carried));
      line_.resize(blank);
    }
  }
  while (!line_.empty() && line_.back() == ' ') line_.pop_back();
  end_line();
  // The listener may have set a lower limit for the next line.
  line_ = utf8_cut(carried, input_limit_);
  echo(in_caller_charset(line_));
  if (character != " ") typed_character(character, echo_bytes);
}

// Rubs out the last columns columns on the caller's screen, a column at a
// time (a blank over half of a wide character clears all of it).
void line_assembler::rub_out(size_t columns) {
  for (; columns > 0; --columns) echo("\b \b");
}

void line_assembler::end_of_sequence(unsigned char final_byte) {
  unsigned row = 0, column = 0;
  if (final_byte == 'R' && sequence_.size() > 1 && sequence_[0] == '[' &&
      read_position(std::string_view(sequence_).substr(1), row, column))
    listener_.on_cursor_position(row, column);
  sequence_.clear();
}

std::string line_assembler::in_caller_charset(std::string_view text) const {
  return charset_ == charset::cp437 ? cp437_from_utf8(text) : std::string(text);
}

void line_assembler::end_line() {
  if (echoing_) listener_.on_echo("\r\n");
  std::string line;
  line.swap(line_);
  listener_.on_line(line);
}

void line_assembler::echo(std::string_view bytes) {
  if (echoing_ && !password_mode_) listener_.on_echo(bytes);
}

}  // namespace korvane
