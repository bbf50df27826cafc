// A channel: one connected user's records, work area, input scanner state and
// output buffer. The telnet server and the script runner both feed lines into
// channels and take flushed output from them through the same sink.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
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

class channel {
 public:
  explicit channel(int channel_number) : number(channel_number) {}
  ~channel();

  const int number;
  user_record user{};
  account_record account{};
  std::vector<unsigned char> work_area;
  channel_place place = channel_place::logon;
  int module_index = -1;           // the module the user is in (place module/editor)
  unsigned input_limit = default_input_limit;
  bool ansi() const { return account.terminal_flags & 0x01; }
  bool logged_on = false;
  uint16_t visit_date = 0;         // the date this visit began
  std::vector<std::string> keys;   // key names the account holds (host_has_key ignores case)
  std::string display_name;        // for the transcript and who-is-online

  // Output: text appended by the host operations, sent by flush.
  std::string output;
  // Receives every flushed text, '\n' line ends, ANSI already stripped for a
  // user without ANSI. The telnet layer turns '\n' into CR LF.
  std::function<void(std::string_view)> sink;
  void emit(std::string_view text) { output.append(text); }
  void flush();

  // The editor while place is editor.
  std::unique_ptr<line_editor> editor;

  void ensure_work_area(size_t size) {
    if (work_area.size() < size) work_area.resize(size, 0);
  }
};

// Removes ESC sequences (CSI and two-byte forms) from text.
std::string strip_ansi(std::string_view text);

// The line scanner behind the host's input operations. The host loads each
// line before calling a module's input routine; the module then takes command
// characters, or re-splits the rest of the line into words.
namespace input_scanner {
// Loads line (already cut to the channel's input limit) and splits it into
// words in input_words / input_word_count.
void load_line(std::string_view line);
}  // namespace input_scanner

}  // namespace korvane
