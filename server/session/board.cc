// The board's flow around the modules: logon and logoff, the main menu, the
// mailbox, who is online and the user's settings; lines routed to modules and
// the editor. Every module routine runs to completion on this one thread,
// with the channel it serves made current first.
#include "server/session/board.h"

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "server/config/config.h"
#include "server/dates/dates.h"
#include "server/editor/line_editor.h"
#include "server/host_api/host_api.h"
#include "server/mail/mail.h"
#include "server/text/text.h"
#include "server/text/utf8.h"

namespace korvane {
namespace {

// Letters of the main menu the host keeps for itself.
constexpr std::string_view host_letters = "GHMSW";

// The first character of what was typed, a letter in upper case; "" when
// only blanks were.
std::string first_choice(std::string_view line) {
  // A blank line comes back as the empty string, which callers take as no choice made.
  std::string t = trim_blanks(line);
  if (t.empty()) return t;
  std::string choice(utf8_first_characters(t, 1));
  // A choice of one byte is put in upper case; a longer one is a character outside ASCII and stays
  // as typed. The cast to unsigned char is needed because toupper is undefined for negative
  // values.
  if (choice.size() == 1) choice[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(choice[0])));
  return choice;
}

// Reduces the choice to one char for the switches below: '\0' for a blank line and '\x80' for a
// character of several bytes. No menu has '\x80' as a letter, so such input ends in the default
// branch, and first_choice can still show it whole.
char first_letter(std::string_view line) {
  std::string choice = first_choice(line);
  return choice.size() == 1 ? choice[0] : (choice.empty() ? '\0' : '\x80');
}

// The main menu's colours on an ANSI terminal (a plain one gets them removed).
constexpr std::string_view heading_colour = "\x1b[1;36m", letter_colour = "\x1b[1;33m", plain = "\x1b[0m";

std::string menu_line(char letter, std::string_view what) {
  std::string line = "  ";
  line += letter_colour;
  line += letter;
  line += plain;
  line += "  ";
  line += what;
  line += "\n";
  return line;
}

}  // namespace

// Takes over what start() needs from the configuration; module_directory is not set here and keeps
// its default.
board_settings settings_from(const board_config& config) {
  board_settings settings;
  settings.text_room = config.text_room;
  settings.modules = config.modules;
  settings.node_name = node_name_of(config);
  return settings;
}

