// One telnet connection's protocol state, without sockets: bytes from the
// client go in, and lines, the terminal type, the window size and the bytes to
// send back come out through a listener. libtelnet does the negotiation and
// escaping; a guard in front of it lets only short, complete, well-formed
// subnegotiations of the options we asked for reach it, because the packaged
// libtelnet mishandles long and malformed ones.
//
// The connection is 8-bit clean: BINARY is offered both ways, and whether or
// not the client takes it, every byte but IAC and the line ends passes as
// it is. Lines and sent text are the board's UTF-8; the caller's charset
// (UTF-8 unless told otherwise) decides what goes over the wire.
//
// Input is taken a character at a time with the host echoing, as the line
// assembler (server/terminal/line_assembler.h) says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/charset/charset.h"
#include "server/terminal/line_assembler.h"

struct telnet_t;
union telnet_event_t;

namespace korvane {

// What a codec reports. Callbacks run synchronously inside receive() and
// send_text(); a listener may change the codec's modes (input limit, password
// mode) from on_line, and they apply from the next byte on. It must not
// destroy the codec from inside a callback.
class telnet_listener {
 public:
  virtual ~telnet_listener() = default;
  // A finished line, without its line end, in valid UTF-8, at most the
  // input limit long.
  virtual void on_line(std::string_view line) = 0;
  // Bytes to write to the socket, already telnet-encoded.
  virtual void on_send(std::string_view bytes) = 0;
  // A key reported by the line assembler (see line_listener::on_key); the
  // telnet commands Interrupt Process and Abort Output come as Ctrl-C.
  virtual void on_key(std::string_view key) = 0;
  // The terminal's answer to a cursor position request.
  virtual void on_cursor_position(unsigned /*row*/, unsigned /*column*/) {}
  virtual void on_terminal_type(std::string_view /*name*/) {}
  virtual void on_window_size(unsigned /*width*/, unsigned /*height*/) {}
  // Something in the stream was refused; fatal() tells whether the codec has
  // stopped taking input (the connection should be closed).
  virtual void on_protocol_error(std::string_view /*reason*/) {}
};

struct telnet_codec_limits {
  size_t subnegotiation_max = 256;  // payload bytes of one IAC SB ... IAC SE
  size_t runaway_max = 4096;        // an unended subnegotiation past this is fatal
};

class telnet_codec : private line_listener {
 public:
  telnet_codec(telnet_listener& listener, telnet_codec_limits limits = {});
  ~telnet_codec();
  telnet_codec(const telnet_codec&) = delete;
  telnet_codec& operator=(const telnet_codec&) = delete;

  // Sends the opening negotiation: WILL ECHO, WILL SGA, DO NAWS, DO TTYPE,
  // WILL BINARY, DO BINARY.
  void start();

  // Takes bytes from the client. After a fatal protocol error, or close(),
  // it ignores all.
  void receive(std::string_view bytes);

  // Sends UTF-8 text to the client in its charset: '\n' becomes CR LF, a
  // bare '\r' CR NUL, IAC is doubled, NUL is left out. The cost is linear in
  // the text, and it stops as soon as the codec is closed, also part way.
  void send_text(std::string_view text);

  // The peer is gone: nothing more is sent (a send_text under way stops at
  // its next piece) and nothing more is read.
  void close() { closed_ = true; }
  bool closed() const { return closed_; }

  // The caller's terminal speaks c from the next byte typed and the next
  // text sent on. A character half typed, or half sent, is dropped.
  void set_charset(charset c);
  charset caller_charset() const { return assembler_.caller_charset(); }

  // REQUIRES: not inside a subnegotiation of our own. Lines finished after
  // this hold at most limit bytes; the line being typed is cut to the last
  // whole character that fits.
  void set_input_limit(unsigned limit) { assembler_.set_input_limit(limit); }
  unsigned input_limit() const { return assembler_.input_limit(); }
  // While on, typed characters are not echoed (line ends still are).
  void set_password_mode(bool on) { assembler_.set_password_mode(on); }
  bool password_mode() const { return assembler_.password_mode(); }
  // Keys one at a time, and word wrap (see line_assembler).
  void set_single_keys(bool on) { assembler_.set_single_keys(on); }
  void set_word_wrap(unsigned columns) { assembler_.set_word_wrap(columns); }

  std::string_view partial_line() const { return assembler_.partial_line(); }
  const std::string& terminal_type() const { return terminal_type_; }
  unsigned window_width() const { return window_width_; }
  unsigned window_height() const { return window_height_; }
  // Subnegotiations the guard kept from libtelnet (oversized, unended,
  // malformed, or of an option we did not ask for).
  size_t dropped_subnegotiations() const { return dropped_subnegotiations_; }
  bool fatal() const { return fatal_; }
  // Data bytes the client has sent so far: what it typed, without the
  // telnet commands, negotiations and subnegotiations around them. A timer
  // that waits for a caller's activity watches this.
  size_t bytes_typed() const { return bytes_typed_; }
  // Whether the client agreed to BINARY for what it sends (input) and for
  // what it receives (output). Nothing else depends on it.
  bool binary_input() const { return binary_input_; }
  bool binary_output() const { return binary_output_; }

 private:
  enum class guard_state : uint8_t { data, iac, option, sb_option, sb_data, sb_iac, sb_discard, sb_discard_iac };

  static void on_telnet_event(telnet_t* telnet, telnet_event_t* event, void* self);
  void handle_event(telnet_event_t& event);
  void guard_byte(unsigned char byte);
  void flush_passthrough();
  void finish_subnegotiation();
  void drop_subnegotiation(std::string_view reason);
  void fail(std::string_view reason);
  void on_line(std::string_view line) override;
  void on_echo(std::string_view bytes) override;
  void on_key(std::string_view key) override;
  void on_cursor_position(unsigned row, unsigned column) override;
  void send_encoded(std::string_view text);

  telnet_listener& listener_;
  telnet_codec_limits limits_;
  telnet_t* telnet_ = nullptr;

  guard_state guard_ = guard_state::data;
  std::string passthrough_;   // bytes for libtelnet, sent in order
  std::string subnegotiation_;  // raw bytes of the one being collected, from IAC SB
  size_t subnegotiation_payload_ = 0;  // its unescaped payload length
  size_t discarded_ = 0;
  size_t dropped_subnegotiations_ = 0;
  size_t bytes_typed_ = 0;
  bool fatal_ = false;
  bool closed_ = false;

  line_assembler assembler_;
  caller_output output_;

  std::string terminal_type_;
  unsigned window_width_ = 0;
  unsigned window_height_ = 0;
  bool asked_terminal_type_ = false;
  bool binary_input_ = false;
  bool binary_output_ = false;
};

}  // namespace korvane
