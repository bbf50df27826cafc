// The telnet door's connections. A connection is one state:
//
//   LINK      WHAT HOLDS
//   open      lines typed go to the dialogue
//   draining  the dialogue has ended; what was sent still goes out, lines
//             are dropped; then closed
//   closed    the socket is shut; the teardown is posted
//   gone      torn down: the dialogue is released (the user logged off)
//
//   open -> draining          [close_after_output: the dialogue ended (goodbye,
//                              idle, shutdown, too many failed logons)]
//   open | draining -> closed [hard_close: the output is out after draining;
//                              the client dropped, passed the output cap or
//                              broke the protocol; the server goes away]
//   closed -> gone            [teardown, posted by hard_close]
//
// Output leaves through the connection's output queue, written once the
// handler that sent it is done (so what one handler sends is one write); a
// client that lets more than the output cap pile up is cut off, and nobody
// else waits for it.
// Only what the caller types keeps the idle timer from running out; telnet
// commands and negotiation do not. What a client does wrong in the protocol
// is logged the first few times and then only counted, and the count goes
// into one line when the connection closes.

#include "server/telnet/telnet_door.h"

#include <spdlog/spdlog.h>

#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <optional>
#include <string>

#include "server/doors/output_queue.h"
#include "server/logging/log_budget.h"
#include "server/session/dialogue.h"
#include "server/telnet/telnet_codec.h"

namespace korvane {

class telnet_connection : public std::enable_shared_from_this<telnet_connection>,
                          public door_connection,
                          public telnet_listener,
                          public transport {
 public:
  telnet_connection(telnet_door& door, asio::ip::tcp::socket socket)
      : door_connection("telnet", korvane::peer_address(socket)),
        server_(door),
        socket_(std::move(socket)),
        codec_(*this),
        idle_timer_(door.io_),
        address_(door_connection::peer_address()),
        output_(door.config_.output_cap_bytes) {}

  void start() {
    dialogue_.emplace(server_.desk_, *this);
    codec_.start();
    dialogue_->start();
    arm_idle_timer();
    read_more();
  }

  // Ends the visit after its output is sent; the dialogue logs the user off
  // first, so the logoff routines' output still reaches them.
  void finish(std::string_view farewell) {
    if (link_ != link::open) return;
    dialogue_->end(farewell);
  }

  // ---- door_connection ------------------------------------------------------

  void begin_shutdown() override { finish(""); }
  void cut_off() override { hard_close(); }
  void let_go() override { teardown(); }

  // Cuts the connection at once; the teardown runs later, outside any call.
  void hard_close() {
    if (link_ == link::closed || link_ == link::gone) return;
    link_ = link::closed;
    if (protocol_faults_.unlogged() > 0)
      spdlog::info("{}: {} telnet protocol faults in all (channel {}), {} of them not logged", address_,
                   protocol_faults_.events(), channel_number(), protocol_faults_.unlogged());
    codec_.close();
    if (dialogue_) dialogue_->hang_up();
    boost::system::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    idle_timer_.cancel();
    asio::post(server_.io_, [self = shared_from_this()] { self->teardown(); });
  }

  // Releases the dialogue (which logs off, once) and forgets the connection.
  // Also called when the server goes away.
  void teardown() {
    if (link_ == link::gone) return;
    link_ = link::gone;
    dialogue_.reset();
    server_.table_.forget(*this);
  }

 private:
  enum class link { open, draining, closed, gone };

  // ---- transport ------------------------------------------------------------

  void send(std::string_view text) override { codec_.send_text(text); }
  void set_echo(bool on) override { codec_.set_password_mode(!on); }
  void set_input_limit(unsigned limit) override { codec_.set_input_limit(limit); }
  void set_word_wrap(unsigned columns) override { codec_.set_word_wrap(columns); }
  void set_single_keys(bool on) override { codec_.set_single_keys(on); }
  void set_charset(charset c) override { codec_.set_charset(c); }
  std::string terminal_type() const override { return codec_.terminal_type(); }
  std::string peer_address() const override { return address_; }
  std::string_view door() const override { return door_connection::door(); }

  void close_after_output() override {
    if (link_ != link::open) return;
    link_ = link::draining;
    if (!writing_) hard_close();
  }

  // ---- socket -------------------------------------------------------------

  bool socket_closed() const { return link_ == link::closed || link_ == link::gone; }
  int channel_number() { return dialogue_ ? dialogue_->the_channel().number : -1; }

  void read_more() {
    socket_.async_read_some(asio::buffer(read_buffer_), [self = shared_from_this()](boost::system::error_code ec, size_t n) {
      if (self->socket_closed()) return;
      if (ec) {
        spdlog::info("{} dropped the connection (channel {}): {}", self->address_, self->channel_number(),
                     ec.message());
        self->hard_close();
        return;
      }
      const size_t typed_before = self->codec_.bytes_typed();
      self->codec_.receive(std::string_view(self->read_buffer_.data(), n));
      if (self->codec_.bytes_typed() != typed_before) self->arm_idle_timer();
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
    asio::post(server_.io_, [self = shared_from_this()] {
      self->writing_ = false;
      self->write_more();
      if (!self->writing_ && self->link_ == link::draining) self->hard_close();
    });
  }

  void write_more() {
    if (output_.waiting().empty() || socket_closed()) return;
    std::string_view batch = output_.begin_write();
    writing_ = true;
    asio::async_write(socket_, asio::buffer(batch.data(), batch.size()), [self = shared_from_this()](boost::system::error_code ec, size_t) {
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

  void arm_idle_timer() {
    std::chrono::milliseconds timeout = server_.config_.idle_timeout;
    if (timeout.count() == 0 || socket_closed()) return;
    idle_timer_.expires_after(timeout);
    idle_timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec || self->socket_closed()) return;
      spdlog::info("{} idle too long (channel {})", self->address_, self->channel_number());
      self->finish("\nYou have been idle too long. Goodbye.\n");
    });
  }

  // ---- telnet events --------------------------------------------------------

  void on_line(std::string_view line) override {
    if (link_ != link::open) return;
    dialogue_->take_line(line);
  }

  void on_key(std::string_view key) override {
    if (link_ == link::open) dialogue_->take_key(key);
  }

  void on_cursor_position(unsigned row, unsigned column) override {
    if (link_ == link::open) dialogue_->cursor_position(row, column);
  }

  void on_terminal_type(std::string_view name) override { spdlog::debug("{}: terminal {}", address_, name); }

  void on_window_size(unsigned width, unsigned height) override {
    if (!dialogue_) return;
    dialogue_->the_channel().window_width = width;
    dialogue_->the_channel().window_height = height;
  }

  void on_protocol_error(std::string_view reason) override {
    if (protocol_faults_.spend()) spdlog::info("{}: {} (channel {})", address_, reason, channel_number());
  }

  telnet_door& server_;
  asio::ip::tcp::socket socket_;
  telnet_codec codec_;
  asio::steady_timer idle_timer_;
  const std::string& address_;
  std::array<char, 4096> read_buffer_{};
  output_queue output_;
  bool writing_ = false;  // a write is posted or under way
  link link_ = link::open;
  log_budget protocol_faults_;
  // Made in start() and released in teardown(); declared last, so that it
  // goes before the codec and socket it talks to.
  std::optional<dialogue> dialogue_;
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
