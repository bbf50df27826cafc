// The telnet listener and its connections. A connection's dialogue before the
// board (and for a password change) is a small state machine:
//
//   STEP                 WAITS FOR                   NEXT
//   user_id              a user id or NEW            password | new_user_id
//   password             the password (not echoed)   busy -> online | user_id | closed
//   new_user_id          a free, valid user id       new_password | user_id (empty)
//   new_password         8 characters or more        new_password_again
//   new_password_again   the same again              age | new_password
//   age, sex, ansi       the account's settings      busy -> online
//   online               lines for the board         (board) | current_password
//   current_password     the password now in use     busy -> changed_password | online
//                        (empty: online, unchanged)  | closed (three wrong)
//   changed_password     the new password            changed_password_again | online (empty)
//   changed_password_again the same again            busy -> online
//   busy                 a worker's result or the delay after a failed logon;
//                        lines typed meanwhile are kept (not echoed) and read
//                        when the step after it begins
//
// Output leaves through one buffer per connection; a client that lets more
// than the configured cap pile up is cut off, and nobody else waits for it.
#include "server/network/telnet_server.h"

#include <sodium.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <deque>
#include <optional>

#include "server/accounts/account_store.h"
#include "server/accounts/passwords.h"
#include "server/accounts/sysop_tools.h"
#include "server/dates/dates.h"
#include "server/network/asio.h"
#include "server/runtime/runtime.h"
#include "server/telnet/telnet_codec.h"

namespace korvane {
namespace {

// Accepts telnet clients and reads each one's lines through a dialogue of steps until the user is
// on the board, which takes the lines after that. Input passes from read_more through codec_ to
// on_line and the reader of the current step; output passes through codec_ to on_send and the
// socket. Connections, channels and accounts are handled on the io_context's thread, while
// password hashing goes to workers_ and its result is posted back. A connection ends in
// hard_close, which posts teardown so that no caller loses its channel in mid-call.
constexpr unsigned max_failed_logons = 3;
// A wrong current password in the password change waits this long, and the
// third on one connection ends it: the dialogue is no way around the slowed
// logon for whoever sits at a logged-on terminal.
constexpr auto wrong_password_delay = std::chrono::seconds(2);
constexpr unsigned max_wrong_passwords = 3;
constexpr unsigned password_input_limit = 128;
// Once 32 lines are waiting, further ones are dropped, so a client that keeps sending while a hash
// runs cannot grow the queue.
constexpr size_t typed_ahead_max = 32;
// Counted from the address's latest failure, so each failure starts the quarter of an hour again:
// failures at 0, 10 and 20 minutes count as 1, 2 and 3.
constexpr auto failure_memory = std::chrono::minutes(15);

// Strips spaces only; tabs stay. For "  Ann Lee " b is 2 and e is 8, so the seven characters from
// 2 on are kept; a string of nothing but spaces gives an empty one.
std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(' ');
  return std::string(s.substr(b, e - b + 1));
}

bool same_text(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters of b as a has. The
  // casts are needed because std::tolower is undefined for the negative values a plain char may
  // hold.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Wipes a password held in a string.
void forget_secret(std::string& s) {
  // The wipe comes before clear(), which sets the size to 0 and would leave nothing to wipe. A
  // compiler may drop a plain memset of memory that is not read again, but not sodium_memzero.
  if (!s.empty()) sodium_memzero(s.data(), s.size());
  s.clear();
}

}  // namespace

bool terminal_takes_ansi(std::string_view terminal_type) {
  std::string t;
  for (char c : terminal_type) t.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (t.empty() || t == "dumb" || t == "unknown" || t == "network") return false;
  static constexpr std::string_view ansi_families[] = {"ansi", "xterm", "vt1", "vt2", "vt3", "vt4", "vt5",
                                                       "linux", "screen", "tmux", "rxvt", "putty", "syncterm",
                                                       "cygwin", "konsole", "gnome", "iterm", "alacritty", "kitty"};
  // A family counts wherever it stands in the lowered name: "XTERM-256color" matches xterm and
  // "vt220" matches vt2. A name that matches none gives false.
  return std::any_of(std::begin(ansi_families), std::end(ansi_families),
                     [&](std::string_view f) { return t.find(f) != std::string::npos; });
}

// One client, from accept to teardown. The server's connections_ set owns it, and each pending
// read, write, timer wait or worker job holds a further shared_ptr, so the object outlives its
// handlers even after the server has forgotten it. Its fields belong to the loop's thread; a
// worker gets copies of what it needs.
class connection : public std::enable_shared_from_this<connection>, public telnet_listener {
 public:
  connection(telnet_server& server, asio::ip::tcp::socket socket)
      : server_(server), socket_(std::move(socket)), codec_(*this), idle_timer_(server.io_), delay_timer_(server.io_) {
    // The client may be gone already. The form without an error_code would then throw out of
    // accept_next's handler.
    boost::system::error_code ec;
    auto endpoint = socket_.remote_endpoint(ec);
    address_ = ec ? std::string("unknown") : endpoint.address().to_string();
  }

