// The telnet door's connections. Each is a terminal link: the codec takes
// the telnet protocol out of what comes in and puts it into what goes out,
// and the terminal session (server/doors/terminal_session.h) carries the
// caller's dialogue over it. A connection is one state:
//
//   LINK      WHAT HOLDS
//   open      what is typed goes to the terminal session
//   draining  the visit has ended; what was sent still goes out, typing is
//             dropped; then closed
//   closed    the socket is shut; the teardown is posted
//   gone      torn down: the session is released (the user logged off)
//
//   open -> draining          [close_after_output: the dialogue ended (goodbye,
//                              idle, too many failed logons); the board shut
//                              down]
//   open | draining -> closed [hard_close: the output is out after draining;
//                              the client dropped, passed the output cap or
//                              broke the protocol; the door goes away]
//   closed -> gone            [teardown, posted by hard_close]
//
// Output leaves through the connection's output queue, written once the
// handler that sent it is done (so what one handler sends is one write); a
// client that lets more than the output cap pile up is cut off, and nobody
// else waits for it.
// Only what the caller types is typing (for the idle timer); telnet
// commands and negotiation are not. What a client does wrong in the
// protocol is logged the first few times and then only counted, and the
// count goes into one line when the connection closes.

#include "server/telnet/telnet_door.h"
#include "server/logging/audit_log.h"

#include <spdlog/spdlog.h>

#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <string>

#include "server/doors/output_queue.h"
#include "server/doors/terminal_session.h"
#include "server/logging/log_budget.h"
#include "server/telnet/telnet_codec.h"

