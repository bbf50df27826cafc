// Channel output: flushed text goes to the sink, without escape sequences
// for a user whose terminal takes no ANSI.
#include "server/channels/channel.h"

namespace korvane {

channel::~channel() = default;

void channel::flush() {
  if (output.empty()) return;
  std::string text = ansi() ? std::move(output) : strip_ansi(output);
  output.clear();
  if (sink) sink(text);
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