  // Needs shared_from_this, so it can run only once a shared_ptr owns the object, which is why
  // accept_next calls it after make_shared. The channel's callbacks hold a bare this; teardown
  // closes the channel before the connection is let go.
  void start() {
    auto self = shared_from_this();
    channel_ = &server_.board_.open_channel([this](std::string_view text) { codec_.send_text(text); },
                                            [this] { hang_up(); });
    // This is how the board's change_password call finds its way back from a channel to its
    // connection. The table holds a weak pointer, so an entry does not keep the connection alive.
    server_.by_channel_[channel_->number] = self;
    spdlog::info("connection from {} (channel {})", address_, channel_->number);
    codec_.start();
    codec_.send_text("\nWelcome to the board.\n");
    ask_user_id();
    arm_idle_timer();
    read_more();
  }

  // Ends the connection after its output is sent, logging the user off
  // first so the logoff routines' output still reaches them.
  void finish(std::string_view farewell) {
    if (closing_ || socket_closed_) return;
    if (!farewell.empty()) codec_.send_text(farewell);
    if (channel_ && channel_->logged_on) server_.board_.log_off(*channel_);
    closing_ = true;
    step_ = step::closed;
    // With a write under way the socket stays open, and write_more's handler closes it when
    // pending_ is empty too. No write under way means that nothing waits, since on_send starts one
    // at once.
    if (!writing_) hard_close();
  }

  // Cuts the connection at once; the teardown runs later, outside any call.
  void hard_close() {
    if (socket_closed_) return;
    // Set before the closing steps, so that handlers still queued, and any output made from here
    // on, find the connection closed and return.
    socket_closed_ = true;
    codec_.close();
    step_ = step::closed;
    boost::system::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    idle_timer_.cancel();
    delay_timer_.cancel();
    // The call may come from deep inside the board: take_line writes text, on_send finds the cap
    // passed and closes. The channel must survive that call, so channel_ stays valid until the
    // posted teardown runs.
    asio::post(server_.io_, [self = shared_from_this()] { self->teardown(); });
  }

  // Logs off (once: the board knows whether this visit is still on) and
  // forgets the channel. Also called when the server goes away.
  void teardown() {
    // The server's destructor calls teardown directly after hard_close has already posted one; the
    // flag makes the later call do nothing.
    if (torn_down_) return;
    torn_down_ = true;
    forget_secret(pending_password_);
    for (auto& line : typed_ahead_) forget_secret(line);
    typed_ahead_.clear();
    if (channel_) {
      server_.by_channel_.erase(channel_->number);
      channel* c = channel_;
      channel_ = nullptr;
      // With the sink gone and channel_ null, text the board writes while closing the channel no
      // longer reaches codec_.
      c->sink = nullptr;
      server_.board_.close_channel(*c);
    }
    // Comes last, since it takes the connection out of the server's set and, during a shutdown,
    // may end the wait for that set to empty.
    server_.forget(shared_from_this());
  }

  void begin_password_change() {
    codec_.send_text("\nYour current password: ");
    enter(step::current_password, password_input_limit, true);
  }

 private:
  enum class step {
    user_id, password, new_user_id, new_password, new_password_again, age, sex, ansi,
    online, current_password, changed_password, changed_password_again, busy, closed,
  };

  // ---- socket -------------------------------------------------------------