// Adds what is missing and leaves existing files alone, so it can run at each construction of a
// board without overwriting what the sysop changed.
void fill_data_directory(const std::filesystem::path& data_dir, const std::filesystem::path& share_dir) {
  namespace fs = std::filesystem;
  // The owner-only mode is set just when the directory is made here; one that was there before
  // keeps its modes.
  if (!fs::exists(data_dir)) {
    fs::create_directories(data_dir);
    fs::permissions(data_dir, fs::perms::owner_all, fs::perm_options::replace);
  }
  std::error_code error;
  // With an error code given, a share directory that cannot be opened yields an empty loop instead
  // of an exception; the check after the loop then reports it with the path.
  for (const auto& entry : fs::directory_iterator(share_dir, error)) {
    if (!entry.is_regular_file()) continue;
    auto target = data_dir / entry.path().filename();
    if (fs::exists(target)) continue;
    fs::copy_file(entry.path(), target);
    // copy_file gives the copy the shipped file's modes.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  }
  if (error) throw std::runtime_error(share_dir.string() + ": cannot read the shipped defaults: " + error.message());
  if (!fs::exists(data_dir / "email")) {
    fs::create_directories(data_dir / "email");
    fs::permissions(data_dir / "email", fs::perms::owner_all, fs::perm_options::replace);
  }
  write_default_config(data_dir);
}

// The order matters: the data directory has to be filled before the storage in it is opened, and
// the runtime is attached once its storage is there.
board::board(const std::filesystem::path& data_dir) : rt_(data_dir) {
  fill_data_directory(data_dir);
  rt_.open_storage();
  attach_runtime(rt_);
}

// stop() runs the modules' logoff and shutdown routines, so the runtime must still be attached
// then. After an earlier stop() that call returns at once.
board::~board() {
  stop();
  detach_runtime(rt_);
}

// Checks the text room before anything is opened, then the mail file and the presence, and loads
// the modules last, so they come up with the board's own files in place.
void board::start(const board_settings& settings) {
  check_text_room(settings.text_room);
  rt_.set_text_room(settings.text_room);
  rt_.open_mail_file();
  node_name_ = settings.node_name.empty() ? node_name_of(board_config{}) : settings.node_name;
  presence_ = rt_.storage()->open_presence(node_name_);
  for (const auto& name : settings.modules) load_module(rt_, name, settings.module_directory);
  // The counter's present value is the starting point: changes made before the start are not taken
  // for news by apply_account_changes().
  account_changes_seen_ = accounts().counter_value(account_changes_counter);
  running_ = true;
}

// Compares one counter with the value last seen, so a call with nothing changed costs a single
// read. Only when it differs are the accounts of the users online looked up again, and those
// locked or deleted are sent off.
void board::apply_account_changes() {
  uint32_t changes = accounts().counter_value(account_changes_counter);
  if (changes == account_changes_seen_) return;
  account_changes_seen_ = changes;
  // channels_online() returns a list of its own, so logging users off inside the loop does not
  // disturb the iteration.
  for (channel* c : channels_online()) {
    std::optional<account> a = accounts().find(c->account.user_id);
    if (a && !a->locked) continue;
    spdlog::info("{} logged off: the account was {}", c->account.user_id, a ? "locked" : "deleted");
    send_off(*c, a ? "\nThe sysop has locked your account. Goodbye.\n" : "\nThe sysop has deleted your account. Goodbye.\n");
  }
}

// Ends a visit from the board's side. The channel itself stays open here; hang_up may be empty,
// when there is no line to drop.
void board::send_off(channel& c, std::string_view why) {
  // The logoff notices first, as at a goodbye; then why.
  log_off(c);
  c.emit(why);
  c.flush();
  if (c.hang_up) c.hang_up();
}

// Sends off the users whose visit this host lost to another one. Ids are compared without regard
// to case, and every channel logged on under the id is ended, not just the first.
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

// Takes the board down in the reverse sense of start(): users off first, then the modules'
// shutdown routines, then the files. A second call does nothing, because running_ is false by
// then.
void board::stop(bool quiet) {
  if (!running_) return;
  if (!quiet) announce("\nThe board is shutting down now. Goodbye!\n");
  // log_off() passes over channels with nobody logged on. It needs the modules for their logoff
  // routines and presence_ to release the claims, so both are dropped further down.
  for (const auto& [number, c] : rt_.channels()) log_off(*c);
  for (auto& m : rt_.modules()) {
    serve_system(rt_);
    if (m.descriptor->shutdown_slot) m.descriptor->shutdown_slot();
    rt_.end_reads();
  }
  // The table is emptied after the last shutdown routine has returned, so no module is gone while
  // another is still shutting down.
  rt_.modules().clear();
  rt_.close_mail_file();
  serve_system(rt_);
  // The selections refer to files of the visit just ended; they are cleared so that nothing points
  // at them after the stop.
  rt_.clear_data_file_selection();
  rt_.selected_message_file = nullptr;
  presence_.reset();
  running_ = false;
}

channel& board::open_channel(std::function<void(std::string_view)> sink, std::function<void()> hang_up) {
  return rt_.open_channel(std::move(sink), std::move(hang_up));
}

// Logs the user off first, while the channel can still take the modules' last output.
void board::close_channel(channel& c) {
  log_off(c);
  // log_off() returns early for a channel that never got past the logon, so the channel may still
  // be the current one here. Without this the runtime would go on naming a closed channel.
  if (rt_.serving == &c) serve_system(rt_);
  rt_.close_channel(c);
}

size_t board::channel_count() const { return rt_.channels().size(); }

// The result is a snapshot: a user logged off afterwards is still in it, but the map of channels
// can change without breaking a caller's loop.
std::vector<channel*> board::channels_online() const {
  std::vector<channel*> out;
  for (const auto& [number, c] : rt_.channels())
    if (c->logged_on) out.push_back(c.get());
  return out;
}

// online_ids_ counts visits under the id in lower case, so Ann and ann are the same user here.
bool board::account_online(std::string_view user_id) const {
  return online_ids_.count(ascii_lower(user_id)) > 0;
}

// Reserves the account for this channel among the hosts. A channel that holds a claim gets the
// same answer again without another request, so log_on() may follow an earlier claim.
visit_claim board::claim_visit(channel& c, const account& a) {
  if (claimed_.count(c.number)) return visit_claim::claimed;
  if (presence_) {
    try {
      if (!presence_->claim(a.user_id, c.door, "the main menu", rt_.clock().now_packed()))
        return visit_claim::on_elsewhere;
    } catch (const std::exception& e) {
      spdlog::error("{}: cannot tell whether the account is on another host: {}", a.user_id, e.what());
      // When the presence cannot be asked the answer is a refusal of its own kind, not a guess
      // that the account is free.
      return visit_claim::unavailable;
    }
  }
  // Noted also when there is no presence; log_off() finds the id to release here.
  claimed_[c.number] = a.user_id;
  return visit_claim::claimed;
}

// Returns false with the channel untouched when the visit cannot be claimed. Otherwise it sets up
// the channel from the account, runs the logon routines in table order and ends at the main menu.
bool board::log_on(channel& c, const account& a, std::string_view greeting) {
  if (claim_visit(c, a) != visit_claim::claimed) return false;
  fill_account_record(a, c.account);
  c.caller_charset = a.caller_charset;
  c.paging_wanted = a.paging;
  c.set_paging(a.paging);
  c.keys = a.keys;
  c.display_name = a.user_id;
  // A fresh record, so that no module state of an earlier visit on this channel carries over.
  c.user = user_record{};
  // Fixed at logon: log_off() stores this day as the last use, even when the visit runs past
  // midnight.
  c.visit_date = rt_.clock().today_packed();
  c.logged_on = true;
  ++online_ids_[ascii_lower(c.account.user_id)];
  c.place = channel_place::main_menu;
  c.input_limit = default_input_limit;
  c.logon_time = rt_.clock().now_packed();
  spdlog::info("{} logged on (channel {})", a.user_id, c.number);
  // The count before the routines run; tell_if_not_stored() compares against it afterwards.
  const uint64_t failures = rt_.storage_failures();
  c.emit(greeting);
  c.flush();
  for (auto& m : rt_.modules()) {
    if (!m.descriptor->logon_slot) continue;
    serve_channel(rt_, c);
    m.descriptor->logon_slot();
    rt_.end_reads();
    c.flush();
  }
  tell_if_not_stored(c, failures);
  show_main_menu(c);
  // The same words claim_visit() gave the presence, so note_where() finds no change and sends
  // nothing for a user who has just arrived.
  shown_where_[c.number] = "the main menu";
  note_where(c);
  return true;
}

// Ends the visit but not the connection. Clearing logged_on first makes a repeated call harmless
// and takes the user out of channels_online() before the logoff routines run. The account and the
// display name stay in the channel, and the goodbye still uses them.
void board::log_off(channel& c) {
  if (!c.logged_on) return;
  c.logged_on = false;
  // The user is leaving: no More prompt would be answered.
  c.set_paging(false);
  // The entry goes when its count reaches zero. With two visits under one id the first logoff
  // leaves 1, and account_online() still says yes.
  if (auto id = online_ids_.find(ascii_lower(c.account.user_id)); id != online_ids_.end() && --id->second == 0)
    online_ids_.erase(id);
  // An unfinished text is given up before the logoff routines run, so they do not meet an open
  // editor.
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
  // A failure here is logged and counted, not passed on: the claim below still has to be released,
  // or the account would stay taken for the other hosts.
  try {
    accounts().set_last_use_date(c.account.user_id, c.visit_date);
  } catch (const std::exception& e) {
    spdlog::error("{}: last-use date not stored: {}", c.account.user_id, e.what());
    rt_.count_storage_failure();
  }
  tell_if_not_stored(c, failures);
  c.place = channel_place::logon;
  // The id comes from the claim itself, so what is released is exactly what was claimed.
  if (auto claim = claimed_.find(c.number); claim != claimed_.end()) {
    if (presence_) presence_->release(claim->second);
    claimed_.erase(claim);
  }
  shown_where_.erase(c.number);
  spdlog::info("{} logged off (channel {})", c.account.user_id, c.number);
}

// The count belongs to the whole runtime and only its growth matters: 3 before and 4 now brings
// the notice, 3 and 3 does not.
void board::tell_if_not_stored(channel& c, uint64_t failures_before) {
  if (rt_.storage_failures() <= failures_before) return;
  c.emit("\nThe board could not store part of this visit just now; a notice may be shown to you again, "
         "or come only at your next visit.\n");
  c.flush();
}

char board::module_letter(size_t index) const {
  size_t seen = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (host_letters.find(letter) != std::string_view::npos) continue;
    if (seen++ == index) return letter;
  }
  return '?';
}

