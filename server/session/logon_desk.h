// What the logon dialogues of one board share, whatever door their callers
// came in by: the board, its settings, the scheduler they wait with, the one
// line of password work (password_work.h), the checking of passwords typed
// at the logon with its memory of failures, and the dummy hash that an
// unknown user id is checked against. It also knows
// each dialogue by its channel, so that a door can tell how many callers of
// an address are logging on.
//
// Guessing is slowed where it cannot be dodged: a password is checked only
// when the caller's address may have its next check, and an address has one
// check at a time, so callers that connect, guess and drop in parallel wait
// in one queue, and one that drops during the wait gets nothing checked.
// After a failure the address waits 1, 2, 4, 8, then 16 seconds before its
// next check, for failures within failure_memory of each other; the caller
// that failed hears so at the end of that wait. A user id that failed
// lockout_after_failures times from one address takes no password from
// there for lockout_minutes; from any other address it logs on as before,
// so someone else's guessing never locks a user out.
//
// Guessing one account from many addresses is slowed per account, in a way
// that cannot lock its owner out: each account remembers the networks (an
// IPv4 /24, an IPv6 /64) it logged on from, and a password for it from a
// network it does not remember is a stranger's. Each stranger's failure for
// the account makes strangers from every other address wait before their
// next check for it: 1, 2, 4 ... seconds, doubling with the account's
// stranger failures within the last hour, up to stranger_wait_max; and an
// account takes at most strangers_checked_max strangers' passwords within
// failure_memory (counted as each check starts). A stranger who comes while the account
// waits is told how long, and nothing is checked. From a remembered network
// the account's owner logs on at once, whatever strangers do (the address's
// own back-off still holds).
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/accounts/account_store.h"
#include "server/config/config.h"
#include "server/session/board.h"
#include "server/session/held_output.h"
#include "server/session/password_work.h"
#include "server/session/scheduler.h"

namespace korvane {

class dialogue;

class logon_desk {
 public:
  // REQUIRES: the board is started; b and waits outlive the desk. Password
  // work runs on as many workers at once as waits has, and up to four times
  // as many requests wait in line before a caller is told to wait.
  logon_desk(board& b, const board_config& config, scheduler& waits);
  // Logs each burst of failures not summed up yet.
  ~logon_desk();
  logon_desk(const logon_desk&) = delete;
  logon_desk& operator=(const logon_desk&) = delete;

  board& the_board() { return board_; }
  const board_config& config() const { return config_; }
  // The settings read again at SIGHUP (live_settings): the dialogues and
  // doors that ask from now on get these.
  void change_settings(const board_config& config) {
    config_ = config;
    board_.set_art_cp437(config.art_cp437);
  }
  scheduler& waits() { return waits_; }
  // Where every dialogue's held output waits for the board's syncs.
  sync_watch& syncs() { return syncs_; }
  // Every door's password hashing and checking goes through this line.
  password_work& passwords() { return passwords_; }
  // Told to a caller whose password work would wait in line.
  static constexpr const char* busy_notice = "Many callers are logging on just now; please wait a moment.\n";

  // What a password check found: the account, when the password is its
  // own; whether the user id named an account at all (a failure is logged
  // by name only then, since an unknown id is often a password typed at the
  // wrong prompt); and, when the id takes no password from the caller's
  // address now, how long it still does not (nothing was checked then).
  struct password_check {
    std::optional<korvane::account> found;
    bool known_id = false;
    std::chrono::milliseconds locked_for{};
    // When the account takes no password from strangers just now (see the
    // top of this file): how long it still does not. Nothing was checked.
    std::chrono::milliseconds strangers_wait{};
  };
  // Checks the password of user_id (any case) for a caller at address, as
  // the logon of every door does: when the address's turn comes (see the top
  // of this file), on a worker, an unknown id against the dummy hash (so it
  // takes as long and looks the same as a wrong password), and a wrong
  // password answered only after the address's back-off. done runs on the
  // board's thread, never inside this call; destroying the returned wait
  // means it never runs, and that nothing is checked unless the check is
  // running already (then it still counts). on_worker, when given, hears
  // true as the check itself begins (the address's turn has come) and false
  // once its verdict is known, before any back-off: a caller in between
  // holds a password being checked, and is never displaced.
  pending_wait check_password(const std::string& user_id, std::string password, const std::string& address,
                              std::function<void(password_check)> done,
                              std::function<void(bool)> on_worker = nullptr);
  static constexpr auto failure_memory = std::chrono::minutes(15);
  static constexpr auto stranger_failure_memory = std::chrono::hours(1);
  static constexpr auto stranger_wait_max = std::chrono::minutes(10);
  static constexpr unsigned strangers_checked_max = 10;
  // The wait strangers have after the nth stranger failure of an account
  // within stranger_failure_memory: 1, 2, 4 ... seconds, up to
  // stranger_wait_max.
  static std::chrono::milliseconds strangers_backoff(unsigned failures);