  void read_more() {
    socket_.async_read_some(asio::buffer(read_buffer_), [self = shared_from_this()](boost::system::error_code ec, size_t n) {
      // hard_close makes the pending read fail; returning here keeps that from being logged as a
      // client that dropped the connection.
      if (self->socket_closed_) return;
      if (ec) {
        spdlog::info("{} dropped the connection (channel {}): {}", self->address_,
                     self->channel_ ? self->channel_->number : -1, ec.message());
        self->hard_close();
        return;
      }
      self->arm_idle_timer();
      // What these bytes set off may close the connection, hence the checks after the call. The
      // next read starts only then, so read_buffer_ is not overwritten while the codec is still
      // reading from it.
      self->codec_.receive(std::string_view(self->read_buffer_.data(), n));
      if (self->codec_.fatal()) {
        spdlog::warn("{}: telnet protocol fault, connection closed", self->address_);
        self->hard_close();
        return;
      }
      if (!self->socket_closed_) self->read_more();
    });
  }

  void on_send(std::string_view bytes) override {
    if (socket_closed_) return;
    pending_.append(bytes);
    // Both buffers count. With a cap of 100 bytes and 60 in flight, 40 pending bytes still pass
    // and the 41st cuts the client off.
    if (pending_.size() + in_flight_.size() > server_.config_.output_cap_bytes) {
      spdlog::warn("{} stopped reading: output cap reached, connection closed (channel {})", address_,
                   channel_ ? channel_->number : -1);
      hard_close();
      return;
    }
    if (!writing_) write_more();
  }

  void write_more() {
    if (pending_.empty() || socket_closed_) return;
    // Asio needs the buffer unchanged until its handler runs, and two async_write calls on one
    // socket must not overlap. So in_flight_ is left alone while writing_ is set, and new output
    // gathers in pending_.
    in_flight_.swap(pending_);
    pending_.clear();
    writing_ = true;
    asio::async_write(socket_, asio::buffer(in_flight_), [self = shared_from_this()](boost::system::error_code ec, size_t) {
      self->writing_ = false;
      self->in_flight_.clear();
      if (self->socket_closed_) return;
      if (ec) {
        self->hard_close();
        return;
      }
      // Text added during the write goes out first, and closing comes only when none is left;
      // finish() relies on this to deliver its farewell.
      if (!self->pending_.empty()) {
        self->write_more();
      } else if (self->closing_) {
        self->hard_close();
      }
    });
  }

