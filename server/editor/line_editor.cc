// The host's line editor over a module's buffer. Lines are joined with '\n';
// the buffer always holds a NUL-terminated text that fits its room. What it
// shows is kept within 80 columns.
#include "server/editor/line_editor.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace korvane {

namespace {
constexpr const char* help_text =
    "Editor commands, each on a line by itself:\n"
    "  /s    save the text and leave     /a  abandon the changes and leave\n"
    "  /l    list the text so far        /c  clear the text\n"
    "  /d    delete the last line        /d N  delete line N\n"
    "  /h    this help\n";

// The text's lines (an empty text has none).
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  size_t start = 0;
  for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', start)) {
    lines.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
  lines.emplace_back(text.substr(start));
  return lines;
}
}

line_editor::line_editor(editor_terminal& terminal, char* buffer, unsigned size, std::string topic,
                         host_editor_callback on_done, unsigned flags)
    : terminal_(terminal), buffer_(buffer), size_(size), topic_(std::move(topic)), done_(on_done),
      flags_(flags), previous_limit_(terminal.line_limit()) {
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
  terminal_.line_limit() = editor_line_limit;
  std::string head = "\n-- Text editor";
  if (!topic_.empty()) head += ": " + topic_;
  head += " --\nType your text line by line; /s on a line by itself saves, /a abandons,\n"
          "/h lists the other commands.\n";
  head += "Room: " + std::to_string(size_ ? size_ - 1 : 0) + " characters.\n";
  terminal_.show(head);
  if (!(flags_ & host_editor_new_text) && length() > 0) {
    terminal_.show("The text so far:\n");
    list_text();
  }
  terminal_.show("> ");
  terminal_.flush();
}

void line_editor::list_text() {
  std::string text(buffer_ ? buffer_ : "");
  if (!text.empty() && text.back() != '\n') text += '\n';
  terminal_.show(text);
}

bool line_editor::take_line(std::string_view line, int16_t& status) {
  std::string command(line);
  while (!command.empty() && command.back() == ' ') command.pop_back();
  for (char& ch : command) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (command == "/s") {
    status = 0;
    terminal_.show("Text saved.\n");
  } else if (command == "/a") {
    abandon();
    status = 1;
    terminal_.show("Text abandoned.\n");
  } else {
    if (command == "/l") {
      list_text();
    } else if (command == "/c") {
      if (buffer_) buffer_[0] = '\0';
      terminal_.show("Text cleared.\n");
    } else if (command == "/h" || command == "/?") {
      terminal_.show(help_text);
    } else if (command == "/d" || command.starts_with("/d ")) {
      delete_line(std::string_view(command).substr(2));
    } else if (command.size() == 2 && command[0] == '/' && std::isalpha(static_cast<unsigned char>(command[1]))) {
      terminal_.show("There is no editor command " + command + "; /h lists them.\n");
    } else if (buffer_) {
      size_t used = length();
      size_t needed = line.size() + (used > 0 ? 1 : 0);
      if (used + needed > size_ - 1) {
        terminal_.show("The text is full (" + std::to_string(size_ - 1) +
                      " characters): that line was not added.\n");
      } else {
        if (used > 0) buffer_[used++] = '\n';
        std::memcpy(buffer_ + used, line.data(), line.size());
        buffer_[used + line.size()] = '\0';
      }
    }
    terminal_.show("> ");
    terminal_.flush();
    return false;
  }
  terminal_.line_limit() = previous_limit_;
  return true;
}

void line_editor::delete_line(std::string_view which) {
  std::vector<std::string> lines = split_lines(buffer_ ? buffer_ : "");
  size_t first = which.find_first_not_of(' ');
  std::string_view digits = first == std::string_view::npos ? std::string_view() : which.substr(first);
  size_t number = lines.size();
  if (!digits.empty()) {
    bool numeric = digits.size() <= 6 && std::all_of(digits.begin(), digits.end(), [](char ch) {
                     return std::isdigit(static_cast<unsigned char>(ch));
                   });
    number = numeric ? std::stoul(std::string(digits)) : 0;
  }
  if (lines.empty()) {
    terminal_.show("The text is empty.\n");
    return;
  }
  if (number < 1 || number > lines.size()) {
    terminal_.show(lines.size() == 1 ? std::string("The text has one line; /d deletes it.\n")
                                    : "The text has lines 1 to " + std::to_string(lines.size()) +
                                          "; /d N deletes line N.\n");
    return;
  }
  std::string gone = lines[number - 1];
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(number - 1));
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  std::memcpy(buffer_, text.c_str(), text.size() + 1);  // shorter than before: it fits
  if (gone.size() > 60) gone = gone.substr(0, 57) + "...";
  terminal_.show("Line " + std::to_string(number) + " deleted: " + gone + "\n");
}

void line_editor::abandon() {
  if (!buffer_) return;
  size_t n = std::min<size_t>(original_.size(), size_ - 1);
  std::memcpy(buffer_, original_.data(), n);
  buffer_[n] = '\0';
  terminal_.line_limit() = previous_limit_;
}

}  // namespace korvane
