// Channel output: flushed text goes through the pager to the sink, without
// escape sequences for a user whose terminal takes no ANSI.
#include "server/channels/channel.h"

#include <cstring>

namespace korvane {

channel::~channel() = default;

void channel::hand_on(bool more_follows) {
  if (output.empty()) return;
  std::string text = std::move(output);
  size_t piece = more_follows ? text.size() : piece_start_;
  if (!ansi()) {
    // In place, without a copy: the text before the latest piece and the
    // piece apart, so that a sequence cut at the piece's start ends there.
    if (piece == std::string::npos) {
      text.resize(strip_ansi_in_place(text.data(), 0, text.size(), 0));
    } else {
      const size_t before = strip_ansi_in_place(text.data(), 0, piece, 0);
      text.resize(strip_ansi_in_place(text.data(), piece, text.size(), before));
      piece = before;
    }
  }
  output.clear();
  piece_start_ = std::string::npos;
  if (door_gone_) return;
  paging_.set_window(window_width, window_height);
  paging_.set_ansi(ansi());
  std::string out;
  if (more_follows)
    paging_.write_ahead(text, out);
  else
    paging_.write(text, piece, out);
  deliver(out);
}

void channel::attach_door(channel_door& caller_door, size_t hold_limit) {
  door_ = &caller_door;
  hold_limit_ = hold_limit;
  door_gone_ = false;
  paging_.set_hold_limit(hold_limit);
}

void channel::door_gone() {
  door_gone_ = true;
  door_ = nullptr;
  std::string dropped;
  paging_.set_paging(false, dropped);
}

void channel::set_paging(bool on) {
  std::string out;
  paging_.set_paging(on && door_ != nullptr, out);
  deliver(out);
}

void channel::turn_over() {
  std::string out;
  paging_.turn_over(out);
  deliver(out);
}

bool channel::take_key(std::string_view key) {
  std::string out;
  paging_.set_ansi(ansi());
  bool used = paging_.take_key(key, out);
  deliver(out);
  return used;
}

void channel::take_line_at_more(std::string_view line) {
  std::string out;
  paging_.take_line(line, out);
  deliver(out);
}

void channel::deliver(const std::string& out) {
  if (door_gone_) return;
  if (!out.empty() && sink) sink(out);
  if (door_ && paging_.waiting() != single_keys_) {
    single_keys_ = paging_.waiting();
    door_->single_keys(single_keys_);
  }
}

size_t strip_ansi_in_place(char* text, size_t from, size_t end, size_t to) {
  size_t i = from;
  while (i < end) {
    // Most text holds no escape: the run up to the next one moves at once.
    const void* escape = std::memchr(text + i, '\x1b', end - i);
    const size_t run_end = escape ? static_cast<size_t>(static_cast<const char*>(escape) - text) : end;
    if (to != i) std::memmove(text + to, text + i, run_end - i);
    to += run_end - i;
    i = run_end;
    if (i == end) break;
    if (i + 1 < end && text[i + 1] == '[') {
      // CSI: parameters and intermediates up to a final byte 0x40-0x7E.
      size_t j = i + 2;
      while (j < end && !(text[j] >= 0x40 && text[j] <= 0x7E)) ++j;
      i = j + 1;
    } else {
      i += 2;  // a two-byte escape, or an ESC that ends the text
    }
  }
  return to;
}

std::string strip_ansi(std::string_view text) {
  std::string out(text);
  out.resize(strip_ansi_in_place(out.data(), 0, out.size(), 0));
  return out;
}

}  // namespace korvane
