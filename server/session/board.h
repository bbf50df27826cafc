// The board: everything a user meets after logging on, shared by every door
// (telnet, SSH, the browser) and the script runner so all drive the same
// code. It owns the
// runtime (the host's state, channels included) and attaches it for the
// host_ operations, loads the modules, runs their logon, input, logoff,
// midnight and shutdown routines with the right channel served, and routes
// each line a user types to the module, the editor or one of the host's own
// screens (screens/: main menu, who is online, mailbox, settings).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/accounts/account_store.h"
#include "server/channels/channel.h"
#include "server/config/config.h"
#include "server/modules/modules.h"
#include "server/runtime/runtime.h"

namespace korvane {

struct board_settings {
  unsigned text_room = default_text_room;     // host_text_room, within the setting's bounds
  std::vector<std::string> modules;           // loaded in this order
  std::filesystem::path module_directory = default_module_directory();
  std::string node_name;                      // this host's name; empty: the machine's
  bool colour_codes = true;                   // |NN in what modules show becomes colour
  std::filesystem::path share_directory = default_share_directory();  // the shipped defaults
  bool art_cp437 = false;                     // welcome.txt and goodbye.txt are CP437
  // Writes commit without waiting for the disk and are synced in groups
  // (server/storage/commit_sync.h); whoever tells a caller something is
  // stored waits for its sync. For a board that serves callers; a script
  // or a tool syncs each write as it is made.
  bool group_commit = false;
};

// What became of a claim on an account for a visit.
enum class visit_claim {
  claimed,
  on_elsewhere,  // the account is on another host of the board
  unavailable,   // the storage could not be asked
};

// The settings of korvane.toml that the board itself uses.
board_settings settings_from(const board_config& config);

class board {
 public:
  // Prepares data_dir, opens the accounts and attaches the board's runtime.
  // Throws std::runtime_error (account_error, data_file_error ...) with a
  // clear text.
  explicit board(const std::filesystem::path& data_dir);
  ~board();
  board(const board&) = delete;
  board& operator=(const board&) = delete;

  // Opens the mail file and loads the modules. Throws on a start-up error
  // (a text room outside the setting's bounds among them).
  void start(const board_settings& settings);
  // Tells every user (unless quiet: the end of a script) farewell, or that
  // the board is shutting down when it is empty, logs them off, runs the
  // shutdown routines and closes the files.
  void stop(bool quiet = false, std::string_view farewell = {});
  bool running() const { return running_; }

  // A new channel whose flushed output goes to sink. hang_up, when given, is
  // called when the user says goodbye.
  channel& open_channel(std::function<void(std::string_view)> sink,
                        std::function<void()> hang_up = {});
  // Logs the user off (when logged on) and forgets the channel.
  void close_channel(channel& c);
  std::vector<channel*> channels_online() const;
  // True when a channel of this board is logged on with the account of this
  // user id (ignoring case). A lookup, not a look at every channel.
  bool account_online(std::string_view user_id) const;
  // Channels open, logged on or not (a caller at the logon prompt holds one).
  size_t channel_count() const;
  // Users logged on at this host: the count, and a page of them in order of
  // user id ignoring case (ties by channel number): up to limit channels
  // after the place listing stands at, whose user ids begin with its search.
  // The order is kept as users come and go, so a page costs its own rows
  // whatever the size of the board.
  size_t online_count() const { return online_order_.size(); }
  std::vector<channel*> online_page(const online_listing& listing, size_t limit) const;

