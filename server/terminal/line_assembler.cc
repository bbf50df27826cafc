// Line assembly for a caller's terminal: what the caller types, a byte at a
// time, becomes lines of the board's UTF-8, and what the host shows back of
// it (the echo) comes out beside them. Telnet's codec feeds it the data bytes
// between its commands; SSH and the browser feed it the bytes as they come.
#include "server/terminal/line_assembler.h"

#include "server/text/utf8.h"

namespace korvane {
namespace {

constexpr unsigned escape_sequence_max = 16;

}  // namespace

line_assembler::line_assembler(line_listener& listener) : listener_(listener) {}

void line_assembler::set_charset(charset c) {
  charset_ = c;
  partial_character_.clear();
  drop_character_ = false;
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
//   csi       --final 0x40-0x7E-> normal     (the whole sequence dropped)
//
// Beside these states, a UTF-8 caller's character is gathered in
// partial_character_ from its lead byte on; a byte that cannot continue it
// makes the bytes so far one U+FFFD and is then read afresh.
void line_assembler::take(unsigned char byte) {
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
        return;
      }
      if (byte >= 0x20 && byte != 0x7F) {
        if (++escape_length_ > escape_sequence_max) typing_ = typing_state::normal;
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
      end_line();
      return;
    case '\n':
      end_line();
      return;
    case 0x08:
    case 0x7F:
      if (!line_.empty()) {
        utf8_pop_back(line_);
        echo("\b \b");
      }
      return;
    case 0x1B:
      typing_ = typing_state::escape;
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
  if (line_.size() + character.size() > input_limit_) {
    if (echoing_) listener_.on_echo("\a");
    return;
  }
  line_.append(character);
  echo(echo_bytes);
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
