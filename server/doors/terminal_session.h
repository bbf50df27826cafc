// A caller's dialogue carried over a door's terminal: a telnet connection,
// an SSH channel or a browser's WebSocket. The door moves the bytes
// (terminal_link); this is the one transport of every door: it makes lines
// of what is typed (the line assembler), says what the dialogue says in the
// caller's charset and the terminal's own line ends (terminal_output), and
// holds the idle timer.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "server/doors/connection_table.h"
#include "server/doors/terminal_link.h"
#include "server/session/dialogue.h"
#include "server/session/logon_desk.h"
#include "server/session/scheduler.h"
#include "server/session/transport.h"
#include "server/terminal/line_assembler.h"
#include "server/terminal/terminal_output.h"

namespace korvane {

class terminal_session final : public terminal_caller, private transport, private line_listener {
 public:
  // Opens a channel for the caller on link and begins its dialogue as start
  // says: at the logon prompt, with the visit of an account whose password
  // the door has checked, or with the registration. When the board is full
  // (as table judges it) and no caller at a prompt can be displaced to make
  // room, tells the caller so, asks link to close and gives nullptr.
  // REQUIRES: desk and link outlive the session.
  static std::unique_ptr<terminal_session> open(connection_table& table, logon_desk& desk, terminal_link& link,
                                                const terminal_start& start);

  terminal_session(logon_desk& desk, terminal_link& link, const terminal_start& start);
  ~terminal_session() override;

  void bytes_typed(std::string_view bytes) override;
  void window_changed(unsigned width, unsigned height) override;
  void window_size_unknown() override { greet(); }
  void terminal_named(std::string_view name) override;
  void interrupt() override;
  void hang_up() override;
  bool at_logon_prompt() const override { return !gone_ && dialogue_->before_logon(); }
  std::chrono::steady_clock::time_point last_typed() const override { return last_typed_; }

  // How long a greeting waits for a window's size that was asked for
  // (terminal_start::size_follows): a client on the same network answers
  // within a round trip; one that never does is greeted after this.
  static constexpr std::chrono::milliseconds size_wait{250};
  static constexpr size_t early_typing_max = 4096;

  // The channel the caller holds, for the door's log lines.
  int channel_number();

 private:
  // transport
  void send(std::string_view text) override;
  void set_echo(bool on) override { assembler_.set_password_mode(!on); }
  void set_input_limit(unsigned limit) override { assembler_.set_input_limit(limit); }
  void set_word_wrap(unsigned columns) override { assembler_.set_word_wrap(columns); }
  void set_single_keys(bool on) override;
  void set_charset(charset c) override;
  std::string terminal_type() const override { return terminal_type_; }
  std::string peer_address() const override { return link_.peer_address(); }
  std::string_view door() const override { return link_.door(); }
  void close_after_output() override;

  // line_listener
  void on_line(std::string_view line) override;
  void on_echo(std::string_view bytes) override;
  void on_key(std::string_view key) override;
  void on_cursor_position(unsigned row, unsigned column) override;

  void arm_idle_timer();
  // The greeting that waited for the window's size goes out, and what was
  // typed meanwhile is read.
  void greet();

  logon_desk& desk_;
  terminal_link& link_;
  std::string terminal_type_;
  line_assembler assembler_;
  bool gone_ = false;  // the link is closing or lost: nothing more is sent
  bool taking_input_ = false;   // inside bytes_typed
  bool typed_before_more_ = false;  // a More prompt came up inside bytes_typed
  pending_wait idle_;
  // While the greeting waits for the window's size: the wait, and what is
  // typed meanwhile (up to early_typing_max bytes).
  bool greeting_waits_ = false;
  pending_wait size_wait_;
  std::string typed_early_;
  std::chrono::steady_clock::time_point last_typed_ = std::chrono::steady_clock::now();
  terminal_output output_;
  // Last, so that it goes first: it still talks to the rest as it closes.
  std::optional<dialogue> dialogue_;
};

}  // namespace korvane
