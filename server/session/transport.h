// What a dialogue needs of the connection that carries a caller: a telnet
// connection, a scripted caller, and any other door to the board. The
// transport moves bytes; what is said is the dialogue's.
//
// Text goes out with '\n' line ends, and the transport encodes it for its
// wire. Lines come in through dialogue::take_line, without their line end and
// cut to the input limit. None of these calls may destroy the dialogue: a
// transport lets go of its dialogue later, outside any call into it.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

class transport {
 public:
  virtual ~transport() = default;

  virtual void send(std::string_view text) = 0;
  // Off while a password (or what may be one) is typed: typed characters are
  // not shown back.
  virtual void set_echo(bool on) = 0;
  // Lines delivered after this hold at most limit characters.
  virtual void set_input_limit(unsigned limit) = 0;
  // What the caller's terminal says it is; empty when it said nothing.
  virtual std::string terminal_type() const = 0;
  // The caller's address, for the log and for the slowing of failed logons.
  virtual std::string peer_address() const = 0;
  // The door the caller came in by ("telnet", "script", ...).
  virtual std::string_view door() const = 0;
  // Ends the connection once what was sent has gone out; no line is
  // delivered after this.
  virtual void close_after_output() = 0;
};

}  // namespace korvane