// The way back to the menu from everywhere. It resets place and input limit itself, so callers
// need not undo what a module or a dialogue had set.
void board::show_main_menu(channel& c) {
  c.place = channel_place::main_menu;
  c.input_limit = default_input_limit;
  std::string menu = "\n" + std::string(heading_colour) + "Main menu" + std::string(plain) + "\n";
  auto& table = rt_.modules();
  for (size_t i = 0; i < table.size(); ++i) menu += menu_line(module_letter(i), table[i].title);
  size_t mail = mailbox_of(c.account.user_id).size();
  menu += menu_line('M', "Your mailbox (" + std::to_string(mail) + (mail == 1 ? " message)" : " messages)"));
  menu += menu_line('W', "Who is online");
  menu += menu_line('S', "Your settings");
  menu += menu_line('G', "Goodbye");
  menu += menu_line('?', "Help on these choices");
  menu += "Your choice: ";
  c.emit(menu);
  c.flush();
}

// Ends with the menu itself, so the user has the prompt again after the help.
void board::show_main_menu_help(channel& c) {
  std::string help = "\n" + std::string(heading_colour) + "The main menu, choice by choice" + std::string(plain) + "\n";
  auto& table = rt_.modules();
  for (size_t i = 0; i < table.size(); ++i)
    help += menu_line(module_letter(i), table[i].title + ": go in; its own menu follows");
  help += menu_line('M', "Your mailbox: read the mail notices filed for you, and delete it");
  help += menu_line('W', "Who is online: the users on the board now, where they are, since when");
  help += menu_line('S', "Your settings: colour, characters, paging, your age, your password");
  help += menu_line('G', "Goodbye: end your visit and hang up");
  help += menu_line('?', "This help; H shows it too");
  c.emit(help);
  show_main_menu(c);
}

