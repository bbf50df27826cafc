// The caller's dialogue: one state, each reading state with the handler
// named after what it reads, and the waiting states in which lines typed are
// kept for the state after.
//
//   STATE                          WHAT HOLDS                       ECHO  LIMIT
//   asking_user_id                 no visit; a user id or NEW       on    28
//   asking_password                user_id_ is the id typed         off   128
//   checking_password              the desk checks the password,    off   kept
//                                  when the address's turn comes,
//                                  and answers a wrong one after
//                                  the address's back-off
//   asking_new_user_id             registration begins; the cursor  on    28
//                                  probe was sent to an ANSI terminal
//   asking_charset                 draft_ holds the free id         on    8
//   asking_new_password            purpose_ says what it is for:    off   128
//                                  the registration (draft_'s
//                                  charset is the caller's) or the
//                                  password change
//   checking_new_password          a worker judges password_        off   kept
//   asking_new_password_again      password_ is the first typing    off   128
//   asking_age, asking_sex,        draft_ fills in                  on    3, 1, 3
//     asking_ansi
//   storing_account                a worker hashes the password     off   kept
//   online                         the visit: lines go to the board on    the channel's
//                                  (or answer its More prompt)
//   asking_current_password        begun at the settings (P)        off   128
//   checking_current_password      a worker checks it               off   kept
//   wrong_password_delay           2 s after a wrong one            off   kept
//   storing_password               a worker hashes the new one      off   kept
//   closed                         the goodbye is said; lines are dropped and
//                                  the transport closes after its output
//
// In the waiting states (checking_*, storing_*, wrong_password_delay) the echo is off,
// since a password may be typed ahead, and the limit stays as it was; up to
// 32 lines typed are kept and read, in order, once the state after the wait
// begins. Every state before online runs against the logon time limit
// armed in start().
//
// Transitions:
//   (start) -> asking_user_id | closed (too many logging on)   [start]
//   (start) -> asking_new_user_id | asking_user_id (closed)    [start_registration]
//                     | closed (too many logging on; the board full)
//   (start) -> online | closed (already on, locked, gone, or   [start_logged_on]
//                     the board full)
//   asking_user_id -> asking_password | asking_new_user_id     [read_user_id]
//                     (empty, or NEW while registration is closed: again)
//                     | closed (NEW while the board is full)
//   asking_password -> checking_password                       [read_password]
//   checking_password -> online | asking_user_id (already on, [password_checked]
//                     locked, locked out here, or wrong) | closed (the third failure;
//                     the board full and no operator key)
//   asking_new_user_id -> asking_charset | asking_user_id (empty)
//                     | asking_new_user_id (refused)           [read_new_user_id]
//   asking_charset -> asking_new_password                      [read_charset]
//   asking_new_password -> checking_new_password
//                     | online (empty, in the change)          [read_new_password]
//   checking_new_password -> asking_new_password_again
//                     | asking_new_password (refused)          [new_password_judged]
//   asking_new_password_again -> asking_age (registration)
//                     | storing_password (change)
//                     | asking_new_password (they differ, registration)
//                     | online (they differ, change)           [read_new_password_again]
//   asking_age -> asking_sex -> asking_ansi -> storing_account [read_age, read_sex, read_ansi]
//   storing_account -> online | asking_new_user_id (taken meanwhile)
//                     | closed (not stored)                    [account_hashed]
//   online -> asking_current_password                          [begin_password_change]
//   asking_current_password -> checking_current_password | online (empty)
//                                                              [read_current_password]
//   checking_current_password -> asking_new_password | wrong_password_delay
//                                                              [current_password_checked]
//   wrong_password_delay -> online | closed (the third)        [wrong_password_delay_over]
//   storing_password -> online | closed (not hashed)           [changed_password_hashed]
//   any before online -> closed (the logon time is up)         [logon_time_up]
//   any -> closed                                              [end, hang_up]
// Back online from the password change, the user is in the board's settings.
// closed is never left.
#include "server/logging/audit_log.h"
#include "server/session/dialogue.h"
#include "server/session/sysop_screens.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <vector>

#include "server/accounts/password_rules.h"
#include "server/accounts/passwords.h"
#include "server/channels/channel.h"
#include "server/crypto/sodium.h"
#include "server/dates/dates.h"
#include "server/logging/board_metrics.h"
#include "server/text/text.h"
#include "server/text/utf8.h"