  void arm_idle_timer() {
    std::chrono::milliseconds timeout = server_.config_.idle_timeout;
    if (timeout.count() == 0 || socket_closed_) return;
    // Setting a new expiry cancels the wait before it, whose handler then sees an error and
    // returns. read_more calls this for each piece of input, so output alone does not keep a
    // silent user connected. A timeout of 0 turns the timer off.
    idle_timer_.expires_after(timeout);
    idle_timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec || self->socket_closed_) return;
      spdlog::info("{} idle too long (channel {})", self->address_, self->channel_ ? self->channel_->number : -1);
      self->finish("\nYou have been idle too long. Goodbye.\n");
    });
  }

  // Called by the board after a goodbye from the main menu; the board has
  // logged the user off already.
  void hang_up() { finish(""); }

  // ---- telnet events --------------------------------------------------------

  void on_terminal_type(std::string_view name) override { spdlog::debug("{}: terminal {}", address_, name); }

  void on_protocol_error(std::string_view reason) override { spdlog::info("{}: {}", address_, reason); }

  // Sets echo and input limit together with the step, so that no step inherits them from the one
  // before. A reader that only repeats its question, such as read_sex, stays in its step and need
  // not call this again.
  void enter(step s, unsigned limit, bool password) {
    step_ = s;
    codec_.set_password_mode(password);
    codec_.set_input_limit(limit);
  }

  void on_line(std::string_view line) override {
    if (socket_closed_ || closing_) return;
    switch (step_) {
      case step::online:
        server_.board_.take_line(*channel_, line);
        // take_line may have left the step, through begin_password_change or hang_up. The
        // channel's limit is applied only if it has not, or it would replace the 128 characters
        // just set for the password.
        if (step_ == step::online) codec_.set_input_limit(channel_->input_limit);
        return;
      case step::user_id: return read_user_id(line);
      case step::password: return read_password(line);
      case step::new_user_id: return read_new_user_id(line);
      case step::new_password: return read_new_password(line);
      case step::new_password_again: return read_new_password_again(line);
      case step::age: return read_age(line);
      case step::sex: return read_sex(line);
      case step::ansi: return read_ansi(line);
      case step::current_password: return read_current_password(line);
      case step::changed_password: return read_changed_password(line);
      case step::changed_password_again: return read_changed_password_again(line);
      case step::busy:
        if (typed_ahead_.size() < typed_ahead_max) typed_ahead_.emplace_back(line);
        return;
      case step::closed:
        return;
    }
  }

  // Waits for a worker or a timer: what is typed meanwhile is not echoed,
  // since it may well be a password typed ahead.
  void become_busy() {
    step_ = step::busy;
    codec_.set_password_mode(true);
  }

  // Reads the lines typed while busy, now that a step takes them.
  void read_typed_ahead() {
    // The step is tested again before each line, since a line may make the connection busy or
    // close it. If an id and a password are typed during the delay after a failed logon, both are
    // taken; the password starts a new check, and lines after it wait for that result.
    while (!typed_ahead_.empty() && step_ != step::busy && step_ != step::closed && !closing_ && !socket_closed_) {
      std::string line = std::move(typed_ahead_.front());
      typed_ahead_.pop_front();
      on_line(line);
    }
  }

  // ---- logon ----------------------------------------------------------------

  void ask_user_id() {
    codec_.send_text(server_.config_.registration ? "\nUser id (or NEW to register): " : "\nUser id: ");
    enter(step::user_id, max_user_id_length, false);
  }

  void read_user_id(std::string_view line) {
    std::string id = trim(line);
    if (id.empty()) return ask_user_id();
    if (same_text(id, "new")) {
      if (!server_.config_.registration) {
        codec_.send_text("Registration is closed on this board.\n");
        return ask_user_id();
      }
      return ask_new_user_id();
    }
    // The account is not looked up yet: a known and an unknown id get the same password prompt,
    // and both go through a full check.
    pending_user_id_ = id;
    codec_.send_text("Password: ");
    enter(step::password, password_input_limit, true);
  }

  void read_password(std::string_view line) {
    std::optional<account> found = server_.board_.accounts().find(pending_user_id_);
    // An unknown id is checked against a dummy hash, so it takes as long
    // and looks the same as a wrong password.
    std::string hash = found && !found->password_hash.empty() ? found->password_hash : server_.dummy_hash_;
    // line is valid only during this call and the worker must not read the connection's fields, so
    // the job carries its own copies of the hash and the password.
    run_on_worker([hash, password = std::string(line)]() mutable {
      bool ok = verify_password(hash, password);
      forget_secret(password);
      return ok;
    }, [this, found](bool ok) {
      if (ok && found && !found->password_hash.empty()) {
        // Tested only once the password has matched, so a wrong one does not reveal that the
        // account is online. Test and logon run in one handler on the loop's thread, so two checks
        // that ran side by side cannot slip past each other.
        if (already_online(found->user_id)) {
          // One visit at a time: two channels would share one reader record
          // and one last-use date.
          codec_.send_text("That account is already on the board.\n");
          ask_user_id();
          return read_typed_ahead();
        }
        spdlog::info("{} logged on from {}", found->user_id, address_);
        std::string welcome = "Welcome back, " + found->user_id + ".";
        if (found->last_use_date != 0) welcome += " Your last visit was on " + format_date(found->last_use_date) + ".";
        codec_.send_text(welcome + "\n");
        return go_online(*found);
      }
      failed_logon(found.has_value());
    });
  }

  // known_id: the id typed names an account. An unknown one is not logged,
  // since it is often a password typed at the wrong prompt.
  void failed_logon(bool known_id) {
    ++failed_logons_;
    spdlog::warn("failed logon for {} from {} ({} on this connection)",
                 known_id ? pending_user_id_ : std::string("an unknown user id"), address_, failed_logons_);
    // The delay follows the address while failed_logons_ follows the connection. Starting from
    // nothing, three failures wait 1, 2 and 4 seconds and the connection ends; the first failure
    // after calling again waits 8.
    auto delay = server_.note_failed_logon(address_);
    become_busy();
    delay_timer_.expires_after(delay);
    delay_timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec || self->socket_closed_ || self->closing_) return;
      // Tested after the delay, so that the last failure is answered as slowly as the others.
      if (self->failed_logons_ >= max_failed_logons) {
        self->finish("Wrong user id or password. Too many failed logons; goodbye.\n");
        return;
      }
      self->codec_.send_text("Wrong user id or password.\n");
      self->ask_user_id();
      self->read_typed_ahead();
    });
  }

  bool already_online(const std::string& user_id) const {
    for (channel* other : server_.board_.channels_online())
      if (same_text(other->account.user_id, user_id)) return true;
    return false;
  }

  void go_online(const account& a) {
    // The step is set before log_on because the logon itself may move it on, for example by
    // hanging up. The channel's own input limit replaces the default only if the user is still
    // online afterwards.
    enter(step::online, default_input_limit, false);
    server_.board_.log_on(*channel_, a);
    if (step_ == step::online) codec_.set_input_limit(channel_->input_limit);
  }

  // ---- registration ---------------------------------------------------------

  void ask_new_user_id() {
    codec_.send_text("\nA user id has 3 to 28 letters, digits, spaces, '.', '_' or '-'.\n"
                     "Choose a user id (Enter to go back): ");
    enter(step::new_user_id, max_user_id_length, false);
  }

  void read_new_user_id(std::string_view line) {
    std::string id = trim(line);
    if (id.empty()) return ask_user_id();
    // "new" in any case is refused, because read_user_id takes it as the wish to register and its
    // owner could never log on.
    if (!valid_user_id(id) || same_text(id, "new")) {
      codec_.send_text("That is not a user id you can have.\n");
      return ask_new_user_id();
    }
    if (server_.board_.accounts().find(id)) {
      codec_.send_text("That user id is taken; choose another.\n");
      return ask_new_user_id();
    }
    // Starts from an empty account, so nothing from an earlier attempt on this connection is
    // carried over.
    draft_ = account{};
    draft_.user_id = id;
    ask_new_password();
  }

  void ask_new_password() {
    codec_.send_text("Choose a password (at least 8 characters): ");
    enter(step::new_password, password_input_limit, true);
  }

  void read_new_password(std::string_view line) {
    if (line.size() < min_password_length) {
      codec_.send_text("That password is too short.\n");
      return ask_new_password();
    }
    pending_password_ = line;
    codec_.send_text("Type the password again: ");
    enter(step::new_password_again, password_input_limit, true);
  }

  void read_new_password_again(std::string_view line) {
    if (line != pending_password_) {
      // Both entries are given up and the choice starts again, since nobody can tell which of the
      // two was the mistyped one.
      forget_secret(pending_password_);
      codec_.send_text("The two passwords differ.\n");
      return ask_new_password();
    }
    codec_.send_text("Your age: ");
    enter(step::age, 3, false);
  }

  void read_age(std::string_view line) {
    std::string t = trim(line);
    bool digits = !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    int age = digits ? std::stoi(t) : 0;
    if (age < 1 || age > 120) {
      codec_.send_text("Your age, as a number from 1 to 120: ");
      return;
    }
    draft_.age = age;
    codec_.send_text("Your sex (M or F): ");
    enter(step::sex, 1, false);
  }

  void read_sex(std::string_view line) {
    std::string t = trim(line);
    if (t.size() != 1 || (std::toupper(static_cast<unsigned char>(t[0])) != 'M' &&
                          std::toupper(static_cast<unsigned char>(t[0])) != 'F')) {
      codec_.send_text("Your sex (M or F): ");
      return;
    }
    draft_.sex = static_cast<char>(std::toupper(static_cast<unsigned char>(t[0])));
    // Worked out here and kept in a field, so that the default named in the prompt is the one
    // read_ansi applies to an empty answer.
    ansi_default_ = terminal_takes_ansi(codec_.terminal_type());
    codec_.send_text(ansi_default_ ? "ANSI colour (Y/N, Enter for Y): " : "ANSI colour (Y/N, Enter for N): ");
    enter(step::ansi, 3, false);
  }

  void read_ansi(std::string_view line) {
    std::string t = trim(line);
    bool ansi;
    if (t.empty()) {
      ansi = ansi_default_;
    } else if (same_text(t, "y") || same_text(t, "yes")) {
      ansi = true;
    } else if (same_text(t, "n") || same_text(t, "no")) {
      ansi = false;
    } else {
      codec_.send_text("ANSI colour (Y or N): ");
      return;
    }
    draft_.ansi = ansi;
    draft_.last_use_date = host_runtime().clock.today_packed();
    password_cost cost = server_.config_.password;
    // Copied before the wipe, since the job runs after pending_password_ has been cleared.
    std::string password = pending_password_;
    forget_secret(pending_password_);
    run_on_worker_text([cost, password]() mutable {
      std::string hash = hash_password(password, cost);
      forget_secret(password);
      return hash;
    }, [this](std::string hash) {
      if (server_.board_.accounts().find(draft_.user_id)) {  // taken while we hashed
        codec_.send_text("That user id was taken meanwhile; choose another.\n");
        return ask_new_user_id();
      }
      draft_.password_hash = hash;
      // An exception let through here would leave io.run() and end the host for everyone, so a
      // failed save ends this connection alone.
      try {
        server_.board_.accounts().save(draft_);
      } catch (const std::exception& e) {
        spdlog::error("registering {}: {}", draft_.user_id, e.what());
        return finish("Your account could not be stored; please call again later.\n");
      }
      spdlog::info("{} registered from {}", draft_.user_id, address_);
      codec_.send_text("Welcome, " + draft_.user_id + "!\n");
      go_online(draft_);
    });
  }

  // ---- password change ------------------------------------------------------

  // Back to the settings, where the password change began.
  void back_to_board(std::string_view message) {
    codec_.send_text(message);
    // The board becomes the reader of lines again before it shows the settings. The step is tested
    // once more afterwards, as in go_online, because showing them may have moved it on.
    enter(step::online, default_input_limit, false);
    server_.board_.show_settings(*channel_);
    channel_->flush();
    if (step_ == step::online) codec_.set_input_limit(channel_->input_limit);
  }

  void read_current_password(std::string_view line) {
    if (line.empty()) return back_to_board("Your password is unchanged.\n");
    // The hash comes from the store and not from the account copy in the channel. channel_ is
    // still set when the result arrives: it is cleared only in teardown, which follows hard_close,
    // and run_on_worker drops results once the socket is closed.
    std::optional<account> a = server_.board_.accounts().find(channel_->account.user_id);
    std::string hash = a ? a->password_hash : std::string();
    run_on_worker([hash, password = std::string(line)]() mutable {
      bool ok = verify_password(hash, password);
      forget_secret(password);
      return ok;
    }, [this](bool ok) {
      if (!ok) return wrong_current_password();
      codec_.send_text("New password (at least 8 characters, Enter to keep the old one): ");
      enter(step::changed_password, password_input_limit, true);
    });
  }

  void wrong_current_password() {
    // Not reset by leaving the dialogue or by a right password, so three wrong ones end the
    // connection even when they are spread over several password changes.
    ++wrong_passwords_;
    spdlog::warn("wrong current password for {} from {} ({} on this connection)", channel_->account.user_id,
                 address_, wrong_passwords_);
    become_busy();
    delay_timer_.expires_after(wrong_password_delay);
    delay_timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec || self->socket_closed_ || self->closing_) return;
      if (self->wrong_passwords_ >= max_wrong_passwords) {
        self->finish("That is not your password. Too many wrong passwords; goodbye.\n");
        return;
      }
      self->back_to_board("That is not your password.\n");
      self->read_typed_ahead();
    });
  }

  void read_changed_password(std::string_view line) {
    if (line.empty()) return back_to_board("Your password is unchanged.\n");
    if (line.size() < min_password_length) {
      codec_.send_text("That password is too short.\nNew password (at least 8 characters, Enter to keep the old one): ");
      return;
    }
    pending_password_ = line;
    codec_.send_text("Type the new password again: ");
    enter(step::changed_password_again, password_input_limit, true);
  }

  void read_changed_password_again(std::string_view line) {
    if (line != pending_password_) {
      // Unlike in registration, two differing entries end the dialogue; a new try begins from the
      // settings with the current password.
      forget_secret(pending_password_);
      return back_to_board("The two passwords differ; your password is unchanged.\n");
    }
    password_cost cost = server_.config_.password;
    std::string password = pending_password_;
    forget_secret(pending_password_);
    run_on_worker_text([cost, password]() mutable {
      std::string hash = hash_password(password, cost);
      forget_secret(password);
      return hash;
    }, [this](std::string hash) {
      // Read again after the hashing, so that changes saved to the account meanwhile are kept and
      // only the hash is replaced.
      std::optional<account> a = server_.board_.accounts().find(channel_->account.user_id);
      if (!a) return back_to_board("Your account is gone; your password is unchanged.\n");
      a->password_hash = hash;
      try {
        server_.board_.accounts().save(*a);
      } catch (const std::exception& e) {
        spdlog::error("password of {}: {}", a->user_id, e.what());
        return back_to_board("Your password could not be stored; it is unchanged.\n");
      }
      spdlog::info("{} changed the password", a->user_id);
      back_to_board("Your password is changed.\n");
    });
  }

  // ---- the worker -----------------------------------------------------------
  // work runs on a worker thread and touches no board state; done runs back
  // on the board's thread, unless the connection went away meanwhile.

  template <typename Work, typename Done>
  void run_on_worker(Work work, Done done) {
    // The connection turns busy before the job is posted, so lines that arrive before the result
    // are queued and no second check can start beside this one. The done callbacks hold a bare
    // this; self, passed along to the worker and back, keeps it valid.
    become_busy();
    auto self = shared_from_this();
    asio::post(server_.workers_, [self, work = std::move(work), done = std::move(done)]() mutable {
      // Stays false if work throws, so a check that breaks down counts as a wrong password.
      bool result = false;
      try {
        result = work();
      } catch (const std::exception& e) {
        spdlog::error("password check: {}", e.what());
      }
      asio::post(self->server_.io_, [self, result, done = std::move(done)]() mutable {
        // The user may have left while the worker ran. Without this test done would carry on the
        // dialogue of a closed connection, whose channel_ may be null by now.
        if (self->socket_closed_ || self->closing_) return;
        done(result);
        self->read_typed_ahead();
      });
    });
  }

  template <typename Work, typename Done>
  void run_on_worker_text(Work work, Done done) {
    become_busy();
    auto self = shared_from_this();
    asio::post(server_.workers_, [self, work = std::move(work), done = std::move(done)]() mutable {
      // Empty means that work threw. There is no hash to store then, so done is not called and the
      // connection ends with a message instead.
      std::optional<std::string> result;
      try {
        result = work();
      } catch (const std::exception& e) {
        spdlog::error("password hashing: {}", e.what());
      }
      asio::post(self->server_.io_, [self, result = std::move(result), done = std::move(done)]() mutable {
        if (self->socket_closed_ || self->closing_) return;
        if (!result) return self->finish("The board could not store your password; please call again later.\n");
        done(std::move(*result));
        self->read_typed_ahead();
      });
    });
  }

  telnet_server& server_;
  asio::ip::tcp::socket socket_;
  telnet_codec codec_;
  asio::steady_timer idle_timer_;
  asio::steady_timer delay_timer_;
  std::string address_;
  // Owned by the board. Null before start() and after teardown(); in between it stays valid, even
  // once the socket is closed.
  channel* channel_ = nullptr;
  std::array<char, 4096> read_buffer_{};
  std::string pending_;    // output not yet handed to the socket
  std::string in_flight_;  // output being written
  bool writing_ = false;
  bool closing_ = false;        // close once the output is sent
  bool socket_closed_ = false;
  bool torn_down_ = false;

  step step_ = step::user_id;
  std::string pending_user_id_;
  std::string pending_password_;
  unsigned failed_logons_ = 0;
  unsigned wrong_passwords_ = 0;  // in the password change
  std::deque<std::string> typed_ahead_;
  // The account being registered. It reaches the store only in read_ansi's callback, once its hash
  // is made, so a caller who leaves early stores nothing.
  account draft_;
  bool ansi_default_ = false;
};

