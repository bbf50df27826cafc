// A terminal's output encoding: one pass for the charset (none for UTF-8),
// one for the line ends.
#include "server/terminal/terminal_output.h"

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
  for (char c : text) {
    if (c == '\n') {
      encoded_ += "\r\n";
    } else if (c != '\0') {
      encoded_.push_back(c);
    }
  }
  return encoded_;
}

}  // namespace korvane