  // Takes the account for a visit on channel c, across every host that
  // shares the board. The caller checks this host's own channels first.
  visit_claim claim_visit(channel& c, const account& a);
  // Takes the account's settings (ANSI, charset, paging), shows greeting,
  // runs every module's logon routine for the account, then shows the main
  // menu. Claims the account first unless claim_visit did; false (and
  // nothing done) when that claim fails.
  bool log_on(channel& c, const account& a, std::string_view greeting = {});
  // Runs every module's logoff routine, once per visit, then stores the date
  // the visit began as the account's last-use date and frees the account. A
  // user in the editor loses the unsaved text; nothing half-done is stored.
  // What the pager holds goes out, and the logoff output is not paged.
  void log_off(channel& c);
  // One line typed on a logged-on channel, cut to its input limit, routed to
  // where the user is (module, editor, main menu, mailbox, settings; see
  // screens/screen_routine.cc).
  void take_line(channel& c, std::string_view line);
  // Brings the user into module module_index with substate 0 and line as the
  // line (its first command character is the selection and is dropped).
  void enter_module(channel& c, size_t module_index, std::string_view line);
  // A line for the module c's user is in: its input routine runs; when it
  // lets the user go, the main menu follows.
  void module_line(channel& c, std::string_view line);
  // A line for the editor c's user is in; once the text is done, the
  // module's done-callback runs.
  void editor_line(channel& c, std::string_view line);
  // Every module's midnight routine, with the host's own work area.
  void midnight();
  // Logs off at once, with the logoff routines and a word why, every user on
  // whose account was locked or removed since the last look, by this process
  // or another on the same store (account_changes_counter tells). Reads one
  // counter when nothing changed, so it may run every second.
  void apply_account_changes();
  // Logs off at once, the same way, every user whose account another host
  // of the board took while this one had lost its link to the storage (and
  // with it the account's hold). Asks the storage nothing.
  void apply_lost_visits();
  // Whether this host is to run today's midnight routines: the first host of
  // the board to ask on a day. False too when the storage cannot be asked.
  bool claim_midnight();
  // Sends text to every logged-on user at once.
  void announce(std::string_view text);

  account_store& accounts() { return *rt_.accounts(); }
  const std::filesystem::path& data_dir() const { return rt_.data_dir(); }
  host_clock& clock() { return rt_.clock(); }
  // The host's state, for the script runner and the tools around the board.
  runtime& host() { return rt_; }
  const runtime& host() const { return rt_; }
  // Who is on the other hosts of the board; null before start and after stop.
  board_presence* presence() const { return presence_.get(); }
  // This host's name among the board's hosts.
  const std::string& node_name() const { return node_name_; }
  // Whether the sysop's screens (welcome.txt, goodbye.txt) are CP437;
  // changed at SIGHUP with the other settings read then.
  bool art_cp437() const { return art_cp437_; }
  void set_art_cp437(bool cp437) { art_cp437_ = cp437; }

 private:
  // Logs c's user off (the logoff routines run), then says why and hangs up.
  void send_off(channel& c, std::string_view why);
  void module_input(channel& c);
  void after_module_call(channel& c);
  // After the logon or logoff routines: when a storage failure was met
  // since the count failures_before (each was logged where it happened),
  // the user is told in plain words what it may cost.
  void tell_if_not_stored(channel& c, uint64_t failures_before);
  // Tells the other hosts where c's user is now, when it changed.
  void note_where(channel& c);

  runtime rt_;
  bool running_ = false;
  uint32_t account_changes_seen_ = 0;
  std::unique_ptr<board_presence> presence_;  // from start to stop
  std::string node_name_;
  bool art_cp437_ = false;
  std::map<int, std::string> claimed_;  // channel -> user id whose account it holds
  std::unordered_map<std::string, unsigned> online_ids_;  // user id in lower case -> channels logged on with it
  std::map<std::pair<std::string, int>, channel*> online_order_;  // (user id in lower case, channel) -> channel
  std::map<int, std::string> shown_where_;  // channel -> where the other hosts last heard
};

// The host's own screens (screens/) sit above the board: they use it, and
// the board and the logon dialogue reach them only through this table,
// which screens/screen_routine.cc fills in as the host's library loads.
struct board_screen_table {
  void (*show_main_menu)(board& b, channel& c) = nullptr;
  // Hands a logged-on user's line to the screen the user is in.
  void (*route_line)(board& b, channel& c, std::string_view line) = nullptr;
  std::string (*where_is)(const board& b, const channel& c) = nullptr;
  void (*show_settings)(board& b, channel& c) = nullptr;
};
board_screen_table& board_screens();

}  // namespace korvane