// ---- the server -------------------------------------------------------------

telnet_server::telnet_server(asio::io_context& io, board& b, const board_config& config)
    : io_(io), board_(b), config_(config), acceptor_(io), shutdown_timer_(io) {
  // libsodium has to be initialised before the random password and the hash below are made.
  ensure_sodium();
  std::string throwaway = random_password(24);
  // Made at the configured cost, so that a check against it takes the time of a check on a
  // password stored at that setting. The password is random and not kept, and read_password
  // refuses an unknown id even if it should match.
  dummy_hash_ = hash_password(throwaway, config_.password);
  board_.change_password = [this](channel& c) {
    // A channel without an entry, or one whose connection is already gone, is passed over, so a
    // late call from the board does nothing.
    auto it = by_channel_.find(c.number);
    if (it == by_channel_.end()) return;
    if (auto conn = it->second.lock()) conn->begin_password_change();
  };
}

telnet_server::~telnet_server() {
  // The callback holds this server's address and the board may outlive the server, so it is taken
  // out first.
  board_.change_password = nullptr;
  // A copy, because teardown calls forget, which erases from connections_ and would invalidate the
  // loop's iterator. teardown is called directly since the loop may no longer run what hard_close
  // posts.
  auto remaining = connections_;
  for (const auto& c : remaining) {
    c->hard_close();
    c->teardown();
  }
  // Jobs still running use the server and its io_context when they post their results, so they
  // must end before the members are destroyed.
  workers_.join();
}

