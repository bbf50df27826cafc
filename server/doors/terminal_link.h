// A caller's terminal as a door carries it: bytes typed in, bytes to show
// out, over a telnet connection (its codec takes the telnet commands out and
// puts the escaping in), an SSH channel or a browser's WebSocket. The door
// owns the link and moves the bytes; the board's side (a terminal_caller)
// makes lines of what is typed and says what the board says.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace korvane {

// What the door knows of the caller when the terminal opens.
struct terminal_start {
  std::string user_id;          // logged on by the door already; empty: the board asks
  bool registering = false;     // straight to registration (ssh new@host)
  std::string terminal_type;    // as the client names it; empty when it did not
  unsigned width = 0;           // the window in characters; 0 when unknown
  unsigned height = 0;
  bool echo = true;             // false when the client shows what is typed itself
  // The client was asked for its window's size as it connected: the
  // greeting waits for the answer (or terminal_session::size_wait), so that
  // it is laid out for the caller's window.
  bool size_follows = false;
};

// The door's side. None of these calls may destroy the caller.
class terminal_link {
 public:
  virtual ~terminal_link() = default;
  // Bytes for the caller's terminal, as they are to appear.
  virtual void send_bytes(std::string_view bytes) = 0;
  // Ends the connection once what was sent has gone; nothing is typed after.
  virtual void close_after_output() = 0;
  virtual std::string peer_address() const = 0;
  // The door's name for who-is-online and the log: "telnet", "ssh", "web".
  virtual std::string_view door() const = 0;
};

// The board's side of one link.
class terminal_caller {
 public:
  virtual ~terminal_caller() = default;
  // Bytes the caller typed, as the terminal sent them.
  virtual void bytes_typed(std::string_view bytes) = 0;
  virtual void window_changed(unsigned width, unsigned height) = 0;
  // The terminal will not tell its window's size: a greeting that waits
  // for it (terminal_start::size_follows) goes out now.
  virtual void window_size_unknown() {}
  // The terminal named itself after the start (telnet asks once connected).
  virtual void terminal_named(std::string_view name) = 0;
  // The caller interrupted (telnet's Interrupt Process or Abort Output):
  // taken as Ctrl-C, but not as typing, so the idle timer runs on.
  virtual void interrupt() = 0;
  // The link is gone: nothing more may be sent to it.
  virtual void hang_up() = 0;
  // Not on the board yet, and nothing of the caller's being worked on: at
  // a logon prompt or in the registration (see dialogue::before_logon).
  virtual bool at_logon_prompt() const = 0;
  // When the caller last typed; when the terminal opened, until then.
  virtual std::chrono::steady_clock::time_point last_typed() const = 0;
};

}  // namespace korvane
