// The host's line editor: a module hands it a text buffer and a room, the
// user types lines (and /l lists them numbered, /d deletes the last or a
// numbered one, /i and /r insert before and replace a numbered one, /c
// clears them all), and on /s (save) or /a (abandon) the host calls the
// module's done-callback with 0 or 1. Abandoning puts the text back as it
// was before the edit. Lines wrap at a width in columns that fits the
// caller's window (at most 80 columns, so what one caller writes reads well
// on the common terminal), the word being typed moving to the next line; a
// tab becomes blanks. The editor takes lines with a limit and a wrap of its
// own, whatever the module's prompts had set; both come back when the edit
// ends. The editor knows the channel only as the terminal below.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace korvane {

// Where an edit runs: what the editor says goes to show and is sent by flush;
// line_limit bounds each line typed next (in bytes), line_wrap is the width
// in characters at which it wraps (0: none).
class editor_terminal {
 public:
  virtual void show(std::string_view text) = 0;
  virtual void flush() = 0;
  virtual unsigned& line_limit() = 0;
  virtual unsigned& line_wrap() = 0;
  // The width of the caller's window; 0 when it is not known (80).
  virtual unsigned columns() const = 0;

 protected:
  ~editor_terminal() = default;
};

// The width of a line of text for a window of this many columns (0: not
// known): the "> " prompt and a line, and the "NNN: " of /l and a line, both
// fit the window, which counts as 80 columns at most and 30 at least.
unsigned editor_text_width(unsigned columns);
// A typed line may hold at most this many bytes (a line of the widest
// text in UTF-8 of two bytes a character fits).
constexpr unsigned editor_line_limit = 255;
// user_state while the user is in the editor (no module has this number).
constexpr uint16_t editor_user_state = 0x7FFF;

class line_editor {
 public:
  // buffer has room for size - 1 bytes and a NUL. flags: host_editor_new_text
  // starts empty, host_editor_existing_text shows the existing text first
  // and adds to it; host_editor_kept_text leaves the closing words of /s to
  // the done-callback.
  line_editor(editor_terminal& terminal, char* buffer, unsigned size, std::string topic,
              host_editor_callback on_done, unsigned flags);

  // Shows the editor's heading (and the text kept, for flag 0).
  void start();
  // Takes one typed line. Returns true when the edit ended; status is then
  // 0 (saved) or 1 (abandoned) and the text is final.
  bool take_line(std::string_view line, int16_t& status);
  // Puts the text back as it was before the edit (a dropped connection).
  void abandon();

  host_editor_callback done() const { return done_; }

 private:
  std::vector<std::string> lines() const;
  // Writes lines into the buffer. REQUIRES: they fit its room.
  void store(const std::vector<std::string>& text);
  void list_text();
  // /d: which is empty (the last line) or a line number counted from 1.
  void delete_line(std::string_view which);
  // /i and /r: lines typed go in before line which, or in place of it.
  void insert_at(std::string_view which, bool replace);
  // A line of text typed: its tabs become blanks, it wraps to the width,
  // and it goes in at the end or where /i or /r said.
  void add_text(std::string_view line);
  // The line number which names, 0 when it is none of 1 to last.
  static size_t line_number(std::string_view which, size_t last);
  void restore_limits();
  size_t length() const;

  editor_terminal& terminal_;
  char* buffer_;
  unsigned size_;
  std::string topic_;
  host_editor_callback done_;
  unsigned flags_;
  std::string original_;
  unsigned previous_limit_;
  unsigned previous_wrap_;
  unsigned width_ = 0;
  // Where lines typed go: appended (no_place), or before this line index;
  // replacing: the first one takes the place of the line there.
  static constexpr size_t no_place = static_cast<size_t>(-1);
  size_t place_ = no_place;
  bool replacing_ = false;
};

}  // namespace korvane
