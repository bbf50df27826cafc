// The host's line editor over a module's buffer. Lines are joined with '\n';
// the buffer always holds a NUL-terminated text that fits its room.
#include "server/editor/line_editor.h"

#include <cstring>
#include <string>

#include "server/channels/channel.h"

namespace korvane {

namespace {
constexpr const char* help_text =
    "Editor commands, each on a line by itself:\n"
    "  /s  save the text and leave     /a  abandon the changes and leave\n"
    "  /l  list the text so far        /c  clear the text\n"
    "  /h  this help\n";
}

line_editor::line_editor(channel& c, char* buffer, unsigned size, std::string topic,
                         host_editor_callback on_done, unsigned flags)
    : channel_(c), buffer_(buffer), size_(size), topic_(std::move(topic)), done_(on_done),
      flags_(flags), previous_limit_(c.input_limit) {
  if (size_ == 0) {
    buffer_ = nullptr;
    return;
  }
  buffer_[size_ - 1] = '\0';  // the text is bounded by its room whatever it held
  original_.assign(buffer_);
  if (flags_ & host_editor_new_text) buffer_[0] = '\0';
}

size_t line_editor::length() const { return buffer_ ? std::strlen(buffer_) : 0; }

void line_editor::start() {
  channel_.input_limit = editor_line_limit;
  std::string head = "\n-- Text editor";
  if (!topic_.empty()) head += ": " + topic_;
  head += " --\nType your text line by line. /s on a line by itself saves, /a abandons, /h helps.\n";
  head += "Room: " + std::to_string(size_ ? size_ - 1 : 0) + " characters.\n";
  channel_.emit(head);
  if (!(flags_ & host_editor_new_text) && length() > 0) {
    channel_.emit("The text so far:\n");
    list_text();
  }
  channel_.emit("> ");
  channel_.flush();
}

void line_editor::list_text() {
  std::string text(buffer_ ? buffer_ : "");
  if (!text.empty() && text.back() != '\n') text += '\n';
  channel_.emit(text);
}

bool line_editor::take_line(std::string_view line, int16_t& status) {
  std::string command(line);
  while (!command.empty() && command.back() == ' ') command.pop_back();
  for (char& ch : command) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (command == "/s") {
    status = 0;
    channel_.emit("Text saved.\n");
  } else if (command == "/a") {
    abandon();
    status = 1;
    channel_.emit("Text abandoned.\n");
  } else {
    if (command == "/l") {
      list_text();
    } else if (command == "/c") {
      if (buffer_) buffer_[0] = '\0';
      channel_.emit("Text cleared.\n");
    } else if (command == "/h" || command == "/?") {
      channel_.emit(help_text);
    } else if (buffer_) {
      size_t used = length();
      size_t needed = line.size() + (used > 0 ? 1 : 0);
      if (used + needed > size_ - 1) {
        channel_.emit("The text is full (" + std::to_string(size_ - 1) +
                      " characters): that line was not added. /s saves what you have.\n");
      } else {
        if (used > 0) buffer_[used++] = '\n';
        std::memcpy(buffer_ + used, line.data(), line.size());
        buffer_[used + line.size()] = '\0';
      }
    }
    channel_.emit("> ");
    channel_.flush();
    return false;
  }
  channel_.input_limit = previous_limit_;
  return true;
}

void line_editor::abandon() {
  if (!buffer_) return;
  size_t n = std::min<size_t>(original_.size(), size_ - 1);
  std::memcpy(buffer_, original_.data(), n);
  buffer_[n] = '\0';
  channel_.input_limit = previous_limit_;
}

}  // namespace korvane
