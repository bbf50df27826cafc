// A terminal's output encoding: one pass for the charset (none for UTF-8),
// one for the line ends.
#include "server/terminal/terminal_output.h"

#include <cstring>

namespace korvane {

std::string_view terminal_output::encode(std::string_view utf8) {
  std::string_view text = utf8;
  if (output_.target() != charset::utf8) {
    converted_.clear();
    output_.convert(utf8, converted_);
    text = converted_;
  }
  encoded_.clear();
  encoded_.reserve(text.size() + text.size() / 16);
  // A line at a time, each copied whole unless it holds a NUL (rare).
  while (!text.empty()) {
    const void* end = std::memchr(text.data(), '\n', text.size());
    size_t n = end ? static_cast<size_t>(static_cast<const char*>(end) - text.data()) : text.size();
    std::string_view line = text.substr(0, n);
    if (std::memchr(line.data(), '\0', line.size())) {
      for (char c : line)
        if (c != '\0') encoded_.push_back(c);
    } else {
      encoded_.append(line);
    }
    if (end) {
      encoded_ += "\r\n";
      ++n;
    }
    text.remove_prefix(n);
  }
  return encoded_;
}

}  // namespace korvane