namespace korvane {
namespace {

constexpr std::string_view displaced_notice =
    "\r\nMany callers are logging on; you were disconnected to make room. Please call again.\r\n";

}  // namespace

class telnet_connection : public std::enable_shared_from_this<telnet_connection>,
                          public door_connection,
                          public terminal_link,
                          private telnet_listener {
 public:
  telnet_connection(telnet_door& door, asio::ip::tcp::socket socket)
      : door_connection("telnet", korvane::peer_address(socket)),
        door_(door),
        socket_(std::move(socket)),
        codec_(*this),
        address_(door_connection::peer_address()),
        output_(door.desk_.config().output_cap_bytes) {}  // as the settings are now: SIGHUP may change it

  void start() {
    codec_.start();
    // The codec has just asked for the window's size: the greeting waits
    // for the answer.
    caller_ = terminal_session::open(door_.table_, door_.desk_, *this, terminal_start{.size_follows = true});
    if (!socket_closed()) read_more();
  }

  // ---- door_connection ------------------------------------------------------

  void begin_shutdown() override { close_after_output(); }
  void cut_off() override { hard_close(); }
  void let_go() override { teardown(); }
  stage logon_stage() const override {
    return link_ == link::open && caller_ && caller_->at_logon_prompt() ? stage::at_prompt : stage::settled;
  }
  std::chrono::steady_clock::time_point last_sign() const override {
    return caller_ ? caller_->last_typed() : door_connection::last_sign();
  }
  // Told in the same breath as the cut, when nothing of ours is on the way
  // out: the socket's buffer takes a line at once.
  void displace() override {
    if (!writing_ && output_.waiting().empty()) {
      boost::system::error_code ignored;
      socket_.non_blocking(true, ignored);
      socket_.write_some(asio::buffer(displaced_notice), ignored);
    }
    hard_close();
    teardown();
  }

  // ---- terminal_link --------------------------------------------------------

  void send_bytes(std::string_view bytes) override { codec_.send(bytes); }

  void close_after_output() override {
    if (link_ != link::open) return;
    link_ = link::draining;
    if (!writing_) hard_close();
  }

  std::string peer_address() const override { return address_; }
  std::string_view door() const override { return door_connection::door(); }

 private:
  enum class link { open, draining, closed, gone };

  // Cuts the connection at once; the teardown runs later, outside any call.
  void hard_close() {
    if (link_ == link::closed || link_ == link::gone) return;
    link_ = link::closed;
    if (protocol_faults_.unlogged() > 0)
      spdlog::info("{}: {} telnet protocol faults in all (channel {}), {} of them not logged", address_,
                   protocol_faults_.events(), channel_number(), protocol_faults_.unlogged());
    codec_.close();
    if (caller_) caller_->hang_up();
    boost::system::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    asio::post(door_.io_, [self = shared_from_this()] { self->teardown(); });
  }

  // Releases the session (whose dialogue logs off, once) and forgets the
  // connection. Also called when the door goes away.
  void teardown() {
    if (link_ == link::gone) return;
    link_ = link::gone;
    caller_.reset();
    door_.table_.forget(*this);
  }

  // ---- socket -------------------------------------------------------------

  bool socket_closed() const { return link_ == link::closed || link_ == link::gone; }
  int channel_number() const { return caller_ ? caller_->channel_number() : -1; }

  void read_more() {
    socket_.async_read_some(asio::buffer(read_buffer_), [self = shared_from_this()](boost::system::error_code ec, size_t n) {
      if (self->socket_closed()) return;
      if (ec) {
        if (connection_lines::admit(self->address_))
          spdlog::info("{} dropped the connection (channel {}): {}", self->address_, self->channel_number(),
                     ec.message());
        self->hard_close();
        return;
      }
      self->codec_.receive(std::string_view(self->read_buffer_.data(), n));
      if (self->codec_.fatal()) {
        spdlog::warn("{}: telnet protocol fault, connection closed", self->address_);
        self->hard_close();
        return;
      }
      if (!self->socket_closed()) self->read_more();
    });
  }

  void on_send(std::string_view bytes) override {
    if (socket_closed()) return;
    // Writes wait for the end of the handler (below), so one in flight was
    // handed on in an earlier turn.
    if (!output_.add(bytes)) {
      spdlog::warn("{} stopped reading: output cap reached, connection closed (channel {})", address_,
                   channel_number());
      hard_close();
      return;
    }
    if (writing_) return;
    // What this handler sends after this goes out with it, in one write:
    // an echo and the reply to the line it ends are one segment, not two.
    writing_ = true;
    asio::post(door_.io_, [self = shared_from_this()] {
      self->writing_ = false;
      self->write_more();
      if (!self->writing_ && self->link_ == link::draining) self->hard_close();
    });
  }

  void write_more() {
    if (output_.waiting().empty() || socket_closed()) return;
    std::string_view batch = output_.begin_write();
    writing_ = true;
    asio::async_write(socket_, asio::buffer(batch.data(), batch.size()),
                      [self = shared_from_this()](boost::system::error_code ec, size_t) {
                        self->writing_ = false;
                        self->output_.write_done();
                        if (self->socket_closed()) return;
                        if (ec) {
                          self->hard_close();
                          return;
                        }
                        if (!self->output_.waiting().empty()) {
                          self->write_more();
                        } else if (self->link_ == link::draining) {
                          self->hard_close();
                        }
                      });
  }

  // ---- telnet events --------------------------------------------------------

  void on_data(std::string_view bytes) override {
    if (link_ == link::open && caller_) caller_->bytes_typed(bytes);
  }

  void on_interrupt() override {
    if (link_ == link::open && caller_) caller_->interrupt();
  }

  void on_terminal_type(std::string_view name) override {
    spdlog::debug("{}: terminal {}", address_, name);
    if (caller_) caller_->terminal_named(name);
  }

  void on_window_size(unsigned width, unsigned height) override {
    if (caller_) caller_->window_changed(width, height);
  }

  void on_window_size_refused() override {
    if (caller_) caller_->window_size_unknown();
  }

  void on_protocol_error(std::string_view reason) override {
    if (protocol_faults_.spend()) spdlog::info("{}: {} (channel {})", address_, reason, channel_number());
  }

  telnet_door& door_;
  asio::ip::tcp::socket socket_;
  telnet_codec codec_;
  const std::string& address_;
  std::array<char, 4096> read_buffer_{};
  output_queue output_;
  bool writing_ = false;  // a write is posted or under way
  link link_ = link::open;
  log_budget protocol_faults_;
  // Made in start() and released in teardown(); declared last, so that it
  // goes before the codec and socket it talks to.
  std::unique_ptr<terminal_session> caller_;
};

// ---- the door ----------------------------------------------------------------

telnet_door::telnet_door(asio::io_context& io, logon_desk& desk, const board_config& config, connection_table& table)
    : io_(io),
      desk_(desk),
      config_(config),
      table_(table),
      listener_(io, "", [this](asio::ip::tcp::socket socket) { take(std::move(socket)); }) {}

telnet_door::~telnet_door() { table_.drop_door("telnet"); }

void telnet_door::start() { port_ = listener_.open(config_.listen_address, config_.port, "listen_address"); }

void telnet_door::take(asio::ip::tcp::socket socket) {
  table_.make_room("telnet", korvane::peer_address(socket), {});
  if (table_.board_full()) {
    // Told before any negotiation, and let go without a connection.
    auto s = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
    asio::async_write(*s, asio::buffer(connection_table::full_notice), [s](boost::system::error_code, size_t) {
      boost::system::error_code e;
      s->close(e);
    });
    return;
  }
  auto c = std::make_shared<telnet_connection>(*this, std::move(socket));
  table_.enter(c);
  c->start();
}

}  // namespace korvane
