// A terminal's session. What the board says goes to the terminal as
// terminal_output encodes it; what is typed becomes lines in the line
// assembler.
#include "server/doors/terminal_session.h"

#include <spdlog/spdlog.h>

#include <utility>

#include "server/channels/channel.h"

namespace korvane {

std::unique_ptr<terminal_session> terminal_session::open(connection_table& table, logon_desk& desk,
                                                         terminal_link& link, const terminal_start& start) {
  table.make_room_for_channel();
  if (table.board_full()) {
    spdlog::info("{} by {}: the board is full", link.peer_address(), link.door());
    link.send_bytes(connection_table::full_notice);
    link.close_after_output();
    return nullptr;
  }
  return std::make_unique<terminal_session>(desk, link, start);
}

terminal_session::terminal_session(logon_desk& desk, terminal_link& link, const terminal_start& start)
    : desk_(desk), link_(link), terminal_type_(start.terminal_type), assembler_(*this) {
  assembler_.set_echoing(start.echo);
  dialogue_.emplace(desk_, static_cast<transport&>(*this));
  window_changed(start.width, start.height);
  arm_idle_timer();
  if (!start.user_id.empty()) {
    dialogue_->start_logged_on(start.user_id);
  } else if (start.registering) {
    dialogue_->start_registration();
  } else if (start.size_follows && start.width == 0) {
    // Held to the limits at once; greeted once the size is known.
    if (dialogue_->admit()) {
      greeting_waits_ = true;
      size_wait_ = desk_.waits().after(size_wait, [this] { greet(); });
    }
  } else {
    dialogue_->start();
  }
}

void terminal_session::greet() {
  if (!greeting_waits_ || gone_) return;
  greeting_waits_ = false;
  size_wait_.cancel();
  dialogue_->greet();
  if (!typed_early_.empty()) bytes_typed(std::exchange(typed_early_, {}));
}

terminal_session::~terminal_session() {
  gone_ = true;
  idle_.cancel();
  size_wait_.cancel();
}

// The bytes come as the door read them: what a line-mode terminal sends of
// a line comes at once, a character-mode one's a key at a time.
void terminal_session::bytes_typed(std::string_view bytes) {
  if (gone_) return;
  arm_idle_timer();
  last_typed_ = std::chrono::steady_clock::now();
  if (greeting_waits_) {
    if (typed_early_.size() + bytes.size() <= early_typing_max) typed_early_.append(bytes);
    return;
  }
  taking_input_ = true;
  typed_before_more_ = false;
  for (char c : bytes) {
    // A line ended the visit, or brought up a More prompt: the rest was
    // typed before the prompt was shown and answers nothing.
    if (gone_ || typed_before_more_) break;
    assembler_.take(static_cast<unsigned char>(c));
  }
  taking_input_ = false;
  typed_before_more_ = false;
  assembler_.end_of_input();
}

void terminal_session::set_single_keys(bool on) {
  if (on && !assembler_.single_keys() && taking_input_) typed_before_more_ = true;
  assembler_.set_single_keys(on);
}

void terminal_session::window_changed(unsigned width, unsigned height) {
  channel& c = dialogue_->the_channel();
  c.window_width = width;
  c.window_height = height;
  greet();
}

int terminal_session::channel_number() { return dialogue_->the_channel().number; }

void terminal_session::hang_up() {
  gone_ = true;
  idle_.cancel();
  size_wait_.cancel();
  dialogue_->hang_up();
}

void terminal_session::set_charset(charset c) {
  assembler_.set_charset(c);
  output_.set_charset(c);
}

void terminal_session::terminal_named(std::string_view name) { terminal_type_ = name; }

void terminal_session::interrupt() {
  if (!gone_) dialogue_->take_key("\x03");
}

void terminal_session::send(std::string_view utf8) {
  // A link that cuts the caller off inside send_bytes hangs up at once, and
  // the rest of a long text is left unencoded.
  output_.encode_to(utf8, [this](std::string_view bytes) {
    if (gone_) return false;
    link_.send_bytes(bytes);
    return !gone_;
  });
}

void terminal_session::close_after_output() {
  if (gone_) return;
  gone_ = true;
  idle_.cancel();
  link_.close_after_output();
}

void terminal_session::on_line(std::string_view line) {
  if (!gone_) dialogue_->take_line(line);
}

void terminal_session::on_echo(std::string_view bytes) {
  if (!gone_) link_.send_bytes(bytes);
}

// One line typed at a More prompt is one answer: a key that answers it acts
// and the rest of its line, as far as it came with it, is dropped; a key
// with no use there drops its whole line, however slowly typed, and the
// prompt still waits. Enter is a line end itself.
void terminal_session::on_key(std::string_view key) {
  if (gone_) return;
  switch (dialogue_->take_key(key)) {
    case dialogue::key_taken::no_more_prompt: return;
    case dialogue::key_taken::answered_more:
      if (key != "\r") assembler_.drop_to_line_end(true);
      return;
    case dialogue::key_taken::no_use_at_more: assembler_.drop_to_line_end(false); return;
  }
}

void terminal_session::on_cursor_position(unsigned row, unsigned column) {
  if (!gone_) dialogue_->cursor_position(row, column);
}

void terminal_session::arm_idle_timer() {
  auto timeout = desk_.config().idle_timeout;
  if (timeout.count() == 0) return;
  idle_ = desk_.waits().after(timeout, [this] {
    spdlog::info("{} by {}: idle too long (channel {})", link_.peer_address(), link_.door(),
                 dialogue_->the_channel().number);
    dialogue_->end("\nYou have been idle too long. Goodbye.\n");
  });
}

}  // namespace korvane
