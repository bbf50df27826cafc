// The host's line editor over a module's buffer. Lines are joined with '\n';
// the buffer always holds a NUL-terminated text that fits its room, in
// bytes. Widths are counted in characters, and a line is only ever cut
// between two characters. What it shows is kept within 80 columns.
#include "server/editor/line_editor.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "server/text/columns.h"
#include "server/text/utf8.h"

namespace korvane {

namespace {
// Edits a text in a buffer the caller supplies, one typed line at a time. After start has set the
// terminal's limits and shown the text, take_line runs a slash command or passes the line to
// add_text, and returns true when saving or abandoning ends the edit. Adding and deleting split
// the buffer into lines, change that list and write it back through store, so the buffer holds the
// current text between calls. place_ and replacing_ carry the target of /i or /r over to the lines
// typed next.
constexpr const char* help_text =
    "Editor commands, each on a line by itself:\n"
    "  /s    save the text and leave     /a    abandon the changes and leave\n"
    "  /l    list the text, numbered     /c    clear the text\n"
    "  /d    delete the last line        /d N  delete line N\n"
    "  /i N  insert lines before line N  /r N  replace line N\n"
    "        (the lines typed after /i N or /r N go there, until the next command)\n"
    "  /h    this help\n";

constexpr unsigned tab_stop = 8;
constexpr unsigned widest_window = 80, narrowest_window = 30;
// "NNN: " before each line of /l.
constexpr unsigned list_margin = 5;

// The text's lines (an empty text has none).
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  size_t start = 0;
  for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', start)) {
    lines.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
  // What follows the last newline is a line even when it is empty: "a\n" gives "a" and "", which
  // text_of joins to "a\n" again.
  lines.emplace_back(text.substr(start));
  return lines;
}

std::string expand_tabs(std::string_view line) {
  std::string out;
  size_t width = 0;
  while (!line.empty()) {
    if (line.front() == '\t') {
      // Blanks up to the next multiple of 8: a tab at column 3 becomes 5 blanks, one at column 8
      // becomes 8.
      size_t blanks = tab_stop - width % tab_stop;
      out.append(blanks, ' ');
      width += blanks;
      line.remove_prefix(1);
      continue;
    }
    // Bytes to copy and columns to count are taken separately, as an accented letter has more
    // bytes than columns.
    size_t length = next_utf8(line).length;
    out.append(line.substr(0, length));
    width += text_columns(line.substr(0, length));
    line.remove_prefix(length);
  }
  return out;
}

// A line wider than width, broken at its blanks into lines that are not;
// a word wider than width is broken where it reaches it.
std::vector<std::string> wrap_line(std::string_view line, size_t width) {
  std::vector<std::string> out;
  while (text_columns(line) > width) {
    // With width 5, "hello world" gives "hello " here; the blank at 5 lets "hello" stay whole and
    // leaves "world" for the next round.
    std::string_view fits = first_columns(line, width + 1);  // the blank just past the edge counts
    size_t blank = fits.rfind(' ');
    std::string_view head;
    // A blank at the very start would give an empty head, so such a line is cut at the width like
    // one without blanks.
    if (blank == std::string_view::npos || blank == 0) {
      head = first_columns(line, width);
      // A character wider than the whole width still goes on a line.
      if (head.empty()) head = line.substr(0, next_utf8(line).length);
      line.remove_prefix(head.size());
    } else {
      head = line.substr(0, blank);
      line.remove_prefix(blank + 1);
    }
    while (!head.empty() && head.back() == ' ') head.remove_suffix(1);
    out.emplace_back(head);
  }
  // The remainder goes out even when empty, so a blank typed line still counts as one line.
  out.emplace_back(line);
  return out;
}

std::string text_of(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

}  // namespace

// Leaves room for the number that /l puts before a line, and one column more: 80 columns, or an
// unknown 0, give 74, and 20 is raised to 30 and gives 24.
unsigned editor_text_width(unsigned columns) {
  if (columns == 0) columns = widest_window;
  return std::clamp(columns, narrowest_window, widest_window) - list_margin - 1;
}

// The buffer is edited in place, not copied, so it has to stay valid as long as the editor is
// used. The terminal's limits are read here, before start changes them, so that restore_limits can
// put them back.
line_editor::line_editor(editor_terminal& terminal, char* buffer, unsigned size, std::string topic,
                         host_editor_callback on_done, unsigned flags)
    : terminal_(terminal), buffer_(buffer), size_(size), topic_(std::move(topic)), done_(on_done),
      flags_(flags), previous_limit_(terminal.line_limit()), previous_wrap_(terminal.line_wrap()) {
  if (size_ == 0) {
    // A null buffer stands for no room at all: lines() is then empty, and store and abandon do
    // nothing, so size_ - 1 is not used as a bound where it would wrap around.
    buffer_ = nullptr;
    return;
  }
  buffer_[size_ - 1] = '\0';  // the text is bounded by its room whatever it held
  original_.assign(buffer_);
  // original_ was filled first, so /a brings back the earlier text even when the edit begins with
  // an empty one.
  if (flags_ & host_editor_new_text) buffer_[0] = '\0';
}

size_t line_editor::length() const { return buffer_ ? std::strlen(buffer_) : 0; }

std::vector<std::string> line_editor::lines() const { return split_lines(buffer_ ? buffer_ : ""); }

// Does not check the room itself. The caller must have made sure that the joined text is at most
// size_ - 1 bytes, since its NUL is copied too.
void line_editor::store(const std::vector<std::string>& text) {
  if (!buffer_) return;
  std::string joined = text_of(text);
  std::memcpy(buffer_, joined.c_str(), joined.size() + 1);
}

void line_editor::start() {
  // Fixed for the whole edit: add_text goes on wrapping at this width if the window changes later.
  width_ = editor_text_width(terminal_.columns());
  terminal_.line_limit() = editor_line_limit;
  terminal_.line_wrap() = width_;
  std::string head = "\n-- Text editor";
  if (!topic_.empty()) head += ": " + topic_;
  head += " --\nType your text line by line; /s on a line by itself saves, /a abandons,\n"
          "/h lists the other commands.\nLines wrap at " +
          std::to_string(width_) + " characters.\n";
  head += "Room: " + std::to_string(size_ ? size_ - 1 : 0) +
          " bytes (a plain letter takes 1, an accented one 2, box art 3).\n";
  terminal_.show(head);
  if (!(flags_ & host_editor_new_text) && length() > 0) {
    terminal_.show("The text so far:\n");
    list_text();
  }
  terminal_.show("> ");
  terminal_.flush();
}

void line_editor::list_text() {
  std::vector<std::string> text = lines();
  if (text.empty()) {
    terminal_.show("The text is empty.\n");
    return;
  }
  std::string listing;
  char number[32];
  for (size_t i = 0; i < text.size(); ++i) {
    std::snprintf(number, sizeof number, "%3zu: ", i + 1);
    listing += number + text[i] + "\n";
  }
  terminal_.show(listing);
}

// Returns true when the edit is over, with status 0 for saved and 1 for abandoned; otherwise
// status is left alone. Commands are matched on a trimmed, lower-case copy, while add_text gets
// the line as it was typed.
bool line_editor::take_line(std::string_view line, int16_t& status) {
  std::string command(line);
  while (!command.empty() && command.back() == ' ') command.pop_back();
  for (char& ch : command) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // The third character must be a blank, so "/d 3" counts as a command and "/usr/bin" is taken as
  // text.
  bool is_command = command.size() >= 2 && command[0] == '/' && std::isalpha(static_cast<unsigned char>(command[1])) &&
                    (command.size() == 2 || command[2] == ' ');
  if (is_command) place_ = no_place;  // any command ends an insert or a replace
  if (command == "/s") {
    status = 0;
    // Nothing is written here, as accepted lines went into the buffer when they were typed.
    if (!(flags_ & host_editor_kept_text)) terminal_.show("Text saved.\n");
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
    } else if (command.starts_with("/i ") || command == "/i") {
      insert_at(std::string_view(command).substr(2), false);
    } else if (command.starts_with("/r ") || command == "/r") {
      insert_at(std::string_view(command).substr(2), true);
    } else if (command.size() == 2 && command[0] == '/' && std::isalpha(static_cast<unsigned char>(command[1]))) {
      terminal_.show("There is no editor command " + command + "; /h lists them.\n");
    } else if (buffer_) {
      add_text(line);
    }
    terminal_.show("> ");
    terminal_.flush();
    return false;
  }
  // abandon() has done this already when there is a buffer; setting the same values twice does no
  // harm, and without a buffer this is the call that restores them.
  restore_limits();
  return true;
}

