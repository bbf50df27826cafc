// What the logon dialogues of one board share, whatever door their callers
// came in by: the board, its settings, the scheduler they wait with, the
// memory of failed logons by address, and the dummy hash that an unknown user
// id is checked against. It also knows each dialogue by its channel, so that
// the board's settings can hand a password change to the right one.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "server/config/config.h"
#include "server/session/board.h"
#include "server/session/scheduler.h"

namespace korvane {

class dialogue;

class logon_desk {
 public:
  // REQUIRES: the board is started; b and waits outlive the desk. Hashes the
  // dummy password at the configured cost, so it takes as long as one logon.
  // Throws password_error when it cannot.
  logon_desk(board& b, const board_config& config, scheduler& waits);
  ~logon_desk();
  logon_desk(const logon_desk&) = delete;
  logon_desk& operator=(const logon_desk&) = delete;

  board& the_board() { return board_; }
  const board_config& config() const { return config_; }
  scheduler& waits() { return waits_; }
  const std::string& dummy_hash() const { return dummy_hash_; }

  // What a password check found: the account, when the password is its
  // own; and whether the user id named an account at all (a failure is
  // logged by name only then, since an unknown id is often a password typed
  // at the wrong prompt).
  struct password_check {
    std::optional<korvane::account> found;
    bool known_id = false;
  };
  // Checks the password of user_id for a caller at address, as the logon of
  // every door does: on a worker, an unknown id against the dummy hash (so it
  // takes as long and looks the same as a wrong password), and a wrong
  // password answered only after the delay that the address's failed logons
  // earn (note_failed_logon). done runs on the board's thread, never inside
  // this call; destroying the returned wait means it never runs.
  pending_wait check_password(const std::string& user_id, std::string password, const std::string& address,
                              std::function<void(password_check)> done);

  // Notes a failed logon from address and says how long to wait before
  // answering it: 1, 2, 4, 8 and then 16 seconds for each further failure
  // from there within failure_memory of the one before.
  std::chrono::milliseconds note_failed_logon(const std::string& address);
  static constexpr auto failure_memory = std::chrono::minutes(15);

  // True when an account of this user id (ignoring case) is on the board.
  bool account_online(std::string_view user_id) const;

 private:
  friend class dialogue;
  // A dialogue enrols once its channel is open, and leaves before it closes.
  void enrol(int channel_number, dialogue& d);
  void leave(int channel_number);

  struct failure_record {
    unsigned count = 0;
    scheduler::time_point last{};
  };

  board& board_;
  board_config config_;
  scheduler& waits_;
  std::string dummy_hash_;
  std::map<int, dialogue*> dialogues_;  // by channel number
  std::map<std::string, failure_record> failures_;  // by address
};

}  // namespace korvane