// The entry for typed lines once a user is logged on; earlier ones are dropped. The line is cut to
// the limit first, then c.place decides who gets it, and the handler may change the place for the
// next line.
void board::take_line(channel& c, std::string_view line) {
  if (!c.logged_on) return;
  std::string cut(utf8_cut(line, c.input_limit));
  switch (c.place) {
    case channel_place::module: {
      c.scanner.load_line(cut);
      module_input(c);
      break;
    }
    case channel_place::editor:
      editor_line(c, cut);
      break;
    case channel_place::mailbox:
      mailbox_line(c, cut);
      break;
    case channel_place::settings:
      settings_line(c, cut);
      break;
    case channel_place::settings_age:
      age_line(c, cut);
      break;
    case channel_place::main_menu:
    case channel_place::logon:
      main_menu_line(c, cut);
      break;
  }
  c.flush();
  // Comes after the handler, when the new place is known. After a goodbye it does nothing, because
  // logged_on is already false.
  note_where(c);
}

// Puts the user into a module and hands it the line at once, so its input routine runs on the very
// line that chose it. An index outside the table is ignored.
void board::enter_module(channel& c, size_t module_index, std::string_view line) {
  auto& table = rt_.modules();
  if (module_index >= table.size()) return;
  c.module_index = static_cast<int>(module_index);
  c.place = channel_place::module;
  // after_module_call() later compares user_state with this number to tell whether the user is
  // still in the module.
  c.user.user_state = static_cast<uint16_t>(table[module_index].number);
  c.user.user_substate = 0;
  std::string cut(utf8_cut(line, c.input_limit));
  c.scanner.load_line(cut);
  module_input(c);
  c.flush();
  note_where(c);
}

