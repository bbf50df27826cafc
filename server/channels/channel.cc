// Channel output: flushed text goes through the pager to the sink, without
// escape sequences for a user whose terminal takes no ANSI.
#include "server/channels/channel.h"

namespace korvane {

channel::~channel() = default;

void channel::hand_on(bool more_follows) {
  if (output.empty()) return;
  std::string text;
  size_t piece = more_follows ? output.size() : piece_start_;
  const size_t latest = piece;
  if (ansi()) {
    text = std::move(output);
  } else if (piece == std::string::npos) {
    text = strip_ansi(output);
  } else {
    text = strip_ansi(std::string_view(output).substr(0, latest));
    piece = text.size();
    text += strip_ansi(std::string_view(output).substr(latest));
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

void channel::take_key(std::string_view key) {
  std::string out;
  paging_.set_ansi(ansi());
  paging_.take_key(key, out);
  deliver(out);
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

std::string strip_ansi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\x1b') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '[') {
      // CSI: parameters and intermediates up to a final byte 0x40-0x7E.
      size_t j = i + 2;
      while (j < text.size() && !(text[j] >= 0x40 && text[j] <= 0x7E)) ++j;
      i = j;
    } else if (i + 1 < text.size()) {
      ++i;  // a two-byte escape
    }
  }
  return out;
}

}  // namespace korvane
