// The SSH listener and its connections. One connection goes through these
// phases:
//
//   PHASE           WAITS FOR                                NEXT
//   key_exchange    the client's half of the key exchange    authenticating | gone
//   authenticating  an auth request; a password check        opening | gone (too many)
//   opening         a session channel, its pty and shell     board
//   board           typed bytes, window changes, the end     closing | gone
//   closing         our last output to leave                 gone
//   gone            nothing: torn down, outside any call
//
// The logon deadline runs from the accept until the board phase; a
// connection that has not reached the board by then is cut off.
//
// libssh calls back (channel requests, typed bytes) from inside its packet
// handling. Those callbacks only note what happened; pump() acts on it after
// libssh has returned, so the board is never entered from inside libssh and
// never writes to a session that is in the middle of reading.
//
// The socket is Asio's; libssh gets a duplicate of its descriptor. Whatever
// libssh does with its copy, the descriptor Asio waits on stays open until
// the connection is torn down, so it can never be reused under a wait.
#include "server/ssh/ssh_door.h"
#include "server/logging/audit_log.h"

#include <libssh/callbacks.h>
#include <sodium.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cctype>
#include <stdexcept>

#include "server/accounts/public_keys.h"
#include "server/doors/output_queue.h"
#include "server/doors/terminal_session.h"
#include "server/logging/log_budget.h"
#include "server/ssh/host_key.h"

namespace korvane {
namespace {

constexpr unsigned max_auth_requests = 10;   // of any method, per connection
constexpr unsigned max_wrong_passwords = 3;  // as at the telnet logon prompt
constexpr size_t typed_max = 64 * 1024;      // typed bytes not yet taken by the board
constexpr auto closing_grace = std::chrono::seconds(3);
constexpr unsigned pump_rounds = 16;         // before others get a turn

bool is_new(std::string_view user) {
  return user.size() == 3 && std::tolower(static_cast<unsigned char>(user[0])) == 'n' &&
         std::tolower(static_cast<unsigned char>(user[1])) == 'e' &&
         std::tolower(static_cast<unsigned char>(user[2])) == 'w';
}

// The board checks passwords on a worker, so an authentication request is
// held and answered later. libssh's callback form of its server API must
// answer at once, so the door takes requests as messages; libssh marks the
// getters of a message's password and pty as deprecated in favour of those
// callbacks, and they are used here, in one place.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::string password_of(ssh_message m) {
  const char* p = ssh_message_auth_password(m);
  return p ? std::string(p) : std::string();
}

struct pty_request {
  std::string terminal_type;
  int width = 0;
  int height = 0;
};

pty_request pty_of(ssh_message m) {
  const char* term = ssh_message_channel_request_pty_term(m);
  return {term ? std::string(term) : std::string(), ssh_message_channel_request_pty_width(m),
          ssh_message_channel_request_pty_height(m)};
}

// The key a publickey request offers (owned by the message), and whether it
// came signed: SSH_PUBLICKEY_STATE_NONE for a client asking whether the key
// would do, VALID once libssh has checked the signature over this session,
// WRONG when that check failed.
ssh_key key_of(ssh_message m) { return ssh_message_auth_pubkey(m); }
enum ssh_publickey_state_e key_state_of(ssh_message m) { return ssh_message_auth_publickey_state(m); }
#pragma GCC diagnostic pop

// Told to a caller of a board that takes no passwords over SSH.
constexpr const char* keys_only_notice =
    "This board takes no passwords over SSH: log on with an SSH key you have added in your settings, or ask the "
    "sysop to add yours.\r\n";

unsigned window_dimension(int n) { return static_cast<unsigned>(std::clamp(n, 0, 1000)); }

void wipe(std::string& secret) {
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
}

}  // namespace

