// The dialogue a caller has with the board, from the greeting to the goodbye:
// logon, registration, the lines of the visit (which go to the board), and
// the password change begun in the board's settings. Any transport feeds it
// lines, one at a time; it waits for password hashing and for delays through
// the desk's scheduler, so nothing it does holds up the board.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "server/accounts/account_store.h"
#include "server/channels/channel.h"
#include "server/session/held_output.h"
#include "server/session/logon_desk.h"
#include "server/session/scheduler.h"
#include "server/session/transport.h"

namespace korvane {

// True when a terminal of this type takes ANSI escape sequences.
bool terminal_takes_ansi(std::string_view terminal_type);

// The charset a terminal most likely speaks, by what it says it is and, when
// it answered the cursor probe sent at registration, the column the probe's
// one UTF-8 character of two bytes left the cursor in (0: no answer): 2 when
// it read them as one character, 3 when as two.
charset terminal_charset(std::string_view terminal_type, unsigned probe_column);

class dialogue final : private channel_door {
 public:
  // Opens the caller's channel on the desk's board. REQUIRES: desk and t
  // outlive the dialogue.
  dialogue(logon_desk& desk, transport& t);
  // Forgets the secrets it holds, then closes the channel: a user still on is
  // logged off, with the logoff routines' output going nowhere. REQUIRES: not
  // inside a call into this dialogue or into the board.
  ~dialogue();
  dialogue(const dialogue&) = delete;
  dialogue& operator=(const dialogue&) = delete;

  // Greets the caller and asks for the user id, and from then on gives it
  // the board's logon_timeout for each answer and its logon_total for the
  // whole logon or registration. A caller beyond the
  // board's max_logons_per_address is told so and let go instead.
  void start();
  // start() in two steps, for a door that waits for the window's size
  // before the greeting: admit() holds the caller to the limits and the
  // time limit at once (false: told so and let go), greet() greets and asks
  // for the user id.
  bool admit();
  void greet();
  // Greets the caller and begins the registration at once, as if NEW had
  // been typed (ssh new@host). With registration closed, asks for the user
  // id instead. Held to the logon time limit and the count by address as
  // start() is.
  void start_registration();
  // Greets a caller whose password the door has checked already (the SSH
  // door's password logon) and begins the visit of user_id; says why and
  // ends when the account is on the board already, or gone.
  void start_logged_on(const std::string& user_id);
  // One line the caller typed, without its line end.
  void take_line(std::string_view line);
  // What a key did: nothing (no More prompt waits), answered the More
  // prompt, or had no use there. The transport drops the rest of the line
  // the key began in the last two cases (see transport.h).
  enum class key_taken { no_more_prompt, answered_more, no_use_at_more };
  // A key reported by the transport (see transport.h).
  key_taken take_key(std::string_view key);
  // The terminal's answer to a cursor position request.
  void cursor_position(unsigned row, unsigned column);
  // Ends the visit: sends farewell (when not empty), logs the user off (the
  // logoff routines' output still goes out) and has the transport close after
  // its output. Nothing once the dialogue is closed.
  void end(std::string_view farewell);
  // The connection is gone: from now on nothing is sent, waited for or read.
  // The user is logged off when the dialogue is destroyed.
  void hang_up();
  // As the main menu's letter does: module module_index, with line.
  // REQUIRES: online().
  void enter_module(size_t module_index, std::string_view line);

  // Not on the board yet, and nothing of the caller's being worked on: at
  // the logon's prompts, in the registration, waiting for the address's
  // turn at a password check or for the answer to a wrong password. Not
  // while its password is being checked, nor while its new account is
  // hashed and stored: such a caller is never displaced by those logging on.
  bool before_logon() const;
  // Sends what is held for writes synced by now (see held_output).
  void send_synced() { out_.send_synced(); }

  bool online() const { return state_ == state::online; }
  bool closed() const { return state_ == state::closed; }
  const std::string& address() const { return address_; }
  channel& the_channel() { return *channel_; }

 private:
  enum class state {
    asking_user_id,
    asking_password,
    checking_password,
    asking_new_user_id,
    asking_charset,
    asking_new_password,
    checking_new_password,
    asking_new_password_again,
    asking_age,
    asking_sex,
    asking_ansi,
    storing_account,
    online,
    asking_current_password,
    checking_current_password,
    wrong_password_delay,
    storing_password,
    closed,
  };

  // channel_door
  void single_keys(bool on) override { transport_.set_single_keys(on); }
  // From the board's settings: asks for the current password.
  bool begin_password_change() override;

