// One telnet connection's protocol state, without sockets: bytes from the
// client go in, and what the caller typed (the data bytes), the terminal
// type, the window size and the bytes to send back come out through a
// listener. libtelnet does the negotiation and escaping; a guard in front of
// it lets only short, complete, well-formed subnegotiations of the options we
// asked for reach it, because the packaged libtelnet mishandles long and
// malformed ones.
//
// The connection is 8-bit clean: BINARY is offered both ways, and whether or
// not the client takes it, every byte but IAC passes as it is. Lines, the
// caller's charset and the echo are the terminal session's
// (server/doors/terminal_session.h): the codec only takes the telnet
// protocol out of what comes in and puts it into what goes out. Input is
// taken a character at a time with the host echoing (WILL ECHO, WILL SGA).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct telnet_t;
union telnet_event_t;

namespace korvane {

// What a codec reports. Callbacks run synchronously inside receive() and
// send(). A listener must not destroy the codec from inside a callback.
class telnet_listener {
 public:
  virtual ~telnet_listener() = default;
  // Bytes the caller typed, the telnet commands, negotiations and
  // subnegotiations around them taken out (IAC IAC is one 255).
  virtual void on_data(std::string_view bytes) = 0;
  // Bytes to write to the socket, already telnet-encoded.
  virtual void on_send(std::string_view bytes) = 0;
  // The telnet commands Interrupt Process and Abort Output.
  virtual void on_interrupt() {}
  virtual void on_terminal_type(std::string_view /*name*/) {}
  virtual void on_window_size(unsigned /*width*/, unsigned /*height*/) {}
  // The client will not tell its window's size (it answered WONT NAWS).
  virtual void on_window_size_refused() {}
  // Something in the stream was refused; fatal() tells whether the codec has
  // stopped taking input (the connection should be closed).
  virtual void on_protocol_error(std::string_view /*reason*/) {}
};

struct telnet_codec_limits {
  size_t subnegotiation_max = 256;  // payload bytes of one IAC SB ... IAC SE
  size_t runaway_max = 4096;        // an unended subnegotiation past this is fatal
};

class telnet_codec {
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

  // Sends bytes as the caller's terminal is to show them (its line ends
  // already CR LF): IAC is doubled, and a CR not followed by LF in the same
  // bytes becomes CR NUL, as the protocol has a bare CR. The cost is linear,
  // and it stops as soon as the codec is closed, also part way.
  void send(std::string_view bytes);

  // The peer is gone: nothing more is sent (a send under way stops at its
  // next piece) and nothing more is read.
  void close() { closed_ = true; }
  bool closed() const { return closed_; }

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

  telnet_listener& listener_;
  telnet_codec_limits limits_;
  telnet_t* telnet_ = nullptr;

  guard_state guard_ = guard_state::data;
  bool window_size_refused_ = false;  // IAC WONT NAWS came in the bytes being read
  std::string passthrough_;   // bytes for libtelnet, sent in order
  std::string subnegotiation_;  // raw bytes of the one being collected, from IAC SB
  size_t subnegotiation_payload_ = 0;  // its unescaped payload length
  size_t discarded_ = 0;
  size_t dropped_subnegotiations_ = 0;
  size_t bytes_typed_ = 0;
  bool fatal_ = false;
  bool closed_ = false;

  std::string terminal_type_;
  unsigned window_width_ = 0;
  unsigned window_height_ = 0;
  bool asked_terminal_type_ = false;
  bool binary_input_ = false;
  bool binary_output_ = false;
};

}  // namespace korvane