namespace korvane {
namespace {

constexpr unsigned max_failed_logons = 3;
// A wrong current password in the password change waits this long, and the
// third on one connection ends it: the dialogue is no way around the slowed
// logon for whoever sits at a logged-on terminal.
constexpr auto wrong_password_delay = std::chrono::seconds(2);
constexpr unsigned max_wrong_passwords = 3;
constexpr unsigned password_input_limit = 128;
constexpr size_t typed_ahead_max = 32;

// Where the cursor probe leaves a terminal: the cursor at the start of the
// row, one character of two bytes of UTF-8, a request for the cursor's
// position, and the row cleared again.
constexpr std::string_view cursor_probe = "\r\xC3\xA9\x1b[6n\r\x1b[K";

}  // namespace

charset terminal_charset(std::string_view terminal_type, unsigned probe_column) {
  if (probe_column == 2) return charset::utf8;
  if (probe_column == 3) return charset::cp437;
  // Terminal types that name the PC's character set, as BBS terminal
  // programs answer.
  static constexpr std::array<std::string_view, 8> pc_terminals = {"ansi",    "ansi-bbs", "pcansi", "pc-ansi",
                                                                   "scoansi", "cp437",    "ibmpc",  "ibm-pc"};
  std::string t = ascii_lower(terminal_type);
  return std::find(pc_terminals.begin(), pc_terminals.end(), t) != pc_terminals.end() ? charset::cp437
                                                                                     : charset::utf8;
}

bool terminal_takes_ansi(std::string_view terminal_type) {
  std::string t = ascii_lower(terminal_type);
  if (t.empty() || t == "dumb" || t == "unknown" || t == "network") return false;
  static constexpr std::array<std::string_view, 19> ansi_families = {
      "ansi", "xterm", "vt1", "vt2", "vt3", "vt4", "vt5", "linux", "screen", "tmux",
      "rxvt", "putty", "syncterm", "cygwin", "konsole", "gnome", "iterm", "alacritty", "kitty"};
  return std::any_of(ansi_families.begin(), ansi_families.end(),
                     [&](std::string_view f) { return t.find(f) != std::string::npos; });
}

dialogue::dialogue(logon_desk& desk, transport& t)
    : desk_(desk), transport_(t), out_(t, desk.syncs()), address_(t.peer_address()) {
  board& b = desk_.the_board();
  channel_ = &b.open_channel([this](std::string_view text) { out_.send(text); }, [this] { end(""); });
  channel_->door = std::string(t.door());
  channel_->address = address_;
  channel_->attach_door(*this, desk_.config().output_cap_bytes);
  desk_.enrol(channel_->number, *this);
  kept_channel_ = desk_.channels_counted() > desk_.config().max_channels;
}

dialogue::~dialogue() {
  close();
  if (operator_on_) --desk_.operators_on_;
  desk_.leave(channel_->number);
  channel_->sink = nullptr;
  desk_.the_board().close_channel(*channel_);
}

// The logon dialogue begins: a caller beyond max_logons_per_address is let
// go at once, any other gets the logon time limit.
bool dialogue::admitted() {
  // This caller is one of those counted.
  if (desk_.logons_from(address_) > desk_.config().max_logons_per_address) {
    desk_.note_refused_caller(address_);
    end("\nToo many callers from your address are logging on at once; please call again later.\n");
    return false;
  }
  if (connection_lines::admit(address_)) spdlog::info("connection from {} (channel {})", address_, channel_->number);
  logging_on_ = true;
  arm_answer_limit();
  arm_total_limit();
  return true;
}

void dialogue::arm_answer_limit() {
  if (auto limit = desk_.config().logon_timeout; limit.count() > 0)
    logon_limit_ = desk_.waits().after(limit, [this] { logon_time_up(false); });
}

void dialogue::arm_total_limit() {
  auto total = desk_.config().logon_total;
  if (total.count() == 0) return;
  logon_total_ = desk_.waits().after(total, [this] { logon_time_up(true); });
  constexpr auto last = std::chrono::minutes(1);
  if (total > last)
    last_minute_ = desk_.waits().after(total - last, [this] {
      say("\n[One minute is left to finish logging on.]\n");
    });
}

void dialogue::cancel_logon_limits() {
  logging_on_ = false;
  logon_limit_.cancel();
  logon_total_.cancel();
  last_minute_.cancel();
}

// Said once, as the registration begins: it is the one part of the logon
// long enough for the limits to matter.
void dialogue::tell_logon_limits() {
  if (limits_told_) return;
  limits_told_ = true;
  const auto answer = desk_.config().logon_timeout.count();
  const auto total = desk_.config().logon_total.count();
  if (answer == 0 && total == 0) return;
  std::string told = "\nYou have ";
  if (total > 0) told += std::to_string(total) + (total == 1 ? " minute" : " minutes") + " to register";
  if (total > 0 && answer > 0) told += ", and ";
  if (answer > 0) told += std::to_string(answer) + (answer == 1 ? " second" : " seconds") + " for each answer";
  say(told + ".\n");
}

std::string dialogue::banner() const { return "\nWelcome to " + desk_.config().board_name + ".\n"; }

// Before the logon the caller's charset is a guess from what the terminal
// says it is (nothing, over telnet, until the user id is typed): a terminal
// that names the PC's gets CP437 art as CP437, any other UTF-8.
void dialogue::send_welcome_screen(charset c) {
  std::string screen =
      sysop_screen_text(desk_.the_board().data_dir(), sysop_screen::welcome, desk_.config().art_cp437);
  if (screen.empty()) return;
  if (screen.back() != '\n') screen += '\n';
  const charset before = charset_;
  use_charset(c);
  send(screen);
  use_charset(before);
}

void dialogue::start() {
  if (admit()) greet();
}

bool dialogue::admit() { return admitted(); }

void dialogue::greet() {
  if (state_ == state::closed) return;
  say(banner());
  send_welcome_screen(terminal_charset(transport_.terminal_type(), 0));
  ask_user_id();
}

void dialogue::start_registration() {
  if (!admitted()) return;
  say(banner());
  send_welcome_screen(terminal_charset(transport_.terminal_type(), 0));
  if (!desk_.config().registration) {
    say("Registration is closed on this board.\n");
    return ask_user_id();
  }
  if (refused_as_full(nullptr)) return;
  ask_new_user_id();
}

bool dialogue::refused_as_full(const account* a) {
  if (!kept_channel_) return false;
  if (desk_.channels_counted() <= desk_.config().max_channels) {
    kept_channel_ = false;  // a caller left meanwhile: this one is counted
    return false;
  }
  if (a && desk_.holds_operator_key(*a)) return false;
  spdlog::info("{} from {}: the board is full, and its last channel is kept for the operator key",
               a ? a->user_id : std::string("a new user"), address_);
  end("The board is full.\nPlease call again later.\n");
  return true;
}

void dialogue::start_logged_on(const std::string& user_id) {
  if (connection_lines::admit(address_)) spdlog::info("connection from {} (channel {})", address_, channel_->number);
  say(banner());
  std::optional<account> found = desk_.the_board().accounts().find(user_id);
  send_welcome_screen(found ? found->caller_charset : terminal_charset(transport_.terminal_type(), 0));
  if (!found) return end("Your account is gone.\n");
  if (refused_as_full(&*found)) return;
  if (!may_log_on(*found)) return end("");
  spdlog::info("{} logged on from {} by {}", found->user_id, address_, transport_.door());
  go_online(*found, welcome(*found));
}

void dialogue::logon_time_up(bool whole_logon) {
  if (!connection_lines::admit(address_)) {
  } else if (whole_logon) {
    spdlog::info("{} did not log on within {} minutes (channel {})", address_, desk_.config().logon_total.count(),
                 channel_->number);
  } else {
    spdlog::info("{} gave no answer within {} seconds while logging on (channel {})", address_,
                 desk_.config().logon_timeout.count(), channel_->number);
  }
  end("\nThe time to log on is up; please call again.\n");
}

// ---- the state --------------------------------------------------------------

bool dialogue::before_logon() const {
  switch (state_) {
    case state::checking_password: return !password_on_worker_;
    case state::storing_account:
    case state::online:
    case state::asking_current_password:
    case state::checking_current_password:
    case state::wrong_password_delay:
    case state::storing_password:
    case state::closed: return false;
    case state::asking_user_id:
    case state::asking_password:
    case state::asking_new_user_id:
    case state::asking_charset:
    case state::asking_new_password:
    case state::checking_new_password:
    case state::asking_new_password_again:
    case state::asking_age:
    case state::asking_sex:
    case state::asking_ansi: return true;
  }
  return false;
}

void dialogue::take_line(std::string_view line) {
  held_output::turn turn(out_);
  if (logging_on_ && state_ != state::closed) arm_answer_limit();
  // The transport cuts lines to the limit; this holds the limit whatever a
  // transport does.
  dispatch(utf8_cut(line, input_limit_));
}

template <typename Call>
void dialogue::board_turn(Call call) {
  call();
  if (state_ == state::closed) return;
  channel_->turn_over();
  sync_terminal();
}

dialogue::key_taken dialogue::take_key(std::string_view key) {
  held_output::turn turn(out_);
  if (state_ != state::online || !channel_->at_more()) return key_taken::no_more_prompt;
  return channel_->take_key(key) ? key_taken::answered_more : key_taken::no_use_at_more;
}

void dialogue::cursor_position(unsigned, unsigned column) {
  if (probe_sent_ && probe_column_ == 0) probe_column_ = column;
}

void dialogue::dispatch(std::string_view line) {
  // The caller's Enter ended the row the prompt was on.
  channel_->row_ended();
  try {
    route(line);
  } catch (const account_error& e) {
    accounts_unreachable(e);
  }
}

void dialogue::accounts_unreachable(const std::exception& e) {
  spdlog::error("the accounts cannot be reached: {}", e.what());
  constexpr std::string_view sorry = "The board cannot reach its accounts just now; please try again in a minute.\n";
  if (channel_ && channel_->logged_on) return back_to_settings(sorry);
  say(sorry);
  ask_user_id();
}

void dialogue::route(std::string_view line) {
  switch (state_) {
    case state::online:
      // A door that sends whole lines answers the More prompt with them.
      if (channel_->at_more()) return channel_->take_line_at_more(line);
      channel_->line_typed();
      board_turn([&] { desk_.the_board().take_line(*channel_, line); });
      return;
    case state::asking_user_id: return read_user_id(line);
    case state::asking_password: return read_password(line);
    case state::asking_new_user_id: return read_new_user_id(line);
    case state::asking_charset: return read_charset(line);
    case state::asking_new_password: return read_new_password(line);
    case state::asking_new_password_again: return read_new_password_again(line);
    case state::asking_age: return read_age(line);
    case state::asking_sex: return read_sex(line);
    case state::asking_ansi: return read_ansi(line);
    case state::asking_current_password: return read_current_password(line);
    case state::checking_password:
    case state::checking_new_password:
    case state::storing_account:
    case state::checking_current_password:
    case state::wrong_password_delay:
    case state::storing_password:
      if (typed_ahead_.size() < typed_ahead_max) typed_ahead_.emplace_back(line);
      return;
    case state::closed:
      return;
  }
}

void dialogue::become(state s, unsigned input_limit, bool echo) {
  if (state_ == state::closed) return;
  state_ = s;
  transport_.set_echo(echo);
  input_limit_ = input_limit;
  transport_.set_input_limit(input_limit);
  use_word_wrap(0);
}

void dialogue::wait_in(state s, pending_wait wait) {
  if (state_ == state::closed) return;
  state_ = s;
  transport_.set_echo(false);
  wait_ = std::move(wait);
}

bool dialogue::waiting() const {
  switch (state_) {
    case state::checking_password:
    case state::checking_new_password:
    case state::storing_account:
    case state::checking_current_password:
    case state::wrong_password_delay:
    case state::storing_password:
      return true;
    default:
      return false;
  }
}

void dialogue::read_typed_ahead() {
  while (!typed_ahead_.empty() && !waiting() && state_ != state::closed) {
    std::string line = std::move(typed_ahead_.front());
    typed_ahead_.pop_front();
    dispatch(line);
    forget_secret(line);
  }
}

void dialogue::close() {
  state_ = state::closed;
  wait_.cancel();
  cancel_logon_limits();
  forget_secret(password_);
  for (auto& line : typed_ahead_) forget_secret(line);
  typed_ahead_.clear();
}

void dialogue::send(std::string_view text) {
  if (state_ != state::closed) out_.send(text);
}

void dialogue::say(std::string_view text) {
  if (state_ == state::closed) return;
  std::string fitted = channel_->fit_to_window(text);
  channel_->note_shown(fitted);
  out_.send(fitted);
}

// The board may have set another limit (a module's prompt), a wrap (the
// editor) or a charset (the settings) for the next line.
void dialogue::sync_terminal() {
  if (state_ != state::online) return;
  input_limit_ = channel_->input_limit;
  transport_.set_input_limit(input_limit_);
  use_word_wrap(channel_->word_wrap);
  use_charset(channel_->caller_charset);
}

// Each is given to the transport only when it changes: a change drops a
// character half typed.
void dialogue::use_charset(charset c) {
  if (c == charset_) return;
  charset_ = c;
  out_.set_charset(c);
}

void dialogue::use_word_wrap(unsigned columns) {
  if (columns == word_wrap_) return;
  word_wrap_ = columns;
  transport_.set_word_wrap(columns);
}

void dialogue::end(std::string_view farewell) {
  if (state_ == state::closed) return;
  // What a More prompt held goes out before the farewell, not after it.
  channel_->set_paging(false);
  if (!farewell.empty()) out_.send(channel_->fit_to_window(farewell));
  if (channel_->logged_on) desk_.the_board().log_off(*channel_);
  close();
  out_.close_after_output();
}

void dialogue::hang_up() {
  out_.drop();
  close();
  channel_->door_gone();
}

void dialogue::enter_module(size_t module_index, std::string_view line) {
  channel_->line_typed();
  board_turn([&] { desk_.the_board().enter_module(*channel_, module_index, line); });
}

pending_wait dialogue::verify_later(std::string hash, std::string_view password, std::function<void(bool)> done) {
  if (desk_.passwords().would_wait()) say(logon_desk::busy_notice);
  return desk_.passwords().run<bool>(
      "password check",
      [hash = std::move(hash), password = std::string(password)]() mutable {
        bool right = verify_password(hash, password);
        forget_secret(password);
        return right;
      },
      [this, done = std::move(done)](std::optional<bool> right) {
        done(right.value_or(false));
        read_typed_ahead();
      });
}

pending_wait dialogue::hash_later(std::string password, std::function<void(std::optional<std::string>)> done) {
  password_cost cost = desk_.config().password;
  if (desk_.passwords().would_wait()) say(logon_desk::busy_notice);
  return desk_.passwords().run<std::string>(
      "password hashing",
      [cost, password = std::move(password)]() mutable {
        std::string hash = hash_password(password, cost);
        forget_secret(password);
        return hash;
      },
      [this, done = std::move(done)](std::optional<std::string> hash) {
        if (!hash) return end("The board could not store your password; please call again later.\n");
        done(std::move(hash));
        read_typed_ahead();
      });
}

pending_wait dialogue::judge_new_password(std::string_view password, const std::string& user_id,
                                          std::function<void(const std::string&)> done) {
  std::vector<std::string> own_words = {user_id, desk_.config().board_name};
  return run_on_worker<std::string>(
      desk_.waits(), "password judging",
      [password = std::string(password), own_words = std::move(own_words)]() mutable {
        std::string refusal = password_refusal(password, own_words);
        forget_secret(password);
        return refusal;
      },
      [this, done = std::move(done)](std::optional<std::string> refusal) {
        done(refusal ? *refusal : std::string("That password could not be judged; choose another."));
        read_typed_ahead();
      });
}

// ---- logon ------------------------------------------------------------------

void dialogue::ask_user_id() {
  use_charset(charset::utf8);
  say(desk_.config().registration ? "\nUser id (or NEW to register): " : "\nUser id: ");
  become(state::asking_user_id, max_user_id_length, true);
}

void dialogue::read_user_id(std::string_view line) {
  std::string id = trim_blanks(line);
  if (id.empty()) return ask_user_id();
  if (equal_ignoring_case(id, "new")) {
    if (!desk_.config().registration) {
      say("Registration is closed on this board.\n");
      return ask_user_id();
    }
    if (refused_as_full(nullptr)) return;
    return ask_new_user_id();
  }
  user_id_ = id;
  // The password is typed in the account's charset, as it was when it was
  // chosen; an id that names no account changes nothing the caller sees.
  if (std::optional<account> a = desk_.the_board().accounts().find(id)) use_charset(a->caller_charset);
  say("Password: ");
  become(state::asking_password, password_input_limit, false);
}

void dialogue::read_password(std::string_view line) {
  if (desk_.passwords().would_wait()) say(logon_desk::busy_notice);
  password_on_worker_ = false;
  wait_in(state::checking_password,
          desk_.check_password(
              user_id_, std::string(line), address_,
              [this](logon_desk::password_check check) {
                password_checked(check);
                read_typed_ahead();
              },
              [this](bool on_worker) { password_on_worker_ = on_worker; }));
}

void dialogue::password_checked(const logon_desk::password_check& check) {
  if (check.locked_for.count() > 0) {
    auto minutes = std::chrono::ceil<std::chrono::minutes>(check.locked_for).count();
    return failed_logon("That user id takes no password from your address for " + std::to_string(minutes) +
                        (minutes == 1 ? " more minute" : " more minutes") + ": it failed too often.");
  }
  if (check.strangers_wait.count() > 0) {
    auto seconds = std::chrono::ceil<std::chrono::seconds>(check.strangers_wait).count();
    return failed_logon("That user id is being guessed at from elsewhere: from an address it has not logged on "
                        "from before, it takes a password again in " +
                        std::to_string(seconds) + (seconds == 1 ? " second." : " seconds."));
  }
  if (!check.found) return failed_logon("Wrong user id or password.");
  try {
    if (refused_as_full(&*check.found)) return;
    if (!may_log_on(*check.found)) return ask_user_id();
  } catch (const account_error& e) {
    return accounts_unreachable(e);
  }
  spdlog::info("{} logged on from {}", check.found->user_id, address_);
  go_online(*check.found, welcome(*check.found));
}

bool dialogue::may_log_on(const account& a) {
  // As the account is now: the sysop may have locked or deleted it while the
  // password was checked.
  std::optional<account> now = desk_.the_board().accounts().find(a.user_id);
  if (!now) {
    say("Your account is gone.\n");
    return false;
  }
  if (now->locked) {
    // Said only after the right password, so it tells a stranger nothing.
    security_event(spdlog::level::info, "{} refused from {}: the account is locked", now->user_id, address_);
    say("This account is locked. Ask the sysop to unlock it.\n");
    return false;
  }
  // One visit at a time, on every host of the board: two channels would
  // share one reader record and one last-use date.
  visit_claim claim = desk_.account_online(a.user_id) ? visit_claim::on_elsewhere
                                                      : desk_.the_board().claim_visit(*channel_, *now);
  if (claim == visit_claim::on_elsewhere) {
    say("That account is already on the board.\n");
    return false;
  }
  if (claim == visit_claim::unavailable) {
    say("The board cannot take your logon just now; please try again in a minute.\n");
    return false;
  }
  return true;
}

// An account's first visit (one the sysop made, say) has no visit before it
// to speak of.
std::string dialogue::welcome(const account& a) const {
  if (!a.visited) return "Welcome, " + a.user_id + ".\n";
  return "Welcome back, " + a.user_id + ". Your last visit was on " + format_date(a.last_use_date) + ".\n";
}

// A wrong password, or a user id locked out here: the third on one
// connection ends it. The desk has made the caller wait already, and logs
// the failures.
void dialogue::failed_logon(const std::string& why) {
  bump(metrics().failed_logons);
  if (++failed_logons_ >= max_failed_logons) return end(why + " Too many failed logons; goodbye.\n");
  say(why + "\n");
  ask_user_id();
}

void dialogue::go_online(const account& a, std::string_view greeting) {
  // A new account is claimed here; a returning one was when its password
  // was checked.
  if (desk_.the_board().claim_visit(*channel_, a) != visit_claim::claimed) {
    say("The board cannot take your logon just now; please try again in a minute.\n");
    return ask_user_id();
  }
  cancel_logon_limits();
  bump(metrics().logons);
  if (!operator_on_ && desk_.holds_operator_key(a)) {
    operator_on_ = true;
    ++desk_.operators_on_;
  }
  kept_channel_ = false;
  become(state::online, default_input_limit, true);
  board_turn([&] { desk_.the_board().log_on(*channel_, a, greeting); });
}

// ---- registration -----------------------------------------------------------

void dialogue::ask_new_user_id() {
  // A terminal that takes ANSI is asked where one character of two UTF-8
  // bytes leaves its cursor; the answer comes while the id is typed.
  if (!probe_sent_ && terminal_takes_ansi(transport_.terminal_type())) {
    probe_sent_ = true;
    send(cursor_probe);
  }
  tell_logon_limits();
  say("\nA user id has 3 to 28 letters, digits, spaces, '.', '_' or '-'.\n"
       "Choose a user id (Enter to go back): ");
  become(state::asking_new_user_id, max_user_id_length, true);
}

void dialogue::read_new_user_id(std::string_view line) {
  std::string id = trim_blanks(line);
  if (id.empty()) return ask_user_id();
  if (!valid_user_id(id) || equal_ignoring_case(id, "new")) {
    say("That is not a user id you can have.\n");
    return ask_new_user_id();
  }
  if (desk_.the_board().accounts().find(id)) {
    say("That user id is taken; choose another.\n");
    return ask_new_user_id();
  }
  draft_ = account{};
  draft_.user_id = id;
  ask_charset();
}

void dialogue::ask_charset() {
  charset_default_ = terminal_charset(transport_.terminal_type(), probe_column_);
  say(charset_default_ == charset::cp437
           ? "Your terminal's characters are UTF-8 (most terminals) or CP437 (the PC's).\nType U or C (Enter for C): "
           : "Your terminal's characters are UTF-8 (most terminals) or CP437 (the PC's).\nType U or C (Enter for U): ");
  become(state::asking_charset, 8, true);
}

void dialogue::read_charset(std::string_view line) {
  std::string t = trim_blanks(line);
  charset chosen;
  if (t.empty()) {
    chosen = charset_default_;
  } else if (equal_ignoring_case(t, "u")) {
    chosen = charset::utf8;
  } else if (equal_ignoring_case(t, "c") || t == "437") {
    chosen = charset::cp437;
  } else if (std::optional<charset> named = charset_named(t)) {
    chosen = *named;
  } else {
    say("Type U for UTF-8 or C for CP437: ");
    return;
  }
  draft_.caller_charset = chosen;
  // From here on the caller types, and reads, in its charset.
  use_charset(chosen);
  ask_new_password(password_purpose::registration);
}

void dialogue::read_age(std::string_view line) {
  int age = age_answer(line);
  if (age == 0) {
    say("Your age, as a number from 1 to 99: ");
    return;
  }
  draft_.age = age;
  say("Your sex (M or F): ");
  become(state::asking_sex, 1, true);
}

void dialogue::read_sex(std::string_view line) {
  std::string t = trim_blanks(line);
  char sex = t.size() == 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(t[0]))) : '\0';
  if (sex != 'M' && sex != 'F') {
    say("Your sex (M or F): ");
    return;
  }
  draft_.sex = sex;
  ansi_default_ = terminal_takes_ansi(transport_.terminal_type());
  say(ansi_default_ ? "ANSI colour (Y/N, Enter for Y): " : "ANSI colour (Y/N, Enter for N): ");
  become(state::asking_ansi, 3, true);
}