  void dispatch(std::string_view line);
  void route(std::string_view line);
  // The accounts could not be read or written (the storage is out of
  // reach): the caller is told and asked again, nothing is lost.
  void accounts_unreachable(const std::exception& e);
  // A call into the board for the caller's line, its logon or its way back
  // from the password change: the pager learns that the host then waits.
  template <typename Call>
  void board_turn(Call call);
  void become(state s, unsigned input_limit, bool echo);
  void wait_in(state s, pending_wait wait);
  bool waiting() const;
  void read_typed_ahead();
  void close();
  // Sends text as it is (nothing once closed).
  void send(std::string_view text);
  // Sends a text of the host's own, wrapped to the caller's window.
  void say(std::string_view text);
  // The board may have set another limit, wrap or charset for the next line.
  void sync_terminal();
  void use_charset(charset c);
  void use_word_wrap(unsigned columns);
  pending_wait verify_later(std::string hash, std::string_view password, std::function<void(bool)> done);
  pending_wait hash_later(std::string password, std::function<void(std::optional<std::string>)> done);
  // Hands done why password will not do as a new password of user_id, as
  // one line to show ("" when it will), judged on a worker: zxcvbn may take
  // milliseconds, too long for the board's thread at a caller's bidding.
  pending_wait judge_new_password(std::string_view password, const std::string& user_id,
                                  std::function<void(const std::string&)> done);

  bool admitted();
  // The logon limits: each answer starts the one between answers again;
  // the total runs from start(), and the caller is told when a minute of
  // it is left.
  void arm_answer_limit();
  void arm_total_limit();
  void cancel_logon_limits();
  void tell_logon_limits();
  void logon_time_up(bool whole_logon);
  // The first words every caller gets: the board's name.
  std::string banner() const;
  // The sysop's welcome screen (welcome.txt), sent in c, the charset the
  // caller's terminal speaks or most likely speaks; the charset goes back to
  // what it was.
  void send_welcome_screen(charset c);
  // In the channel kept for the operator key while the board is still full:
  // a caller without the key is told so and let go.
  bool refused_as_full(const account* a);
  void ask_user_id();
  void read_user_id(std::string_view line);
  void read_password(std::string_view line);
  void password_checked(const logon_desk::password_check& check);
  // True when a's visit may begin: no other visit of it is on the board.
  bool may_log_on(const account& a);
  // The line that greets a's visit.
  std::string welcome(const account& a) const;
  void failed_logon(const std::string& why);
  void go_online(const account& a, std::string_view greeting);

  void ask_new_user_id();
  void read_new_user_id(std::string_view line);
  void ask_charset();
  void read_charset(std::string_view line);
  // A new password, typed twice, for the registration or the change.
  enum class password_purpose { registration, change };
  void ask_new_password(password_purpose purpose);
  void read_new_password(std::string_view line);
  void new_password_judged(const std::string& refusal);
  void read_new_password_again(std::string_view line);

  void read_age(std::string_view line);
  void read_sex(std::string_view line);
  void read_ansi(std::string_view line);
  void account_hashed(std::optional<std::string> hash);

  void back_to_settings(std::string_view message);
  void read_current_password(std::string_view line);
  void current_password_checked(bool right);
  void wrong_password_delay_over();
  void changed_password_hashed(std::optional<std::string> hash);

  logon_desk& desk_;
  transport& transport_;
  // What is said goes out through this, after the writes it follows are
  // on the disk.
  held_output out_;
  const std::string address_;
  channel* channel_ = nullptr;
  state state_ = state::asking_user_id;
  unsigned input_limit_ = 0;   // as last given to the transport
  unsigned word_wrap_ = 0;     // as last given to the transport
  charset charset_ = charset::utf8;  // as last given to the transport
  pending_wait wait_;          // while waiting(): the worker job or delay
  pending_wait logon_limit_;   // from start() until online: the logon_timeout since the last answer
  pending_wait logon_total_;   // from start() until online: the logon_total
  pending_wait last_minute_;   // a minute before logon_total_ ends
  bool logging_on_ = false;   // the logon limits run
  bool limits_told_ = false;   // the registration has said what its limits are
  std::deque<std::string> typed_ahead_;  // lines typed while waiting()

  std::string user_id_;        // the id typed at the logon
  std::string password_;       // the first typing of a new password
  password_purpose purpose_ = password_purpose::registration;  // what the new password is for
  account draft_;              // the account being registered
  bool ansi_default_ = false;
  charset charset_default_ = charset::utf8;
  bool probe_sent_ = false;    // the cursor probe of the registration
  unsigned probe_column_ = 0;  // its answer; 0: none yet
  unsigned failed_logons_ = 0;
  bool password_on_worker_ = false;  // the logon's password is being checked
  // Let in beyond max_channels: logs on only with the operator key.
  bool kept_channel_ = false;
  bool operator_on_ = false;  // counted in the desk's operators_on_
  unsigned wrong_passwords_ = 0;  // in the password change
};

}  // namespace korvane