void telnet_server::start() {
  boost::system::error_code ec;
  auto address = asio::ip::make_address(config_.listen_address, ec);
  if (ec) throw std::runtime_error("listen_address " + config_.listen_address + ": " + ec.message());
  asio::ip::tcp::endpoint endpoint(address, config_.port);
  const std::string where = config_.listen_address + " port " + std::to_string(config_.port);
  acceptor_.open(endpoint.protocol(), ec);
  // Each step runs only if those before it succeeded, so ec keeps the first error for the message.
  // The address is marked reusable before bind, where it takes effect; a restarted host can then
  // bind while old connections linger in the system.
  if (!ec) acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw std::runtime_error("cannot listen on " + where + ": " + ec.message());
  // Asked of the socket rather than taken from config_, since with port 0 the system picks the
  // port.
  port_ = acceptor_.local_endpoint().port();
  accept_next();
}

void telnet_server::accept_next() {
  acceptor_.async_accept([this](boost::system::error_code ec, asio::ip::tcp::socket socket) {
    if (ec) {
      // operation_aborted is what closing the acceptor gives; accepting again after it, or during
      // a shutdown, would be pointless.
      if (ec != asio::error::operation_aborted && !shutting_down_) {
        spdlog::warn("accept: {}", ec.message());
        accept_next();
      }
      return;
    }
    boost::system::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    // Counts every connection, also those still at the logon prompts. With a maximum of 8, the
    // ninth caller gets the message and is never entered in connections_.
    if (connections_.size() >= config_.max_channels) {
      // No connection owns this socket, so the handler's shared_ptr keeps it open until the
      // message is written. The text is static because the buffer only points at it, and it
      // carries its own \r\n as no codec is involved.
      auto s = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
      static const std::string full = "The board is full; please call again later.\r\n";
      asio::async_write(*s, asio::buffer(full), [s](boost::system::error_code, size_t) {
        boost::system::error_code e;
        s->close(e);
      });
    } else {
      auto c = std::make_shared<connection>(*this, std::move(socket));
      connections_.insert(c);
      c->start();
    }
    accept_next();
  });
}