void dialogue::read_ansi(std::string_view line) {
  std::string t = trim_blanks(line);
  bool ansi;
  if (t.empty()) {
    ansi = ansi_default_;
  } else if (equal_ignoring_case(t, "y") || equal_ignoring_case(t, "yes")) {
    ansi = true;
  } else if (equal_ignoring_case(t, "n") || equal_ignoring_case(t, "no")) {
    ansi = false;
  } else {
    say("ANSI colour (Y or N): ");
    return;
  }
  draft_.ansi = ansi;
  draft_.last_use_date = desk_.the_board().clock().today_packed();
  std::string password = std::move(password_);
  forget_secret(password_);
  wait_in(state::storing_account,
          hash_later(std::move(password),
                     [this](std::optional<std::string> hash) { account_hashed(std::move(hash)); }));
}

void dialogue::account_hashed(std::optional<std::string> hash) {
  auto& accounts = desk_.the_board().accounts();
  draft_.password_hash = std::move(*hash);
  bool created = false;
  try {
    // One step: an account made meanwhile under this id (a sysop's user
    // add, another caller) is never replaced.
    created = accounts.create(draft_);
  } catch (const std::exception& e) {
    spdlog::error("registering {}: {}", draft_.user_id, e.what());
    return end("Your account could not be stored; please call again later.\n");
  }
  if (!created) {
    say("That user id was taken meanwhile; choose another.\n");
    return ask_new_user_id();
  }
  spdlog::info("{} registered from {}", draft_.user_id, address_);
  desk_.remember_logon(draft_.user_id, address_);
  go_online(draft_, "Welcome, " + draft_.user_id + "!\n");
}