class ssh_connection : public std::enable_shared_from_this<ssh_connection>,
                       public door_connection,
                       public terminal_link {
 public:
  ssh_connection(ssh_door& door, asio::ip::tcp::socket socket)
      : door_connection("ssh", korvane::peer_address(socket)),
        door_(door),
        socket_(std::move(socket)),
        deadline_(door.io_),
        address_(door_connection::peer_address()),
        output_(door.settings_.output_cap_bytes) {}

  ~ssh_connection() override {
    if (held_password_) ssh_message_free(held_password_);
    if (session_) ssh_free(session_);
  }

  void start() {
    session_ = ssh_new();
    int fd = ::dup(socket_.native_handle());
    if (!session_ || fd < 0 || ssh_bind_accept_fd(door_.bind_, session_, fd) != SSH_OK) {
      if (fd >= 0 && !session_) ::close(fd);
      spdlog::warn("ssh: cannot take the connection from {}: {}", address_,
                   session_ ? ssh_get_error(door_.bind_) : "out of memory");
      return close_now();
    }
    ssh_set_blocking(session_, 0);
    // As the board's settings are when the caller comes.
    passwords_ = door_.desk_.config().ssh_password_logon;
    ssh_set_auth_methods(session_, passwords_ ? SSH_AUTH_METHOD_PUBLICKEY | SSH_AUTH_METHOD_PASSWORD
                                              : SSH_AUTH_METHOD_PUBLICKEY);
    callbacks_.userdata = this;
    callbacks_.channel_data_function = &ssh_connection::on_data;
    callbacks_.channel_eof_function = &ssh_connection::on_eof;
    callbacks_.channel_close_function = &ssh_connection::on_close;
    ssh_callbacks_init(&callbacks_);
    if (connection_lines::admit(address_)) spdlog::info("ssh: connection from {}", address_);
    if (door_.settings_.logon_deadline.count() > 0) {
      deadline_.expires_after(door_.settings_.logon_deadline);
      deadline_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (ec || self->phase_ == phase::gone) return;
        if (self->phase_ == phase::closing) return self->close_now();
        if (self->phase_ != phase::board) {
          spdlog::info("ssh: {} did not log on in time", self->address_);
          self->close_now();
        }
      });
    }
    pump();
  }

  // ---- terminal_link --------------------------------------------------------

  void send_bytes(std::string_view bytes) override {
    if (phase_ == phase::gone || phase_ == phase::closing) return;
    if (!output_.add(bytes)) {
      spdlog::warn("ssh: {} stopped reading: output cap reached, connection closed", address_);
      return close_now();
    }
    if (!pumping_) write_output();
  }

  void close_after_output() override {
    if (phase_ == phase::gone || phase_ == phase::closing) return;
    phase_ = phase::closing;
    deadline_.expires_after(closing_grace);
    deadline_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec && self->phase_ != phase::gone) self->close_now();
    });
    if (!pumping_) write_output();
  }

  std::string peer_address() const override { return address_; }
  std::string_view door() const override { return door_connection::door(); }

  // ---- door_connection ------------------------------------------------------

  // Still on the way to the board's prompt (the dialogue counts itself).
  bool before_logon() const override {
    return phase_ == phase::key_exchange || phase_ == phase::authenticating || phase_ == phase::opening;
  }
  void begin_shutdown() override { close_after_output(); }
  void cut_off() override { close_now(); }
  void let_go() override { teardown(); }
  // A handshake counts as logging on from the accept: until its password
  // is being checked, or has been found right, it is displaced as a caller
  // at a prompt is. No words can reach it before its shell.
  stage logon_stage() const override {
    switch (phase_) {
      case phase::key_exchange: return stage::handshake;
      case phase::authenticating: return password_on_worker_ ? stage::settled : stage::handshake;
      case phase::opening: return registering_ ? stage::handshake : stage::settled;
      case phase::board: return caller_ && caller_->at_logon_prompt() ? stage::at_prompt : stage::settled;
      case phase::closing:
      case phase::gone: return stage::settled;
    }
    return stage::settled;
  }
  std::chrono::steady_clock::time_point last_sign() const override {
    return caller_ ? caller_->last_typed() : door_connection::last_sign();
  }

  // Cuts the connection at once; the teardown runs later, outside any call.
  void close_now() {
    if (phase_ == phase::gone) return;
    phase_ = phase::gone;
    if (refusals_.unlogged() > 0)
      spdlog::info("ssh: {}: {} requests refused in all, {} of them not logged", address_, refusals_.events(),
                   refusals_.unlogged());
    boost::system::error_code ignored;
    deadline_.cancel();
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    asio::post(door_.io_, [self = shared_from_this()] { self->teardown(); });
  }

  // Tells the board the caller is gone and forgets the connection. Also
  // called when the door goes away.
  void teardown() {
    if (torn_down_) return;
    torn_down_ = true;
    phase_ = phase::gone;
    if (caller_) {
      auto caller = std::move(caller_);
      caller->hang_up();
    }
    password_check_.cancel();
    if (held_password_) {
      ssh_message_free(held_password_);
      held_password_ = nullptr;
    }
    door_.table_.forget(*this);
  }

 private:
  enum class phase { key_exchange, authenticating, opening, board, closing, gone };

  // ---- the socket -----------------------------------------------------------

  // Lets libssh read and write what it can, acts on what it reported, and
  // waits for the socket again. libssh reads at most a few kilobytes per
  // call and Asio's waits are edge-triggered, so it goes round while the
  // socket still holds bytes, and then yields to the others.
  void pump() {
    if (phase_ == phase::gone) return;
    pumping_ = true;
    for (unsigned round = 0; round < pump_rounds && phase_ != phase::gone; ++round) {
      read_session();
      if (phase_ == phase::gone) break;
      act_on_channel();
      if (phase_ == phase::gone) break;
      write_output();
      if (phase_ == phase::gone) break;
      if (session_closed()) {
        spdlog::info("ssh: {} {}", address_, describe_end());
        close_now();
        break;
      }
      boost::system::error_code ec;
      if (socket_.available(ec) == 0 || ec) {
        pumping_ = false;
        return wait_for_socket();
      }
    }
    pumping_ = false;
    if (phase_ != phase::gone) asio::post(door_.io_, [self = shared_from_this()] { self->pump(); });
  }

  void wait_for_socket() {
    if (phase_ == phase::gone) return;
    if (!reading_) {
      reading_ = true;
      socket_.async_wait(asio::socket_base::wait_read, [self = shared_from_this()](boost::system::error_code ec) {
        self->reading_ = false;
        if (ec) return;
        self->pump();
      });
    }
    if (!writing_ && (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING)) {
      writing_ = true;
      socket_.async_wait(asio::socket_base::wait_write, [self = shared_from_this()](boost::system::error_code ec) {
        self->writing_ = false;
        if (ec) return;
        self->pump();
      });
    }
  }

  bool session_closed() const {
    return (ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
  }

  std::string describe_end() const {
    if (ssh_get_status(session_) & SSH_CLOSED_ERROR) {
      std::string why = ssh_get_error(session_);
      return "connection ended: " + (why.empty() ? std::string("protocol error") : why);
    }
    return "closed the connection";
  }

  // Runs libssh's packet handling: the key exchange, then the requests.
  void read_session() {
    if (phase_ == phase::key_exchange) {
      int rc = ssh_handle_key_exchange(session_);
      if (rc == SSH_ERROR) {
        spdlog::info("ssh: key exchange with {} failed: {}", address_, ssh_get_error(session_));
        return close_now();
      }
      if (rc != SSH_OK) return;
      phase_ = phase::authenticating;
    }
    while (phase_ != phase::gone) {
      ssh_message m = ssh_message_get(session_);
      if (!m) break;
      take_message(m);
    }
  }

  // ---- requests ---------------------------------------------------------------

  void take_message(ssh_message m) {
    const int type = ssh_message_type(m);
    const int subtype = ssh_message_subtype(m);
    if (type == SSH_REQUEST_AUTH) return take_auth(m, subtype);
    if (type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_SESSION && phase_ == phase::opening &&
        !channel_) {
      channel_ = ssh_message_channel_request_open_reply_accept(m);
      ssh_message_free(m);
      if (!channel_) return close_now();
      ssh_set_channel_callbacks(channel_, &callbacks_);
      return;
    }
    if (type == SSH_REQUEST_CHANNEL && channel_ && ssh_message_channel_request_channel(m) == channel_ &&
        take_channel_request(m, subtype)) {
      ssh_message_channel_request_reply_success(m);
      ssh_message_free(m);
      return;
    }
    // A client may ask again and again: the first few refusals are logged,
    // the rest summed up when the connection closes.
    if (type == SSH_REQUEST_CHANNEL_OPEN) {
      if (refusals_.spend())
        spdlog::info("ssh: {} refused a channel of kind {} ({})", address_, subtype, describe_channel_kind(subtype));
    } else if (type == SSH_REQUEST_GLOBAL) {
      if (refusals_.spend())
        spdlog::info("ssh: {} refused a global request ({})", address_,
                     subtype == SSH_GLOBAL_REQUEST_TCPIP_FORWARD ? "port forwarding" : "other");
    } else if (type == SSH_REQUEST_CHANNEL && subtype != SSH_CHANNEL_REQUEST_ENV) {
      // (Clients send their locale as environment with every session.)
      if (refusals_.spend()) spdlog::info("ssh: {} refused {}", address_, describe_channel_request(m, subtype));
    }
    // A service request (ssh-userauth) is granted by the default answer;
    // everything else is refused by it.
    ssh_message_reply_default(m);
    ssh_message_free(m);
  }

  // A pty, the shell, a new window size: true when granted. Everything else
  // on the channel (exec, subsystems such as sftp, X11, environment) is
  // refused.
  bool take_channel_request(ssh_message m, int subtype) {
    switch (subtype) {
      case SSH_CHANNEL_REQUEST_PTY: {
        if (shell_wanted_ || shell_started_) return false;
        pty_request pty = pty_of(m);
        pty_ = true;
        terminal_type_ = pty.terminal_type.substr(0, 40);
        width_ = window_dimension(pty.width);
        height_ = window_dimension(pty.height);
        return true;
      }
      case SSH_CHANNEL_REQUEST_SHELL:
        if (shell_wanted_ || shell_started_) return false;
        shell_wanted_ = true;
        return true;
      case SSH_CHANNEL_REQUEST_WINDOW_CHANGE: {
        pty_request size = pty_of(m);
        width_ = window_dimension(size.width);
        height_ = window_dimension(size.height);
        resized_ = true;
        return true;
      }
      default:
        return false;
    }
  }

  static std::string describe_channel_request(ssh_message m, int subtype) {
    switch (subtype) {
      case SSH_CHANNEL_REQUEST_EXEC: return "a command (exec)";
      case SSH_CHANNEL_REQUEST_SUBSYSTEM: {
        const char* name = ssh_message_channel_request_subsystem(m);
        return "the subsystem " + (name ? std::string(name).substr(0, 40) : std::string("?"));
      }
      case SSH_CHANNEL_REQUEST_X11: return "X11 forwarding";
      case SSH_CHANNEL_REQUEST_PTY: return "a second pty";
      case SSH_CHANNEL_REQUEST_SHELL: return "a second shell";
      default: return "a channel request";
    }
  }

  static const char* describe_channel_kind(int subtype) {
    switch (subtype) {
      case SSH_CHANNEL_DIRECT_TCPIP: return "port forwarding";
      case SSH_CHANNEL_FORWARDED_TCPIP: return "port forwarding";
      case SSH_CHANNEL_X11: return "X11";
      case SSH_CHANNEL_SESSION: return "a second session";
      default: return "other";
    }
  }

  void take_auth(ssh_message m, int method) {
    if (++auth_requests_ > max_auth_requests) {
      spdlog::warn("ssh: {} made too many authentication attempts, connection closed", address_);
      ssh_message_free(m);
      return close_now();
    }
    if (phase_ != phase::authenticating || held_password_) {
      ssh_message_reply_default(m);
      ssh_message_free(m);
      return;
    }
    const char* user = ssh_message_auth_user(m);
    std::string user_id = user ? user : "";
    if (is_new(user_id)) return take_new(m, method);
    if (method == SSH_AUTH_METHOD_PUBLICKEY && !user_id.empty()) return take_key(m, user_id);
    if (!passwords_) return refuse_without_key(m, method);
    if (method != SSH_AUTH_METHOD_PASSWORD || user_id.empty()) {
      ssh_message_reply_default(m);  // failure, offering password
      ssh_message_free(m);
      return;
    }
    std::string password = password_of(m);
    held_password_ = m;
    user_id_ = user_id;
    // The check holds a reference to this connection, so that the door is
    // still there when it ends; tearing down cancels it.
    password_check_ = door_.desk_.check_password(
        user_id, std::move(password), address_,
        [self = shared_from_this()](logon_desk::password_check check) { self->password_checked(check); },
        [this](bool on_worker) { password_on_worker_ = on_worker; });
    wipe(password);
  }

  // A key the account holds logs it on once the client has signed with it;
  // asked first whether a key would do, the door says so only of such a
  // key. No password is checked and nothing waits for the hashing: the
  // board's prompt then takes the caller on as after a password (an account
  // locked, or on the board already, is told so there).
  void take_key(ssh_message m, const std::string& user_id) {
    const enum ssh_publickey_state_e state = key_state_of(m);
    std::optional<account> found;
    std::optional<ssh_public_key> held;
    if (state != SSH_PUBLICKEY_STATE_WRONG) {
      std::optional<std::string> offered = public_key_blob(key_of(m));
      try {
        account_store& accounts = door_.desk_.the_board().accounts();
        found = accounts.find(user_id);
        if (found && offered)
          for (ssh_public_key& k : accounts.ssh_keys(found->user_id))
            if (k.blob == *offered) held = std::move(k);
      } catch (const account_error& e) {
        spdlog::error("ssh: the keys of {} cannot be read: {}", user_id, e.what());
      }
    }
    if (!held) {
      ssh_message_reply_default(m);  // failure: the client may offer another key
      ssh_message_free(m);
      return;
    }
    if (state == SSH_PUBLICKEY_STATE_NONE) {
      ssh_message_auth_reply_pk_ok_simple(m);
      ssh_message_free(m);
      return;
    }
    user_id_ = found->user_id;  // as the account spells it
    ssh_message_auth_reply_success(m, 0);
    ssh_message_free(m);
    phase_ = phase::opening;
    security_event(spdlog::level::info, "ssh: {} authenticated as {} with the {} key {}", address_, user_id_,
                   held->type, held->fingerprint);
    door_.desk_.remember_logon(user_id_, address_);
  }

  // On a board that takes no passwords over SSH: the caller is told so at
  // its first request (clients ask with "none" first, and one without a key
  // goes no further); one that tries a password anyway, or any other way
  // in, is let go after the word.
  void refuse_without_key(ssh_message m, int method) {
    if (!told_keys_only_) {
      told_keys_only_ = true;
      ssh_string banner = ssh_string_from_char(keys_only_notice);
      if (banner) {
        ssh_send_issue_banner(session_, banner);
        ssh_string_free(banner);
      }
    }
    if (method == SSH_AUTH_METHOD_PASSWORD) {
      std::string ignored = password_of(m);
      wipe(ignored);
    }
    ssh_message_reply_default(m);
    ssh_message_free(m);
    if (method != SSH_AUTH_METHOD_NONE) {
      spdlog::info("ssh: {} tried to log on without a key; this board takes keys only", address_);
      close_after_output();
    }
  }

  // `new` registers: it comes in without a password (none, or
  // keyboard-interactive without prompts; a password typed is ignored).
  void take_new(ssh_message m, int method) {
    if (!door_.desk_.config().registration) {
      if (!told_closed_) {
        told_closed_ = true;
        ssh_string banner = ssh_string_from_char("Registration is closed on this board.\r\n");
        if (banner) {
          ssh_send_issue_banner(session_, banner);
          ssh_string_free(banner);
        }
      }
      ssh_message_reply_default(m);
      ssh_message_free(m);
      return;
    }
    if (method == SSH_AUTH_METHOD_PASSWORD) {
      std::string ignored = password_of(m);
      wipe(ignored);
    }
    ssh_message_auth_reply_success(m, 0);
    ssh_message_free(m);
    registering_ = true;
    phase_ = phase::opening;
    spdlog::info("ssh: {} came in to register", address_);
  }

  void password_checked(const logon_desk::password_check& check) {
    if (phase_ != phase::authenticating || !held_password_) return;
    ssh_message m = held_password_;
    held_password_ = nullptr;
    if (check.found) {
      user_id_ = check.found->user_id;  // as the account spells it
      ssh_message_auth_reply_success(m, 0);
      phase_ = phase::opening;
      spdlog::info("ssh: {} authenticated as {}", address_, user_id_);
    } else {
      // The desk logs failures, once for each burst of them.
      ssh_message_reply_default(m);
      ++wrong_passwords_;
    }
    ssh_message_free(m);
    if (wrong_passwords_ >= max_wrong_passwords) close_after_output();
    pump();
  }

  // ---- the channel -------------------------------------------------------------
  // Typed bytes and the channel's end come through callbacks, which only
  // note them; act_on_channel acts.

  static ssh_connection& self_of(void* userdata) { return *static_cast<ssh_connection*>(userdata); }

  static int on_data(ssh_session, ssh_channel, void* data, uint32_t length, int is_stderr, void* userdata) {
    ssh_connection& self = self_of(userdata);
    if (is_stderr) return static_cast<int>(length);
    if (self.typed_.size() + length > typed_max) {
      self.flooded_ = true;
      return static_cast<int>(length);
    }
    self.typed_.append(static_cast<const char*>(data), length);
    return static_cast<int>(length);
  }

  static void on_eof(ssh_session, ssh_channel, void* userdata) { self_of(userdata).input_ended_ = true; }
  static void on_close(ssh_session, ssh_channel, void* userdata) { self_of(userdata).channel_ended_ = true; }

  void act_on_channel() {
    if (flooded_) {
      spdlog::warn("ssh: {} typed faster than the board reads, connection closed", address_);
      return close_now();
    }
    if (shell_wanted_ && !shell_started_ && phase_ == phase::opening) {
      shell_started_ = true;
      phase_ = phase::board;
      deadline_.cancel();
      terminal_start start;
      start.user_id = registering_ ? std::string() : user_id_;
      start.registering = registering_;
      start.terminal_type = terminal_type_;
      start.width = width_;
      start.height = height_;
      start.echo = pty_;  // without a pty the client's own terminal echoes
      resized_ = false;
      caller_ = terminal_session::open(door_.table_, door_.desk_, *this, start);
      if (!caller_) {
        close_after_output();
        return;
      }
    }
    if (!caller_ || phase_ != phase::board) {
      typed_.clear();  // nothing takes keys before the board, nor after it said goodbye
    } else {
      if (resized_) {
        resized_ = false;
        caller_->window_changed(width_, height_);
      }
      if (!typed_.empty()) {
        std::string typed = std::move(typed_);
        typed_.clear();
        caller_->bytes_typed(typed);
      }
    }
    if (channel_ended_) {
      if (connection_lines::admit(address_)) spdlog::info("ssh: {} closed the session", address_);
      return close_now();
    }
    // The client will type no more (its input was a file, say) but still
    // reads: what the board said goes out, and then the visit ends.
    if (input_ended_ && phase_ != phase::closing) {
      spdlog::info("ssh: {} ended its input", address_);
      close_after_output();
    }
  }

  // Hands what the board said to libssh, as far as the channel's window
  // allows; the rest waits for the window to open. Once closing and all is
  // handed over, ends the channel and then the session.
  void write_output() {
    if (phase_ == phase::gone) return;
    while (!output_.waiting().empty() && channel_ && ssh_channel_is_open(channel_)) {
      uint32_t window = ssh_channel_window_size(channel_);
      if (window == 0) break;
      std::string_view waiting = output_.waiting();
      size_t n = std::min<size_t>({waiting.size(), window, 32 * 1024});
      int written = ssh_channel_write(channel_, waiting.data(), static_cast<uint32_t>(n));
      if (written < 0) {
        if (session_closed() || !ssh_channel_is_open(channel_)) return close_now();
        break;  // a key re-exchange is under way: later
      }
      if (written == 0) break;
      output_.handed_on(static_cast<size_t>(written));
    }
    output_.hand_on_ended();
    if (phase_ == phase::closing && (output_.empty() || !channel_)) finish_closing();
    if (!pumping_) wait_for_socket();
  }

  // With a channel, ends it (exit status 0, EOF, close) and lets the client
  // end the connection, as clients do once their session is over: a
  // disconnect of our own would show the caller a message of ours in the
  // client's words. Without one, disconnects once the output is out.
  void finish_closing() {
    if (channel_) {
      if (!channel_closing_) {
        channel_closing_ = true;
        ssh_channel_request_send_exit_status(channel_, 0);
        ssh_channel_send_eof(channel_);
        ssh_channel_close(channel_);
      }
      return;  // the closing grace cuts off a client that stays
    }
    if (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) return;  // wait until it is out
    ssh_disconnect(session_);
    close_now();
  }

  ssh_door& door_;
  asio::ip::tcp::socket socket_;
  asio::steady_timer deadline_;
  const std::string& address_;
  ssh_session session_ = nullptr;
  ssh_channel channel_ = nullptr;
  ssh_channel_callbacks_struct callbacks_{};
  phase phase_ = phase::key_exchange;
  bool pumping_ = false;
  bool reading_ = false;
  bool writing_ = false;
  bool torn_down_ = false;

  unsigned auth_requests_ = 0;
  unsigned wrong_passwords_ = 0;
  log_budget refusals_;  // requests refused: channels, forwarding, commands
  ssh_message held_password_ = nullptr;  // answered when the check is done
  pending_wait password_check_;
  bool password_on_worker_ = false;  // the held password is being checked
  std::string user_id_;
  bool registering_ = false;
  bool told_closed_ = false;
  bool passwords_ = true;       // the board takes SSH passwords (ssh_password_logon)
  bool told_keys_only_ = false;

  // Noted by the channel callbacks.
  bool pty_ = false;
  std::string terminal_type_;
  unsigned width_ = 0;
  unsigned height_ = 0;
  bool resized_ = false;
  bool shell_wanted_ = false;
  bool shell_started_ = false;
  bool input_ended_ = false;    // the client sent EOF
  bool channel_ended_ = false;  // the client closed the channel
  bool channel_closing_ = false;
  bool flooded_ = false;
  std::string typed_;

  output_queue output_;  // what the channel's window has not taken
  std::unique_ptr<terminal_caller> caller_;
};

