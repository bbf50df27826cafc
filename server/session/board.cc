// The board's flow around the modules: logon and logoff, the lines routed to
// modules and the editor, the account changes and lost visits that send a
// user off, the midnight and shutdown routines. The host's own screens are in
// screens/. Every module routine runs to completion on this one thread, with
// the channel it serves made current first.
#include "server/session/board.h"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

#include "server/config/config.h"
#include "server/config/paths.h"
#include "server/dates/dates.h"
#include "server/editor/line_editor.h"
#include "server/host_api/host_api.h"
#include "server/mail/mail.h"
#include "server/session/data_directory.h"
#include "server/storage/commit_sync.h"
#include "server/text/text.h"
#include "server/text/utf8.h"

namespace korvane {
// Carries visits through the board: a claim on the account, the modules' logon routines, lines
// sent on to a module or the editor, then the logoff routines and the release of the claim. The
// board must be started before modules and presence exist, and stop takes them down again. The two
// online indexes, the claims and the last place shown to other hosts are kept per visit, so log_on
// and log_off have to change them in step. Around each call into a module the code first sets who
// is served and afterwards ends the reads.
board_settings settings_from(const board_config& config) {
  board_settings settings;
  settings.text_room = config.text_room;
  settings.modules = config.modules;
  settings.module_directory = module_directory_of(config);
  settings.node_name = node_name_of(config);
  settings.colour_codes = config.colour_codes;
  settings.share_directory = share_directory_of(config);
  settings.art_cp437 = config.art_cp437;
  return settings;
}

// The defaults are copied in before the storage is opened, and the runtime is attached last, once
// its storage is open.
board::board(const std::filesystem::path& data_dir) : rt_(data_dir) {
  fill_data_directory(data_dir, share_directory_of(load_config(data_dir)));
  rt_.open_storage();
  attach_runtime(rt_);
}

// Stopping comes first because the logoff and shutdown routines still need the attached runtime.
// After an explicit stop the call returns at once.
board::~board() {
  stop();
  detach_runtime(rt_);
}

// The text room is checked before anything is changed, so a bad setting throws with the board
// untouched.
void board::start(const board_settings& settings) {
  check_text_room(settings.text_room);
  if (settings.group_commit) rt_.defer_syncs();
  rt_.set_text_room(settings.text_room);
  rt_.colour_codes = settings.colour_codes;
  rt_.shipped_dir = settings.share_directory;
  art_cp437_ = settings.art_cp437;
  rt_.open_mail_file();
  node_name_ = settings.node_name.empty() ? node_name_of(board_config{}) : settings.node_name;
  presence_ = rt_.storage()->open_presence(node_name_);
  for (const auto& name : settings.modules) load_module(rt_, name, settings.module_directory);
  // Taken as the starting point, so account changes made before the start do not set off a look at
  // the channels.
  account_changes_seen_ = accounts().counter_value(account_changes_counter);
  running_ = true;
}

void board::apply_account_changes() {
  uint32_t changes = accounts().counter_value(account_changes_counter);
  if (changes == account_changes_seen_) return;
  // Noted before the accounts are looked up: a change that lands during the walk moves the counter
  // past this value and is picked up by the next call.
  account_changes_seen_ = changes;
  for (channel* c : channels_online()) {
    std::optional<account> a = accounts().find(c->account.user_id);
    if (a && !a->locked) continue;
    spdlog::info("{} logged off: the account was {}", c->account.user_id, a ? "locked" : "deleted");
    send_off(*c, a ? "\nThe sysop has locked your account. Goodbye.\n" : "\nThe sysop has deleted your account. Goodbye.\n");
  }
}

void board::send_off(channel& c, std::string_view why) {
  // The logoff notices first, as at a goodbye; then why.
  log_off(c);
  c.say(why);
  c.flush();
  // A channel may have been opened without a hang_up, and calling an empty std::function throws.
  if (c.hang_up) c.hang_up();
}

void board::apply_lost_visits() {
  if (!presence_) return;
  for (const std::string& user_id : presence_->lost_visits()) {
    for (channel* c : channels_online()) {
      if (!equal_ignoring_case(c->account.user_id, user_id)) continue;
      spdlog::info("{} logged off: the account was logged on at another host meanwhile", c->account.user_id);
      send_off(*c, "\nWhile this host could not reach the board's database, your account was logged on at another "
                   "host. Goodbye.\n");
    }
  }
}

void board::stop(bool quiet, std::string_view farewell) {
  if (!running_) return;
  if (!quiet) announce(farewell.empty() ? "\nThe board is shutting down now. Goodbye!\n" : farewell);
  // Everyone is logged off while the modules are still loaded and presence is still open, since
  // log_off uses both. Channels that never logged on pass through unchanged.
  for (const auto& [number, c] : rt_.channels()) log_off(*c);
  for (auto& m : rt_.modules()) {
    serve_system(rt_);
    if (m.descriptor->shutdown_slot) m.descriptor->shutdown_slot();
    rt_.end_reads();
  }
  rt_.modules().clear();
  rt_.close_mail_file();
  serve_system(rt_);
  rt_.clear_data_file_selection();
  rt_.selected_message_file = nullptr;
  // Dropped only after the logoffs above have released their claims through it.
  presence_.reset();
  // What the last visits and the shutdown routines wrote is on the disk
  // before the board says it has stopped.
  if (rt_.commits()) rt_.commits()->wait_all();
  running_ = false;
}

channel& board::open_channel(std::function<void(std::string_view)> sink, std::function<void()> hang_up) {
  return rt_.open_channel(std::move(sink), std::move(hang_up));
}

void board::close_channel(channel& c) {
  log_off(c);
  // A visit claimed and never begun goes too: the number serves the next
  // caller.
  if (auto claim = claimed_.find(c.number); claim != claimed_.end()) {
    if (presence_) presence_->release(claim->second);
    claimed_.erase(claim);
  }
  // The runtime must not go on serving a channel that is about to be forgotten.
  if (rt_.serving == &c) serve_system(rt_);
  rt_.close_channel(c);
}

size_t board::channel_count() const { return rt_.channels().size(); }

// The vector is a snapshot, so a caller can log users off while walking it. The pointers stay the
// runtime's and hold only while their channels are open.
std::vector<channel*> board::channels_online() const {
  std::vector<channel*> out;
  for (const auto& [number, c] : rt_.channels())
    if (c->logged_on) out.push_back(c.get());
  return out;
}

// Keys are in lower case and compared byte by byte, so the place and the search must be in lower
// case too. With ann, anna and bob online, search "an", limit 1 and a place at ann, the page holds
// anna; the page after that starts at bob and is empty.
std::vector<channel*> board::online_page(const online_listing& listing, size_t limit) const {
  std::vector<channel*> page;
  // The first name after the place, and no earlier than the first that can
  // begin with the search.
  auto it = online_order_.upper_bound({listing.after_key, listing.after_channel});
  // A place before the search would start among names that cannot match and end the page at once.
  // The smallest int as channel number keeps the lowest channel of the first matching name in.
  if (!listing.search.empty() && it != online_order_.end() && it->first.first < listing.search)
    it = online_order_.lower_bound({listing.search, std::numeric_limits<int>::min()});
  for (; it != online_order_.end() && page.size() < limit; ++it) {
    // Names with the same beginning stand together in the order, so the first that differs ends
    // the page.
    if (!it->first.first.starts_with(listing.search)) break;
    page.push_back(it->second);
  }
  return page;
}

bool board::account_online(std::string_view user_id) const {
  return online_ids_.count(ascii_lower(user_id)) > 0;
}

visit_claim board::claim_visit(channel& c, const account& a) {
  // A second call for a channel is answered without asking presence again, which lets log_on
  // follow an earlier claim_visit. Only the channel number is looked up, so both calls must mean
  // the same account.
  if (claimed_.count(c.number)) return visit_claim::claimed;
  if (presence_) {
    try {
      if (!presence_->claim(a.user_id, c.door, "the main menu", rt_.clock().now_packed()))
        return visit_claim::on_elsewhere;
    } catch (const std::exception& e) {
      spdlog::error("{}: cannot tell whether the account is on another host: {}", a.user_id, e.what());
      return visit_claim::unavailable;
    }
  }
  claimed_[c.number] = a.user_id;
  return visit_claim::claimed;
}

// The claim comes before any field is set, so a refusal leaves the channel as it was. The account
// record is filled in before the indexes, which take their keys from it.
bool board::log_on(channel& c, const account& a, std::string_view greeting) {
  if (claim_visit(c, a) != visit_claim::claimed) return false;
  fill_account_record(a, c.account);
  c.caller_charset = a.caller_charset;
  c.paging_wanted = a.paging;
  c.set_paging(a.paging);
  c.keys = a.keys;
  c.display_name = a.user_id;
  c.user = user_record{};
  // Kept for log_off, which stores this date and not the current one: a visit from 23:50 to 00:10
  // counts for the day it began.
  c.visit_date = rt_.clock().today_packed();
  c.logged_on = true;
  ++online_ids_[ascii_lower(c.account.user_id)];
  online_order_.emplace(std::pair(ascii_lower(c.account.user_id), c.number), &c);
  c.place = channel_place::main_menu;
  c.input_limit = default_input_limit;
  c.logon_time = rt_.clock().now_packed();
  spdlog::info("{} logged on (channel {})", a.user_id, c.number);
  // Read before the logon routines, so the comparison after them shows whether storage failed
  // meanwhile.
  const uint64_t failures = rt_.storage_failures();
  c.say(greeting);
  c.flush();
  for (auto& m : rt_.modules()) {
    if (!m.descriptor->logon_slot) continue;
    serve_channel(rt_, c);
    m.descriptor->logon_slot();
    rt_.end_reads();
    c.flush();
  }
  tell_if_not_stored(c, failures);
  board_screens().show_main_menu(*this, c);
  // The claim already gave presence this text, so note_where sends something only if the user is
  // elsewhere by now.
  shown_where_[c.number] = "the main menu";
  note_where(c);
  return true;
}

void board::log_off(channel& c) {
  if (!c.logged_on) return;
  // Cleared before any routine runs, so a further call returns at the top and the logoff routines
  // run once per visit.
  c.logged_on = false;
  // The user is leaving: no More prompt would be answered.
  c.set_paging(false);
  // An account on two channels counts 2 and stays listed after the first leaves. At 0 the entry
  // must go, because account_online only asks whether one exists.
  if (auto id = online_ids_.find(ascii_lower(c.account.user_id)); id != online_ids_.end() && --id->second == 0)
    online_ids_.erase(id);
  online_order_.erase({ascii_lower(c.account.user_id), c.number});
  if (c.editor) {
    c.editor->abandon();
    c.editor.reset();
  }
  const uint64_t failures = rt_.storage_failures();
  for (auto& m : rt_.modules()) {
    if (!m.descriptor->logoff_slot) continue;
    serve_channel(rt_, c);
    m.descriptor->logoff_slot();
    rt_.end_reads();
    c.flush();
  }
  serve_system(rt_);
  try {
    // A failure here is logged and counted but does not stop the logoff, and the count makes
    // tell_if_not_stored warn the user.
    accounts().set_last_use_date(c.account.user_id, c.visit_date);
  } catch (const std::exception& e) {
    spdlog::error("{}: last-use date not stored: {}", c.account.user_id, e.what());
    rt_.count_storage_failure();
  }
  tell_if_not_stored(c, failures);
  c.place = channel_place::logon;
  // Released after the logoff routines and the last-use date, so another host cannot take the
  // account while this visit is still writing.
  if (auto claim = claimed_.find(c.number); claim != claimed_.end()) {
    if (presence_) presence_->release(claim->second);
    claimed_.erase(claim);
  }
  shown_where_.erase(c.number);
  spdlog::info("{} logged off (channel {})", c.account.user_id, c.number);
}

void board::tell_if_not_stored(channel& c, uint64_t failures_before) {
  if (rt_.storage_failures() <= failures_before) return;
  c.say("\nThe board could not store part of this visit just now; a notice may be shown to you again, "
         "or come only at your next visit.\n");
  c.flush();
}

void board::take_line(channel& c, std::string_view line) {
  if (!c.logged_on) return;
  c.row_ended();
  // A copy cut to the limit in force now; the routine that gets the line may set a new limit for
  // the next one.
  std::string cut(utf8_cut(line, c.input_limit));
  board_screens().route_line(*this, c, cut);
  c.flush();
  note_where(c);
}

void board::enter_module(channel& c, size_t module_index, std::string_view line) {
  auto& table = rt_.modules();
  if (module_index >= table.size()) return;
  c.module_index = static_cast<int>(module_index);
  c.place = channel_place::module;
  // Holds the module's number, which after_module_call later compares to decide whether the user
  // stays in the module.
  c.user.user_state = static_cast<uint16_t>(table[module_index].number);
  c.user.user_substate = 0;
  std::string cut(utf8_cut(line, c.input_limit));
  c.scanner.load_line(cut);
  module_input(c);
  c.flush();
  note_where(c);
}

void board::note_where(channel& c) {
  if (!presence_ || !presence_->shared() || !c.logged_on) return;
  std::string where = board_screens().where_is(*this, c);
  // A channel without an entry gets an empty one here, so its first place counts as a change.
  std::string& shown = shown_where_[c.number];
  if (where == shown) return;
  shown = where;
  presence_->moved(c.account.user_id, where);
}

void board::module_line(channel& c, std::string_view line) {
  c.scanner.load_line(line);
  module_input(c);
}

void board::module_input(channel& c) {
  auto& m = rt_.modules()[static_cast<size_t>(c.module_index)];
  serve_channel(rt_, c);
  // Zero lets the user go to the main menu, and a module without an input routine counts as zero.
  int16_t stay = m.descriptor->input_slot ? m.descriptor->input_slot() : 0;
  rt_.end_reads();
  c.flush();
  // The routine opened the editor, so its answer is ignored; editor_line carries on from there.
  if (c.place == channel_place::editor) return;
  if (!stay) board_screens().show_main_menu(*this, c);
}

void board::editor_line(channel& c, std::string_view line) {
  int16_t status = 0;
  if (!c.editor->take_line(line, status)) return;
  // Taken out of the channel before the callback, which may open a new editor there, yet kept
  // alive until this function returns. Setting the place back to module first means that a place
  // of editor afterwards can only come from the callback.
  auto editor = std::move(c.editor);
  c.place = channel_place::module;
  serve_channel(rt_, c);
  editor->done()(status);
  rt_.end_reads();
  c.flush();
  after_module_call(c);
}

void board::after_module_call(channel& c) {
  // A done-callback brings the user back by setting user_state to its
  // module's number; anything else leaves the module.
  auto& table = rt_.modules();
  if (c.place == channel_place::editor) return;
  if (c.module_index >= 0 && static_cast<size_t>(c.module_index) < table.size() &&
      c.user.user_state == static_cast<uint16_t>(table[static_cast<size_t>(c.module_index)].number)) {
    c.place = channel_place::module;
  } else {
    board_screens().show_main_menu(*this, c);
  }
}

// An error counts as no, so a host that cannot ask skips the routines instead of risking a second
// run of them.
bool board::claim_midnight() {
  if (!presence_) return false;
  try {
    return presence_->claim_midnight(rt_.clock().today_packed());
  } catch (const std::exception& e) {
    spdlog::error("midnight: cannot tell whether another host ran it: {}", e.what());
    return false;
  }
}

void board::midnight() {
  for (auto& m : rt_.modules()) {
    if (!m.descriptor->midnight_slot) continue;
    // Set again for each routine, so it starts in the host's work area whatever the one before it
    // served.
    serve_system(rt_);
    m.descriptor->midnight_slot();
    rt_.end_reads();
  }
  serve_system(rt_);
}

void board::announce(std::string_view text) {
  for (const auto& [number, c] : rt_.channels()) {
    if (!c->logged_on) continue;
    c->say(text);
    c->flush();
  }
}

board_screen_table& board_screens() {
  // Built on the first call, so the screens can fill it in while the library loads, whatever the
  // order of static initialisation.
  static board_screen_table table;
  return table;
}

}  // namespace korvane