// ---- a new password, typed twice -------------------------------------------
//
// The registration and the password change ask for it alike; purpose_ says
// which: what the prompts say, what Enter and two different typings do, and
// where a password that will do goes on to.

void dialogue::ask_new_password(password_purpose purpose) {
  purpose_ = purpose;
  say(purpose == password_purpose::registration
           ? "Choose a password (at least 8 characters): "
           : "New password (at least 8 characters, Enter to keep the old one): ");
  become(state::asking_new_password, password_input_limit, false);
}

void dialogue::read_new_password(std::string_view line) {
  bool change = purpose_ == password_purpose::change;
  if (change && line.empty()) return back_to_settings("Your password is unchanged.\n");
  password_ = line;
  const std::string& user_id = change ? channel_->account.user_id : draft_.user_id;
  wait_in(state::checking_new_password, judge_new_password(line, user_id, [this](const std::string& refusal) {
    new_password_judged(refusal);
  }));
}

void dialogue::new_password_judged(const std::string& refusal) {
  if (!refusal.empty()) {
    forget_secret(password_);
    say(refusal + "\n");
    return ask_new_password(purpose_);
  }
  say(purpose_ == password_purpose::registration ? "Type the password again: " : "Type the new password again: ");
  become(state::asking_new_password_again, password_input_limit, false);
}