// Tells the other hosts where a user is, and just when the words differ from those last sent, so a
// user typing many lines in one module causes one message.
void board::note_where(channel& c) {
  if (!presence_ || !presence_->shared() || !c.logged_on) return;
  std::string where = where_is(c);
  std::string& shown = shown_where_[c.number];
  if (where == shown) return;
  shown = where;
  presence_->moved(c.account.user_id, where);
}

// Runs the module's input routine on the line in the scanner. A result other than 0 keeps the user
// in the module; 0, or a module without the routine, leads back to the main menu.
void board::module_input(channel& c) {
  auto& m = rt_.modules()[static_cast<size_t>(c.module_index)];
  serve_channel(rt_, c);
  int16_t stay = m.descriptor->input_slot ? m.descriptor->input_slot() : 0;
  rt_.end_reads();
  c.flush();
  // The routine has opened the editor: its result no longer counts, and where the user goes is
  // settled when the text is finished.
  if (c.place == channel_place::editor) return;
  if (!stay) show_main_menu(c);
}

// The editor keeps taking lines until take_line() says the text is finished; then its
// done-callback gets the status as a module routine would, with the channel made current.
void board::editor_line(channel& c, std::string_view line) {
  int16_t status = 0;
  if (!c.editor->take_line(line, status)) return;
  // Taken out of the channel before the callback runs, so the callback can open another editor
  // there while this one stays alive until the function returns.
  auto editor = std::move(c.editor);
  // Set before the callback, so that finding the editor as the place afterwards means a new one
  // was opened.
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
  // The callback opened another editor, so the user stays in it and no menu is shown.
  if (c.place == channel_place::editor) return;
  if (c.module_index >= 0 && static_cast<size_t>(c.module_index) < table.size() &&
      c.user.user_state == static_cast<uint16_t>(table[static_cast<size_t>(c.module_index)].number)) {
    c.place = channel_place::module;
  } else {
    show_main_menu(c);
  }
}

// Modules are tried first. Their letters A to Z leave out those of the host, so none of them hides
// M, W, S, H or G.
void board::main_menu_line(channel& c, std::string_view line) {
  char choice = first_letter(line);
  auto& table = rt_.modules();
  for (size_t i = 0; i < table.size(); ++i) {
    if (choice == module_letter(i)) {
      // The line goes along whole, the menu letter included.
      enter_module(c, i, line);
      return;
    }
  }
  switch (choice) {
    case 'M':
      show_mailbox(c);
      return;
    case 'W':
      c.emit(who_is_online());
      show_main_menu(c);
      return;
    case 'S':
      show_settings(c);
      return;
    case '?':
    case 'H':
      show_main_menu_help(c);
      return;
    case 'G': {
      // The logoff notices first: the goodbye is the last thing the user sees.
      log_off(c);
      c.emit("\nGoodbye, " + c.display_name + ". Call again soon!\n");
      c.flush();
      if (c.hang_up) c.hang_up();
      return;
    }
    default:
      // An empty line just shows the menu again. The message uses first_choice() because choice
      // holds no more than '\x80' for a character of several bytes.
      if (choice != '\0') c.emit("\nThere is no choice " + first_choice(line) + " on the main menu.\n");
      show_main_menu(c);
  }
}

