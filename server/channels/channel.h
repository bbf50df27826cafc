// A channel: everything of one connected user. Its user and account records,
// its work area, its input scanner, its output and the pager it goes
// through, its editor while an edit runs, when the visit began, and how to
// hang up. The runtime keeps every open channel in one table by number;
// every door (telnet, SSH, the browser) and the script runner feed lines
// into channels and take flushed output from them through the same sink.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "server/channels/input_scanner.h"
#include "server/charset/charset.h"
#include "server/channels/pager.h"
#include "server/editor/line_editor.h"
#include "server/text/layout.h"

namespace korvane {

// Where a channel's user is.
enum class channel_place {
  logon,      // not yet logged on (the logon dialogue of any door)
  main_menu,  // the host's main menu
  module,     // inside a module: lines go to its input routine
  editor,     // in the host's text editor
  mailbox,    // the host's mail reader
  settings,   // the host's own settings dialogue
  settings_age,  // its question for the user's age
  who_is_online,  // a page of who is online, asking for the next
  settings_keys,         // the user's SSH keys: add, remove, back
  settings_key_line,     // a public key line to add
  settings_key_removal,  // the number of a key to remove
  settings_private_key,  // the rest of a private key pasted at settings_key_line, dropped
};

// Where a user's look at who is online stands: the next page begins after
// the user id after_key (in lower case) on channel after_channel (-1: the
// start), among the names that begin with search (lower case; "": all).
struct online_listing {
  std::string after_key;
  int after_channel = -1;
  std::string search;
  size_t shown = 0;  // rows shown so far
};

// Where a user's look at the mailbox stands: the next page begins after the
// mail file's place after (0: the first message).
struct mailbox_listing {
  int64_t after = 0;
  size_t shown = 0;  // messages shown so far
  bool more = false;  // a page follows the one shown
};

constexpr unsigned default_input_limit = 255;

// What the pager needs of the door a caller came in by: keys one at a time
// while a More prompt waits. (The window's size is the channel's, which the
// door keeps up to date.) And the password change the settings begin, which
// needs a terminal that reads without echo.
class channel_door {
 public:
  virtual void single_keys(bool on) = 0;
  // Takes the caller into the password change; false when this door has
  // none.
  virtual bool begin_password_change() { return false; }

 protected:
  ~channel_door() = default;
};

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
  unsigned word_wrap = 0;          // lines typed wrap at this many characters (the editor); 0: no wrap
  charset caller_charset = charset::utf8;  // what the user's terminal speaks (the account's)
  bool paging_wanted = true;       // the account's setting (a channel without a door never pages)
  bool ansi() const { return account.terminal_flags & host_terminal_ansi; }
  bool logged_on = false;
  uint16_t visit_date = 0;         // the date this visit began
  uint16_t logon_time = 0;         // the packed time of the logon (who is online)
  std::vector<std::string> keys;   // key names the account holds (host_has_key ignores case)
  std::string display_name;        // for the transcript and who-is-online
  std::string door;                // how the caller came in: telnet, ssh, web, script
  std::string address;             // the caller's address, for the log ("" for a script)
  unsigned window_width = 0;       // the caller's window in characters; 0: not told
  unsigned window_height = 0;
  online_listing listing;          // while place is who_is_online
  mailbox_listing mail_listing;    // while place is mailbox

  // The line the module's input routine is handling.
  input_scanner scanner;

