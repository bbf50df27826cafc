// A channel: everything of one connected user. Its user and account records,
// its work area, its input scanner, its output, its editor while an edit
// runs, when the visit began, and how to hang up. The runtime keeps every
// open channel in one table by number; the telnet server and the script
// runner feed lines into channels and take flushed output from them through
// the same sink.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "server/channels/input_scanner.h"
#include "server/editor/line_editor.h"

namespace korvane {

// Where a channel's user is.
enum class channel_place {
  logon,      // not yet logged on (the telnet server's logon dialogue)
  main_menu,  // the host's main menu
  module,     // inside a module: lines go to its input routine
  editor,     // in the host's text editor
  mailbox,    // the host's mail reader
  settings,   // the host's own settings dialogue
};

constexpr unsigned default_input_limit = 255;

class channel final : public editor_terminal {
 public:
  explicit channel(int channel_number) : number(channel_number) {}
  ~channel();
  channel(const channel&) = delete;
  channel& operator=(const channel&) = delete;

  const int number;
  user_record user{};
  account_record account{};
  std::vector<unsigned char> work_area;
  channel_place place = channel_place::logon;
  int module_index = -1;           // the module the user is in (place module/editor)
  unsigned input_limit = default_input_limit;
  bool ansi() const { return account.terminal_flags & host_terminal_ansi; }
  bool logged_on = false;
  uint16_t visit_date = 0;         // the date this visit began
  uint16_t logon_time = 0;         // the packed time of the logon (who is online)
  std::vector<std::string> keys;   // key names the account holds (host_has_key ignores case)
  std::string display_name;        // for the transcript and who-is-online
  std::string door;                // how the caller came in: telnet, ssh, web, script
  unsigned window_width = 0;       // the caller's window in characters; 0: not told
  unsigned window_height = 0;

  // The line the module's input routine is handling.
  input_scanner scanner;

  // Output: text appended by the host operations, sent by flush.
  std::string output;
  // Receives every flushed text, '\n' line ends, ANSI already stripped for a
  // user without ANSI. The telnet layer turns '\n' into CR LF.
  std::function<void(std::string_view)> sink;
  // Called after the user said goodbye and was logged off; empty for a
  // channel with nothing to hang up (the script runner's).
  std::function<void()> hang_up;
  void emit(std::string_view text) { output.append(text); }
  void flush() override;

  // The editor while place is editor.
  std::unique_ptr<line_editor> editor;

  void ensure_work_area(size_t size) {
    if (work_area.size() < size) work_area.resize(size, 0);
  }

  // As the editor's terminal.
  void show(std::string_view text) override { emit(text); }
  unsigned& line_limit() override { return input_limit; }
};

// Removes ESC sequences (CSI and two-byte forms) from text.
std::string strip_ansi(std::string_view text);

}  // namespace korvane