// The words for the list of users, here and on other hosts. The module index stays set after a
// module is left, so the place is what decides, and the index is checked against the table before
// use.
std::string board::where_is(const channel& c) const {
  auto& table = rt_.modules();
  bool in_module = c.module_index >= 0 && static_cast<size_t>(c.module_index) < table.size();
  switch (c.place) {
    case channel_place::module:
      return in_module ? table[static_cast<size_t>(c.module_index)].title : "a module";
    case channel_place::editor:
      return in_module ? "writing, " + table[static_cast<size_t>(c.module_index)].title : "writing";
    case channel_place::mailbox:
      return "the mailbox";
    case channel_place::settings:
    case channel_place::settings_age:
      return "the settings";
    case channel_place::main_menu:
    case channel_place::logon:
      break;
  }
  return "the main menu";
}

std::string board::who_is_online() const {
  // With hosts sharing the board, the host each user is on ends the row.
  bool shared = presence_ && presence_->shared();
  std::string list = "\nWho is online\n";
  char row[200];
  std::snprintf(row, sizeof row, shared ? "  %-28s  %-28s  %-6s  %-8s  %s\n" : "  %-28s  %-28s  %-6s  %s\n", "User",
                "Where", "Door", "On since", "Host");
  list += row;
  for (channel* other : channels_online()) {
    // The precisions cut long names so the columns stay in line. Without sharing, the format has
    // no place for the host, and snprintf ignores the argument left over.
    std::snprintf(row, sizeof row,
                  shared ? "  %-28.28s  %-28.28s  %-6.6s  %-8s  %s\n" : "  %-28.28s  %-28.28s  %-6.6s  %s\n",
                  other->display_name.c_str(), where_is(*other).c_str(), other->door.c_str(),
                  format_time(other->logon_time).c_str(), node_name_.c_str());
    list += row;
  }
  if (!shared) return list;
  // The users of this host are already in the list, so when the others cannot be asked the caller
  // still gets those, with a note.
  try {
    for (const visit& v : presence_->elsewhere()) {
      std::snprintf(row, sizeof row, "  %-28.28s  %-28.28s  %-6.6s  %-8s  %s\n", v.user_id.c_str(), v.where.c_str(),
                    v.door.c_str(), format_time(v.since).c_str(), v.node.c_str());
      list += row;
    }
  } catch (const std::exception& e) {
    spdlog::error("who is online on the other hosts: {}", e.what());
    list += "  (the other hosts cannot be asked just now)\n";
  }
  return list;
}

// Reads the mailbox afresh, so a list shown after a deletion no longer has the message.
void board::show_mailbox(channel& c) {
  c.place = channel_place::mailbox;
  auto mail = mailbox_of(c.account.user_id);
  std::string text = "\nYour mailbox\n";
  if (mail.empty()) {
    text += "  No mail.\n";
  } else {
    text += "     #  From                  Date      Topic\n";
    for (const auto& m : mail) {
      char row[160];
      std::snprintf(row, sizeof row, "  %4u  %-20.20s  %s  %.50s\n", m.number, m.sender.c_str(),
                    format_date(m.date).c_str(), m.topic.c_str());
      text += row;
    }
  }
  text += "Number to read, D and a number to delete, X to go back: ";
  c.emit(text);
}