// Adds a typed line, which may wrap into several, at the place /i or /r chose or else at the end.
// It goes in whole or not at all, because the changes are made on a copy.
void line_editor::add_text(std::string_view line) {
  std::vector<std::string> text = lines();
  std::vector<std::string> typed = wrap_line(expand_tabs(line), width_);
  size_t at = place_ == no_place ? text.size() : std::min(place_, text.size());
  std::vector<std::string> changed = text;
  // replacing_ can still be set from a /r that another command ended. at is then the number of
  // lines, so nothing is erased and the line is appended.
  if (replacing_ && at < changed.size()) changed.erase(changed.begin() + static_cast<std::ptrdiff_t>(at));
  changed.insert(changed.begin() + static_cast<std::ptrdiff_t>(at), typed.begin(), typed.end());
  // One byte is kept for the NUL. With size_ 10 and "abcd" stored, "efgh" makes 9 bytes with the
  // newline and fits, while "efghi" makes 10 and is refused. The return leaves place_ and
  // replacing_ as they were, so a shorter line can be typed in its stead.
  if (text_of(changed).size() > size_ - 1) {
    terminal_.show("The text is full (" + std::to_string(size_ - 1) + " bytes): that line was not added.\n");
    return;
  }
  store(changed);
  // The first accepted line takes the old one's place; those after it are inserted.
  replacing_ = false;
  // Moves past what was added to keep the typed order: after /i 2, a line that wraps into two
  // moves place_ from 1 to 3.
  if (place_ != no_place) place_ = at + typed.size();
}