  // Output: text appended by the host operations, sent by flush. Each text
  // emitted is a piece; the last before the host waits is the prompt, which
  // the pager never drops.
  std::string output;
  // Receives every flushed text, '\n' line ends, ANSI already stripped for a
  // user without ANSI, through the pager. A door's terminal session turns
  // '\n' into CR LF.
  std::function<void(std::string_view)> sink;
  // Called after the user said goodbye and was logged off; empty for a
  // channel with nothing to hang up (the script runner's).
  std::function<void()> hang_up;
  // Once a channel with a door holds more than its door may hold, the
  // whole pieces held are handed on before the next one: what the door can
  // never take (the pager drops it, or the connection is cut off) is then
  // known at once, so a walk that asks output_dropped() ends there rather
  // than walking on to its end, and what the caller sees is the same.
  void emit(std::string_view text) {
    if (text.empty()) return;
    if (door_ && output.size() > hold_limit_) hand_on(true);
    piece_start_ = output.size();
    output.append(text);
    column_ = column_after(text, column_);
  }
  // A text of the host's own (a menu, a prompt, an answer, the editor's
  // words): wrapped at blanks to the caller's window from the column the
  // cursor is in, a prompt leaving room for its answer, then emitted. What a module sends goes through emit, as
  // written: its messages are the sysop's.
  void say(std::string_view text) { emit(fit_to_window(text)); }
  // text as say would show it (for a text that goes past the channel, which
  // then tells note_shown).
  std::string fit_to_window(std::string_view text) const {
    const size_t room = line_room(window_width);
    return wrap_text(text, room, column_, answer_room(room));
  }
  // text went to the caller past the channel: the cursor moved on.
  void note_shown(std::string_view text) { column_ = column_after(text, column_); }
  // The caller ended a line: the cursor is at the start of a row.
  void row_ended() { column_ = 0; }
  void flush() override { hand_on(false); }

  // The caller's door; none for a channel without a terminal (a script's
  // logon), whose output is never paged. REQUIRES: door outlives the channel
  // or is taken away first (door_gone).
  void attach_door(channel_door& caller_door, size_t hold_limit);
  // The door is gone: output goes nowhere from now on.
  void door_gone();
  // Paging as the account says; only a channel with a door pages. Turning
  // it off sends what is held.
  void set_paging(bool on);
  bool paging() const { return paging_.paging(); }
  // The caller typed a line, or the host is done with one (see pager).
  void line_typed() { paging_.line_typed(); }
  void turn_over();
  // A More prompt waits; keys, and lines from doors that send lines only,
  // answer it.
  bool at_more() const { return paging_.waiting(); }
  // Returns whether the key had a use at the More prompt.
  bool take_key(std::string_view key);
  void take_line_at_more(std::string_view line);
  // Hands the caller to the door's password change; false when there is
  // no door or it has none.
  bool begin_password_change() { return door_ && door_->begin_password_change(); }
  // True while what this channel is given to show goes nowhere: its door is
  // gone, or the pager drops the rest up to the next prompt.
  bool output_dropped() const { return door_gone_ || paging_.dropping(); }

  // The editor while place is editor.
  std::unique_ptr<line_editor> editor;

  void ensure_work_area(size_t size) {
    if (work_area.size() < size) work_area.resize(size, 0);
  }

  // As the editor's terminal.
  void show(std::string_view text) override { say(text); }
  unsigned& line_limit() override { return input_limit; }
  unsigned& line_wrap() override { return word_wrap; }
  unsigned columns() const override { return window_width; }

 private:
  // Passes the output to the pager; more_follows: another piece comes
  // before the host waits, so none of this is the prompt.
  void hand_on(bool more_follows);
  // Sends what the pager let out, and tells the door when keys are wanted.
  void deliver(const std::string& out);

  size_t piece_start_ = std::string::npos;  // where in output the latest piece begins
  size_t column_ = 0;  // where the cursor is on its row after what was emitted
  pager paging_;
  channel_door* door_ = nullptr;
  size_t hold_limit_ = 0;  // what the door may hold (attach_door)
  bool door_gone_ = false;
  bool single_keys_ = false;  // as last told to the door
};

// Removes ESC sequences (CSI and two-byte forms) from text.
std::string strip_ansi(std::string_view text);
// The same in place: the bytes of text from `from` to `end`, stripped, move
// to start at `to` (no later than from); returns where they end.
size_t strip_ansi_in_place(char* text, size_t from, size_t end, size_t to);

}  // namespace korvane