// ---- the door -----------------------------------------------------------------

ssh_door::ssh_door(asio::io_context& io, ssh_door_settings settings, logon_desk& desk, connection_table& table)
    : io_(io),
      settings_(std::move(settings)),
      desk_(desk),
      table_(table),
      listener_(io, "ssh: ", [this](asio::ip::tcp::socket socket) { take(std::move(socket)); }) {}

ssh_door::~ssh_door() {
  table_.drop_door("ssh");
  if (bind_) ssh_bind_free(bind_);
}

void ssh_door::start() {
  host_key key = load_or_make_host_key(settings_.data_dir);
  fingerprint_ = key.fingerprint;
  if (key.made_now) spdlog::info("ssh: made the host key {}", key.file.string());
  if (key.tightened) spdlog::warn("ssh: {} could be read by others; it is now 0600", key.file.string());

  bind_ = ssh_bind_new();
  if (!bind_) throw std::runtime_error("ssh: out of memory");
  bool no = false;
  if (ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK ||
      ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_HOSTKEY, key.file.c_str()) != SSH_OK)
    throw std::runtime_error(key.file.string() + ": " + ssh_get_error(bind_));

  port_ = listener_.open(settings_.listen_address, settings_.port, "ssh_listen");
}

void ssh_door::change_limits(const ssh_door_settings& settings) {
  settings_.max_connections = settings.max_connections;
  settings_.logon_deadline = settings.logon_deadline;
  settings_.max_logons_per_address = settings.max_logons_per_address;
  settings_.output_cap_bytes = settings.output_cap_bytes;
}

void ssh_door::take(asio::ip::tcp::socket socket) {
  boost::system::error_code ignored;
  // No words can reach a caller let go before the key exchange.
  const std::string address = peer_address(socket);
  if (address != "unknown") {
    size_t on_the_way = table_.before_logon_from("ssh", address);
    if (on_the_way + desk_.logons_from(address) >= settings_.max_logons_per_address) {
      desk_.note_refused_caller(address);
      socket.close(ignored);
      return;
    }
  }
  table_.make_room("ssh", address, {.logging_on = true, .channel = false, .door_limit = settings_.max_connections});
  if (table_.count("ssh") >= settings_.max_connections) {
    socket.close(ignored);
    return;
  }
  auto c = std::make_shared<ssh_connection>(*this, std::move(socket));
  table_.enter(c);
  c->start();
}

}  // namespace korvane