// Gives a number from 1 to last, or 0 for anything else: with last 5, " 3" gives 3, while "7",
// "2x" and a blank give 0.
size_t line_editor::line_number(std::string_view which, size_t last) {
  size_t first = which.find_first_not_of(' ');
  std::string_view digits = first == std::string_view::npos ? std::string_view() : which.substr(first);
  // Six digits at most, so that std::stoul cannot throw for a number out of range.
  bool numeric = !digits.empty() && digits.size() <= 6 && std::all_of(digits.begin(), digits.end(), [](char ch) {
                   return std::isdigit(static_cast<unsigned char>(ch));
                 });
  size_t number = numeric ? std::stoul(std::string(digits)) : 0;
  return number >= 1 && number <= last ? number : 0;
}

void line_editor::delete_line(std::string_view which) {
  std::vector<std::string> text = lines();
  if (text.empty()) {
    terminal_.show("The text is empty.\n");
    return;
  }
  // A bare /d means the last line. This is told apart from a bad number, for which line_number
  // gives 0 and nothing is deleted.
  bool last = which.find_first_not_of(' ') == std::string_view::npos;
  size_t number = last ? text.size() : line_number(which, text.size());
  if (number == 0) {
    terminal_.show(text.size() == 1 ? std::string("The text has one line; /d deletes it.\n")
                                    : "The text has lines 1 to " + std::to_string(text.size()) +
                                          "; /d N deletes line N.\n");
    return;
  }
  std::string gone = text[number - 1];
  text.erase(text.begin() + static_cast<std::ptrdiff_t>(number - 1));
  store(text);  // shorter than before: it fits
  // 57 columns and three dots keep the quoted text within 60.
  if (text_columns(gone) > 60) gone = std::string(first_columns(gone, 57)) + "...";
  terminal_.show("Line " + std::to_string(number) + " deleted: " + gone + "\n");
}

// Only notes where the next lines go; the text is not changed here. take_line has already cleared
// place_, so after either early return below, typed lines are added at the end.
void line_editor::insert_at(std::string_view which, bool replace) {
  std::vector<std::string> text = lines();
  const char* command = replace ? "/r" : "/i";
  if (text.empty()) {
    terminal_.show(replace ? "The text is empty: there is no line to replace.\n"
                           : "The text is empty: type its lines, they go in at the start.\n");
    return;
  }
  // /i may name the line after the last, which adds at the end.
  size_t number = line_number(which, replace ? text.size() : text.size() + 1);
  if (number == 0) {
    size_t highest = replace ? text.size() : text.size() + 1;
    terminal_.show(std::string("Give ") + command + " a line number from 1 to " + std::to_string(highest) + ".\n");
    return;
  }
  // Numbers count from 1 and place_ from 0: in a text of 4 lines, /i 5 gives place_ 4, which is
  // the end.
  place_ = number - 1;
  replacing_ = replace;
  if (replace) {
    char shown[32];
    std::snprintf(shown, sizeof shown, "%3zu: ", number);
    // The old line stays until add_text accepts its replacement, so a command typed now leaves it
    // as it was.
    terminal_.show("Replacing line " + std::to_string(number) + ":\n" + shown + text[number - 1] +
                   "\nType its new text; the lines you type after it follow it, until a command.\n");
  } else {
    terminal_.show("The lines you type now go in before line " + std::to_string(number) +
                   ", until the next command.\n");
  }
}

void line_editor::restore_limits() {
  terminal_.line_limit() = previous_limit_;
  terminal_.line_wrap() = previous_wrap_;
}

// Puts back the text as it was when the editor was made, up to its first NUL; bytes of the buffer
// beyond that are not restored.
void line_editor::abandon() {
  if (!buffer_) return;
  size_t n = std::min<size_t>(original_.size(), size_ - 1);
  std::memcpy(buffer_, original_.data(), n);
  buffer_[n] = '\0';
  restore_limits();
}

}  // namespace korvane