// Takes a number to read, D and a number to delete, or a blank line or X to leave. With "D 12"
// remove is true and digits is "12"; "d12" gives the same. Other answers end with the list shown
// again.
void board::mailbox_line(channel& c, std::string_view line) {
  std::string answer = trim_blanks(line);
  if (answer.empty() || answer == "x" || answer == "X") {
    show_main_menu(c);
    return;
  }
  bool remove = answer[0] == 'd' || answer[0] == 'D';
  std::string digits = trim_blanks(remove ? std::string_view(answer).substr(1) : std::string_view(answer));
  uint32_t number = 0;
  // Nine digits at most: 999999999 fits in 32 bits, so stoul cannot throw and the cast loses
  // nothing.
  bool numeric = !digits.empty() && digits.size() <= 9 &&
                 std::all_of(digits.begin(), digits.end(), [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); });
  if (numeric) number = static_cast<uint32_t>(std::stoul(digits));
  auto mail = mailbox_of(c.account.user_id);
  // Searches the user's own mail, so the number of somebody else's message is answered as one that
  // does not exist.
  auto it = std::find_if(mail.begin(), mail.end(), [&](const mail_message& m) { return m.number == number; });
  // Has to be the first test: without digits number is still 0 and says nothing about a message.
  if (!numeric) {
    c.emit(remove ? "\nD and the number of the message deletes it, for example D 1.\n"
                  : "\nType the number of a message, D and its number, or X.\n");
  } else if (it == mail.end()) {
    c.emit("\nYou have no message with that number.\n");
  } else if (remove) {
    if (delete_mail(c.account.user_id, number))
      c.emit("\nMessage " + std::to_string(number) + " deleted.\n");
    else
      c.emit("\nMessage " + std::to_string(number) + " could not be deleted just now; it is still in your mailbox. "
             "Please try again later.\n");
  } else {
    std::string text = "\nMessage " + std::to_string(it->number) + "\nFrom:  " + it->sender +
                       "\nDate:  " + format_date(it->date) + " " + format_time(it->time) +
                       "\nTopic: " + it->topic + "\n";
    if (it->flags == host_mail_attachment)
      text += "Attachment: " + (it->attachment.empty() ? std::string("(reference missing)") : it->attachment) + "\n";
    text += "\n" + it->text + "\n";
    c.emit(text);
  }
  show_mailbox(c);
}

// Restores the usual input limit, which the question for the age had lowered.
void board::show_settings(channel& c) {
  c.place = channel_place::settings;
  c.input_limit = default_input_limit;
  std::string text = "\nYour settings\n  A  ANSI colour: ";
  text += c.ansi() ? "on" : "off";
  text += "\n  C  Characters of your terminal: ";
  text += charset_name(c.caller_charset);
  text += "\n  M  A More prompt after each screenful: ";
  text += c.paging_wanted ? "on" : "off";
  text += "\n  Y  Your age: " + std::to_string(c.account.age);
  text += "\n  P  Change your password\n  X  Back to the main menu\nYour choice: ";
  c.emit(text);
}

// A, C and M switch to the other value. The new value is stored first and put into the channel
// after that, so a failed store leaves the visit as it was and the screen shown next tells the
// truth.
void board::settings_line(channel& c, std::string_view line) {
  switch (first_letter(line)) {
    case 'A': {
      bool ansi = !c.ansi();
      if (store_setting(c, account_update{.ansi = ansi}, "ANSI")) {
        c.account.terminal_flags = ansi ? host_terminal_ansi : 0x00;
        c.emit(std::string("\nANSI colour is now ") + (ansi ? "on" : "off") + ".\n");
      }
      show_settings(c);
      return;
    }
    case 'C': {
      // There are two values to switch between here: UTF-8 turns to CP437, and what is not UTF-8
      // turns to UTF-8.
      charset chosen = c.caller_charset == charset::utf8 ? charset::cp437 : charset::utf8;
      if (store_setting(c, account_update{.caller_charset = chosen}, "characters")) {
        c.caller_charset = chosen;
        c.emit("\nYour terminal's characters are now " + std::string(charset_name(chosen)) + ".\n");
      }
      show_settings(c);
      return;
    }
    case 'M': {
      bool paging = !c.paging_wanted;
      if (store_setting(c, account_update{.paging = paging}, "More prompt")) {
        // paging_wanted is the user's choice, as the settings show it; set_paging() switches the
        // channel itself, which log_off() also does without touching the choice.
        c.paging_wanted = paging;
        c.set_paging(paging);
        c.emit(std::string("\nThe More prompt is now ") + (paging ? "on" : "off") + ".\n");
      }
      show_settings(c);
      return;
    }
    case 'Y':
      c.place = channel_place::settings_age;
      // Two characters are enough for 1 to 99; show_settings() sets the usual limit again.
      c.input_limit = 2;
      c.emit("\nYour age, 1 to 99 (Enter to keep " + std::to_string(c.account.age) + "): ");
      return;
    case 'P':
      // The callback may be unset. When it returns true it has taken over the dialogue, so no menu
      // is shown here.
      if (change_password && change_password(c)) return;
      c.emit("\nThe password can be changed only over a connection.\n");
      show_settings(c);
      return;
    case '\0':
    case 'X':
      show_main_menu(c);
      return;
    default:
      c.emit("\nChoose A, C, M, Y, P or X.\n");
      show_settings(c);
  }
}