  // The account logged on from address (registered, or by a key): its
  // network is remembered, so that strangers' guessing never slows it there.
  void remember_logon(const std::string& user_id, const std::string& address);
  // The wait after the nth failure of a burst: 1, 2, 4, 8, then 16 seconds.
  static std::chrono::milliseconds backoff(unsigned failures);

  // Callers of address in the logon dialogue (enrolled, not yet online).
  unsigned logons_from(const std::string& address) const;
  // Logs that a caller of address was turned away for too many logons at
  // once: the first time, then at most once a minute for that address, with
  // the count since.
  void note_refused_caller(const std::string& address);

  // True when an account of this user id (ignoring case) is on the board.
  bool account_online(std::string_view user_id) const;

  // The channels that count against max_channels: all of this host's but
  // those of operators on the board. When they are max_channels, one more
  // caller is let in to the logon prompt, and stays only as an operator.
  size_t channels_counted() const;
  // True when a holds the operator key a module's message file names.
  bool holds_operator_key(const account& a) const;
  // Sends what each dialogue holds for writes synced by now: once the board
  // has stopped (and synced every write), its farewells go out before the
  // connections end.
  void send_synced_output();

 private:
  friend class dialogue;
  // A dialogue enrols once its channel is open, and leaves before it closes.
  void enrol(int channel_number, dialogue& d);
  void leave(int channel_number);

  struct check_request;
  struct user_id_record {
    unsigned failures = 0;  // within failure_memory of each other
    scheduler::time_point last{};
    scheduler::time_point locked_until{};
  };
  struct address_record {
    // The burst: failures from here, each within failure_memory of the one
    // before; logged as one line once it is over.
    unsigned failures = 0;
    scheduler::time_point first{}, last{};
    std::map<std::string, unsigned> burst_by_name;  // account's user id, or "" for unknown ids
    scheduler::time_point next_check{};              // no password from here is checked before
    std::map<std::string, user_id_record> by_user_id;  // by the id typed, in lower case
    std::deque<std::shared_ptr<check_request>> queue;  // in order of typing
    std::shared_ptr<check_request> checking;           // the one on a worker
    pending_wait check;                                // its job
    pending_wait wake;                                 // starts the queue again at next_check
    unsigned refused_unlogged = 0;                     // callers turned away since the last line
    std::optional<scheduler::time_point> refused_logged;
  };

  // What the board knows of one account's strangers (by its user id in
  // lower case).
  struct account_record {
    std::deque<std::pair<scheduler::time_point, std::string>> failures;  // within the hour: when, from where
    std::deque<scheduler::time_point> checks;                            // started within failure_memory
    unsigned slowed_unlogged = 0;  // strangers told to wait since the last line
    std::optional<scheduler::time_point> slowed_logged;
  };

  void pump(const std::string& address);
  // How long the account still takes no password from a stranger at
  // address; nothing when it does now.
  std::optional<std::chrono::milliseconds> strangers_wait(account_record& a, const std::string& address);
  void note_slowed_stranger(const std::string& user_id, account_record& a, std::chrono::milliseconds wait);
  void start_check(const std::string& address, address_record& r, std::shared_ptr<check_request> request,
                   std::optional<account> found);
  void checked(const std::string& address, const std::shared_ptr<check_request>& request,
               const std::optional<account>& found, bool right);
  std::chrono::milliseconds note_failure(const std::string& address, address_record& r, const std::string& user_id,
                                         const std::optional<account>& found);
  std::optional<std::chrono::milliseconds> locked_for(address_record& r, const std::string& user_id) const;
  void answer_soon(const std::shared_ptr<check_request>& request, password_check verdict);
  void cancel(const std::shared_ptr<check_request>& request);
  void end_burst(const std::string& address, address_record& r);
  void forget_stale();

  board& board_;
  board_config config_;
  scheduler& waits_;
  sync_watch syncs_;
  password_work passwords_;
  // Made at the first check of an unknown user id, on the worker that checks
  // it: making a hash takes as long as checking one at the same cost.
  std::string dummy_hash_;
  std::map<int, dialogue*> dialogues_;  // by channel number
  size_t operators_on_ = 0;             // dialogues online with the operator key
  std::map<std::string, address_record> addresses_;
  std::map<std::string, account_record> accounts_;
};

}  // namespace korvane