void telnet_server::forget(const std::shared_ptr<connection>& c) {
  connections_.erase(c);
  // The last connection to go ends the two-second wait early, and with it the last work that keeps
  // io.run() from returning.
  if (shutting_down_ && connections_.empty()) shutdown_timer_.cancel();
}

void telnet_server::shutdown() {
  if (shutting_down_) return;
  // Set first: a second signal changes nothing, and the failing accept and forget() both look at
  // it.
  shutting_down_ = true;
  spdlog::info("shutting down: {} connections", connections_.size());
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  board_.stop();  // tells everyone, logs them off, runs the shutdown routines
  auto remaining = connections_;
  // The board has logged everyone off by now, so finish() only lets the output drain. Connections
  // that close at once still reach forget() later, through a posted teardown, when the timer below
  // is already set and can be cancelled.
  for (const auto& c : remaining) c->finish("");
  // A client that does not take its last output is not waited for long.
  shutdown_timer_.expires_after(std::chrono::seconds(2));
  shutdown_timer_.async_wait([this](boost::system::error_code ec) {
    if (ec) return;
    auto still_open = connections_;
    for (const auto& c : still_open) c->hard_close();
  });
}

std::chrono::milliseconds telnet_server::note_failed_logon(const std::string& address) {
  auto now = std::chrono::steady_clock::now();
  // Old records are cleared out only when the table has grown past 4096 addresses, so the usual
  // failure does not pay for a walk through all of them.
  if (failures_.size() > 4096) {
    std::erase_if(failures_, [&](const auto& entry) { return now - entry.second.last > failure_memory; });
  }
  failure_record& r = failures_[address];
  // Compared before r.last is overwritten, or the gap would be 0 each time and the count would
  // never start again.
  if (now - r.last > failure_memory) r.count = 0;
  r.last = now;
  // Raised before the delay is worked out, so count - 1 cannot wrap below 0. The sixth failure
  // gives min(5, 4) = 4 and 1 << 4 = 16 seconds.
  ++r.count;
  // 1, 2, 4, 8, then 16 seconds for each further failure within the memory.
  return std::chrono::milliseconds(1000) * (1u << std::min(r.count - 1, 4u));
}

}  // namespace korvane