// When the presence is missing or fails the answer is false, so in doubt the midnight run is left
// out rather than done a second time by another host.
bool board::claim_midnight() {
  if (!presence_) return false;
  try {
    return presence_->claim_midnight(rt_.clock().today_packed());
  } catch (const std::exception& e) {
    spdlog::error("midnight: cannot tell whether another host ran it: {}", e.what());
    return false;
  }
}

// Writes one changed field of the account. An account_error is logged and told to the user here,
// so callers just skip their own change on false; other exceptions pass through.
bool board::store_setting(channel& c, const account_update& update, std::string_view what) {
  try {
    return accounts().update(c.account.user_id, update);
  } catch (const account_error& e) {
    spdlog::error("{}: the {} setting was not stored: {}", c.account.user_id, what, e.what());
    c.emit("\nYour setting could not be stored; it is as it was. Please try again later.\n");
    return false;
  }
}

void board::age_line(channel& c, std::string_view line) {
  if (trim_blanks(line).empty()) return show_settings(c);
  int age = age_answer(line);
  // 0 stands for an answer that is no age. The place stays settings_age, so the next line is tried
  // as an age again.
  if (age == 0) {
    c.emit("Your age, as a number from 1 to 99 (Enter to keep it): ");
    return;
  }
  if (store_setting(c, account_update{.age = age}, "age")) {
    c.account.age = static_cast<uint8_t>(age);
    c.emit("Your age is now " + std::to_string(age) + ".\n");
  }
  show_settings(c);
}

// Runs the modules' midnight routines in table order with the system, not a user's channel, as the
// one being served, and leaves it that way.
void board::midnight() {
  for (auto& m : rt_.modules()) {
    if (!m.descriptor->midnight_slot) continue;
    serve_system(rt_);
    m.descriptor->midnight_slot();
    rt_.end_reads();
  }
  serve_system(rt_);
}

// Reaches logged-on users alone, and flushes at once so that the text is out before the caller
// goes on, for instance with the logoffs in stop().
void board::announce(std::string_view text) {
  for (const auto& [number, c] : rt_.channels()) {
    if (!c->logged_on) continue;
    c->emit(text);
    c->flush();
  }
}

// The user's messages, read from the mail file by its key 0. Without an open mail file, as after
// stop(), the mailbox is empty and no error is raised.
std::vector<mail_message> board::mailbox_of(std::string_view user_id) {
  std::vector<mail_message> out;
  host_data_file* mail = rt_.mail_file();
  if (!mail) return out;
  mail_reference_store* references = rt_.mail_references();
  reference_lookup lookup = [&](uint32_t number) -> std::optional<std::string> {
    try {
      return references ? references->read(number) : std::nullopt;
    } catch (const std::exception& e) {
      spdlog::error("mail {}: the attachment reference cannot be read: {}", number, e.what());
      return std::nullopt;
    }
  };
  for (const auto& record : mail->file->records_with_key(0, user_id)) out.push_back(read_mail(record, lookup));
  return out;
}

// True when at least one record was removed; false also when the mail file is not open, which
// mailbox_line() reports as a deletion to try again later.
bool board::delete_mail(std::string_view user_id, uint32_t number) {
  host_data_file* mail = rt_.mail_file();
  if (!mail) return false;
  int removed = mail->file->delete_where(0, user_id, [&](std::string_view record) {
    return mail_number_of(record) != number;
  });
  if (removed > 0 && rt_.mail_references()) {
    // The reference goes after the message. If that fails the message is gone all the same, so it
    // is logged and the deletion still counts as done.
    try {
      rt_.mail_references()->remove(number);
    } catch (const std::exception& e) {
      spdlog::error("mail {}: the attachment reference was not removed: {}", number, e.what());
    }
  }
  return removed > 0;
}

}  // namespace korvane