void dialogue::read_new_password_again(std::string_view line) {
  bool change = purpose_ == password_purpose::change;
  if (line != password_) {
    forget_secret(password_);
    if (change) return back_to_settings("The two passwords differ; your password is unchanged.\n");
    say("The two passwords differ.\n");
    return ask_new_password(purpose_);
  }
  if (!change) {
    // The registration goes on; the password is hashed with the account.
    // One more than an age has: a longer answer is refused whole, never
    // cut to an age the caller did not mean (150 to 15).
    say("Your age (1 to 99): ");
    return become(state::asking_age, 3, true);
  }
  std::string password = std::move(password_);
  forget_secret(password_);
  wait_in(state::storing_password, hash_later(std::move(password), [this](std::optional<std::string> hash) {
    changed_password_hashed(std::move(hash));
  }));
}

// ---- password change --------------------------------------------------------

bool dialogue::begin_password_change() {
  say("\nYour current password: ");
  become(state::asking_current_password, password_input_limit, false);
  return true;
}

// Back to the settings, where the password change began.
void dialogue::back_to_settings(std::string_view message) {
  say(message);
  become(state::online, default_input_limit, true);
  board_turn([&] {
    board_screens().show_settings(desk_.the_board(), *channel_);
    channel_->flush();
  });
}

