// The host's line editor: a module hands it a text buffer and a room, the
// user types lines (and /l lists them, /d deletes the last or a numbered one,
// /c clears them all), and on /s (save) or /a (abandon) the host calls the
// module's done-callback with 0 or 1. Abandoning puts the text back as it was
// before the edit. The editor takes lines with a limit of its own (a screen
// line), whatever limit the module's prompts had set; that limit comes back
// when the edit ends. The editor knows the channel only as the terminal below.
#pragma once

#include <string>
#include <string_view>

#include "host/host.h"

namespace korvane {

// Where an edit runs: what the editor says goes to show and is sent by flush;
// line_limit bounds each line typed next.
class editor_terminal {
 public:
  virtual void show(std::string_view text) = 0;
  virtual void flush() = 0;
  virtual unsigned& line_limit() = 0;

 protected:
  ~editor_terminal() = default;
};

// A typed line with the "> " prompt before it fills at most one 80-column line.
constexpr unsigned editor_line_limit = 78;
// user_state while the user is in the editor (no module has this number).
constexpr uint16_t editor_user_state = 0x7FFF;

class line_editor {
 public:
  // buffer has room for size - 1 characters and a NUL. flags: 8 starts
  // empty, 0 shows the existing text first and adds to it.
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
  void list_text();
  // /d: which is empty (the last line) or a line number counted from 1.
  void delete_line(std::string_view which);
  size_t length() const;
  editor_terminal& terminal_;
  char* buffer_;
  unsigned size_;
  std::string topic_;
  host_editor_callback done_;
  unsigned flags_;
  std::string original_;
  unsigned previous_limit_;
};

}  // namespace korvane