void dialogue::read_current_password(std::string_view line) {
  if (line.empty()) return back_to_settings("Your password is unchanged.\n");
  std::optional<account> a = desk_.the_board().accounts().find(channel_->account.user_id);
  std::string hash = a ? a->password_hash : std::string();
  wait_in(state::checking_current_password,
          verify_later(std::move(hash), line, [this](bool right) { current_password_checked(right); }));
}

void dialogue::current_password_checked(bool right) {
  if (!right) {
    ++wrong_passwords_;
    spdlog::warn("wrong current password for {} from {} ({} on this connection)", channel_->account.user_id,
                 address_, wrong_passwords_);
    wait_in(state::wrong_password_delay, desk_.waits().after(wrong_password_delay, [this] {
      wrong_password_delay_over();
      read_typed_ahead();
    }));
    return;
  }
  ask_new_password(password_purpose::change);
}

void dialogue::wrong_password_delay_over() {
  if (wrong_passwords_ >= max_wrong_passwords)
    return end("That is not your password. Too many wrong passwords; goodbye.\n");
  back_to_settings("That is not your password.\n");
}

void dialogue::changed_password_hashed(std::optional<std::string> hash) {
  const std::string& user_id = channel_->account.user_id;
  bool stored = false;
  try {
    stored = desk_.the_board().accounts().update(user_id, account_update{.password_hash = std::move(*hash)});
  } catch (const std::exception& e) {
    spdlog::error("password of {}: {}", user_id, e.what());
    return back_to_settings("Your password could not be stored; it is unchanged.\n");
  }
  if (!stored) return back_to_settings("Your account is gone; your password is unchanged.\n");
  spdlog::info("{} changed the password", user_id);
  back_to_settings("Your password is changed.\n");
}

}  // namespace korvane
