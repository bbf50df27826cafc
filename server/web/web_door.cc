// The browser door's connections. Each accepted socket is first an HTTP
// connection (after the TLS handshake, when the door has a certificate):
//
//   http_connection       reads requests and serves the page's files, kept
//                         alive for a few requests; an upgrade to /board from
//                         the board's own origin becomes a terminal_connection
//   terminal_connection   the WebSocket: binary messages are typed bytes and
//                         go to the board, text messages are "resize COLS
//                         ROWS"; the board's output goes back in binary
//                         messages; a close frame ends it, with a reason the
//                         page shows
//
// Both are templates over the stream, plain TCP or TLS over TCP. A
// connection leaves the connection table (and is destroyed once its last
// handler has run) in one place per class, so the board hears of a lost
// terminal exactly once.
#include "server/web/web_door.h"

#include <openssl/err.h>
#include <sodium.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "server/config/paths.h"
#include "server/doors/output_queue.h"
#include "server/doors/terminal_session.h"
#include "server/files/whole_file.h"
#include "server/logging/audit_log.h"

namespace korvane {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

// text as HTML character data or an attribute value.
std::string html_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

constexpr auto request_timeout = std::chrono::seconds(30);
// What one address may hold of the page's side: connections not yet a
// terminal, and requests in flight among them (a browser loads the page
// over six at most). A further connection is answered 503 and closed.
constexpr unsigned page_connections_per_address = 12;
constexpr unsigned requests_in_flight_per_address = 6;
constexpr std::string_view too_many_connections =
    "HTTP/1.1 503 Service Unavailable\r\nServer: korvane-host\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\nContent-Length: 69\r\n\r\n"
    "Too many connections from your address; please try again in a moment.";
constexpr unsigned requests_per_connection = 100;
constexpr size_t request_header_max = 8192;
constexpr auto closing_grace = std::chrono::seconds(3);
constexpr unsigned window_max = 1000;
constexpr const char* board_path = "/board";
// xterm.js adds <style> elements of its own, hence 'unsafe-inline' for styles.
constexpr const char* content_security_policy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'; "
    "form-action 'none'";

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// True when a page at origin is the board's own, for a request sent to host.
// A board without TLS of its own may sit behind a proxy that adds it, so
// there an https page of the same host is its own too.
bool same_origin(std::string_view origin, std::string_view host, bool tls) {
  if (origin.empty() || host.empty()) return false;
  const std::string o = lower(origin), h = lower(host);
  return o == "https://" + h || (!tls && o == "http://" + h);
}

// "resize COLS ROWS", each from 1 to window_max.
std::optional<std::pair<unsigned, unsigned>> parse_resize(std::string_view text) {
  constexpr std::string_view word = "resize ";
  if (text.substr(0, word.size()) != word) return std::nullopt;
  text.remove_prefix(word.size());
  unsigned cols = 0, rows = 0;
  auto [after_cols, e1] = std::from_chars(text.data(), text.data() + text.size(), cols);
  if (e1 != std::errc() || after_cols == text.data() + text.size() || *after_cols != ' ') return std::nullopt;
  auto [after_rows, e2] = std::from_chars(after_cols + 1, text.data() + text.size(), rows);
  if (e2 != std::errc() || after_rows != text.data() + text.size()) return std::nullopt;
  if (cols < 1 || rows < 1 || cols > window_max || rows > window_max) return std::nullopt;
  return std::pair{cols, rows};
}

// OpenSSL's own words for an error of the TLS context, where it has them.
std::string tls_error(const boost::system::error_code& ec) {
  if (ec.category() == asio::error::get_ssl_category()) {
    if (const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()))) return reason;
  }
  return ec.message();
}

template <class Stream>
constexpr bool is_tls = !std::is_same_v<Stream, beast::tcp_stream>;

// Answers 503 without reading the request, then reads and drops what the
// client sends until it closes (for a few seconds at most): a close with its
// request unread would reset the connection, and the answer could be lost.
void refuse_at_once(asio::io_context& io, asio::ip::tcp::socket socket) {
  struct refusal {
    refusal(asio::io_context& io, asio::ip::tcp::socket s) : socket(std::move(s)), timer(io) {}
    asio::ip::tcp::socket socket;
    asio::steady_timer timer;
    std::array<char, 1024> dropped{};
    void drain(std::shared_ptr<refusal> self) {
      socket.async_read_some(asio::buffer(dropped), [self](boost::system::error_code ec, size_t) {
        if (ec) {
          self->timer.cancel();
          boost::system::error_code ignored;
          self->socket.close(ignored);
          return;
        }
        self->drain(self);
      });
    }
  };
  auto r = std::make_shared<refusal>(io, std::move(socket));
  asio::async_write(r->socket, asio::buffer(too_many_connections), [r](boost::system::error_code ec, size_t) {
    boost::system::error_code ignored;
    if (ec) return r->socket.close(ignored);
    r->socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    r->timer.expires_after(closing_grace);
    r->timer.async_wait([r](boost::system::error_code timer_ec) {
      boost::system::error_code ignored_too;
      if (!timer_ec) r->socket.close(ignored_too);
    });
    r->drain(r);
  });
}

}  // namespace

std::filesystem::path default_web_directory() { return web_directory_of(board_config{}); }

std::filesystem::path default_board_font() {
  // DejaVu Sans Mono (fonts-dejavu-core) has every CP437 character.
  std::filesystem::path font = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
  std::error_code ec;
  return std::filesystem::is_regular_file(font, ec) ? font : std::filesystem::path();
}

// ---- the terminal -------------------------------------------------------------

template <class Stream>
class terminal_connection : public door_connection,
                            public terminal_link,
                            public std::enable_shared_from_this<terminal_connection<Stream>> {
 public:
  terminal_connection(web_door& door, Stream&& stream, std::string address)
      : door_connection("web", std::move(address)),
        door_(door),
        ws_(std::move(stream)),
        address_(door_connection::peer_address()),
        close_timer_(door.io_),
        output_(door.settings_.output_cap_bytes) {}

  void accept(http::request<http::empty_body> request) {
    beast::get_lowest_layer(ws_).expires_never();  // the WebSocket keeps its own time
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, "korvane-host"); }));
    ws_.read_message_max(door_.settings_.message_max_bytes);
    ws_.binary(true);
    ws_.async_accept(request, [self = this->shared_from_this()](boost::system::error_code ec) {
      if (ec) {
        spdlog::info("web: WebSocket handshake with {} failed: {}", self->address_, ec.message());
        return self->finish();
      }
      self->opened();
    });
  }

  // ---- terminal_link --------------------------------------------------------

  void send_bytes(std::string_view bytes) override {
    if (state_ != state::open) return;
    // Writes wait for the end of the handler (below), so one in flight was
    // handed on in an earlier turn.
    if (!output_.add(bytes)) {
      spdlog::warn("web: {} stopped reading: output cap reached, connection closed", address_);
      return cut_off();
    }
    if (writing_) return;
    // What this handler sends after this goes out with it, in one message.
    writing_ = true;
    asio::post(door_.io_, [self = this->shared_from_this()] {
      self->writing_ = false;
      self->write_next();
    });
  }

  void close_after_output() override { close_with(websocket::close_code::normal, ""); }
  std::string peer_address() const override { return address_; }
  std::string_view door() const override { return door_connection::door(); }

  // ---- door_connection ------------------------------------------------------

  void begin_shutdown() override { close_with(websocket::close_code::going_away, "The board has closed."); }

  void let_go() override { caller_.reset(); }

  // From the WebSocket's handshake until the board's prompt answers: a
  // terminal still opening is a page's request.
  stage logon_stage() const override {
    if (state_ == state::accepting) return stage::page;
    return state_ == state::open && caller_ && caller_->at_logon_prompt() ? stage::at_prompt : stage::settled;
  }
  std::chrono::steady_clock::time_point last_sign() const override {
    return caller_ ? caller_->last_typed() : door_connection::last_sign();
  }

  void cut_off() override {
    if (state_ == state::gone) return;
    state_ = state::gone;
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
    close_timer_.cancel();
    finish();
  }

 private:
  enum class state { accepting, open, closing, gone };

  void opened() {
    if (state_ != state::accepting) return finish();
    state_ = state::open;
    spdlog::info("web: terminal for {}", address_);
    door_.table_.make_room("web", address_, {.logging_on = true, .channel = false});
    terminal_start start;
    start.terminal_type = "xterm-256color";  // what xterm.js is
    start.size_follows = true;  // the page's first message is its size
    caller_ = terminal_session::open(door_.table_, door_.desk_, *this, start);
    read_next();
  }

  void read_next() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](boost::system::error_code ec, size_t) {
      if (ec) {
        if (ec != websocket::error::closed && ec != asio::error::operation_aborted && self->state_ != state::gone)
          spdlog::info("web: {} {}", self->address_, ec.message());
        return self->finish();
      }
      std::string message = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      self->take(message);
      if (self->state_ != state::gone) self->read_next();
    });
  }

  void take(const std::string& message) {
    if (state_ != state::open || !caller_) return;  // after a goodbye, typing goes nowhere
    if (!ws_.got_text()) return caller_->bytes_typed(message);
    if (auto size = parse_resize(message)) return caller_->window_changed(size->first, size->second);
    spdlog::info("web: {} sent a message the page never sends, connection closed", address_);
    close_with(websocket::close_code::policy_error, "The page sent what the board does not understand.");
  }

  void write_next() {
    if (state_ == state::gone || writing_) return;
    if (output_.waiting().empty()) {
      if (state_ == state::closing) send_close();
      return;
    }
    std::string_view batch = output_.begin_write();
    writing_ = true;
    ws_.async_write(asio::buffer(batch.data(), batch.size()), [self = this->shared_from_this()](boost::system::error_code ec, size_t) {
      self->writing_ = false;
      self->output_.write_done();
      if (ec) return self->cut_off();
      self->write_next();
    });
  }

  void close_with(websocket::close_code code, std::string reason) {
    if (state_ == state::gone || state_ == state::closing) return;
    if (state_ == state::accepting) return cut_off();
    state_ = state::closing;
    close_reason_ = websocket::close_reason(code, reason);
    close_timer_.expires_after(closing_grace);
    close_timer_.async_wait([self = this->shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->cut_off();
    });
    if (!writing_) write_next();
  }

  void send_close() {
    ws_.async_close(close_reason_, [self = this->shared_from_this()](boost::system::error_code) {
      // The read still pending ends now, and with it the connection.
      self->close_timer_.cancel();
    });
  }

  // Once: the board hears at once that the caller is gone (this may be
  // inside a call from the board, when the output cap is passed); the
  // caller is let go of, and the door forgets this, later, outside any call.
  void finish() {
    if (finished_) return;
    finished_ = true;
    state_ = state::gone;
    close_timer_.cancel();
    if (caller_) caller_->hang_up();
    asio::post(door_.io_, [self = this->shared_from_this()] {
      self->caller_.reset();
      self->door_.table_.forget(*self);
    });
  }

  web_door& door_;
  websocket::stream<Stream> ws_;
  const std::string& address_;
  asio::steady_timer close_timer_;
  beast::flat_buffer buffer_;
  state state_ = state::accepting;
  bool finished_ = false;
  output_queue output_;  // each write one WebSocket message
  bool writing_ = false;  // a write is posted or under way
  websocket::close_reason close_reason_;
  std::unique_ptr<terminal_caller> caller_;
};

// ---- the page ---------------------------------------------------------------------

template <class Stream>
class http_connection : public door_connection, public std::enable_shared_from_this<http_connection<Stream>> {
 public:
  template <class... Args>
  http_connection(web_door& door, asio::ip::tcp::socket socket, Args&&... tls)
      : door_connection("web", korvane::peer_address(socket)),
        door_(door),
        stream_(std::move(socket), std::forward<Args>(tls)...),
        address_(door_connection::peer_address()) {
    ++door_.page_load_[address_].connections;
  }
  ~http_connection() override { leave_load(); }

  void start() {
    if constexpr (is_tls<Stream>) {
      beast::get_lowest_layer(stream_).expires_after(request_timeout);
      stream_.async_handshake(asio::ssl::stream_base::server,
                              [self = this->shared_from_this()](boost::system::error_code ec) {
                                if (ec) {
                                  spdlog::info("web: TLS handshake with {} failed: {}", self->address_, ec.message());
                                  return self->finish();
                                }
                                self->read_request();
                              });
    } else {
      read_request();
    }
  }

  void begin_shutdown() override { cut_off(); }
  void let_go() override {}
  stage logon_stage() const override { return finished_ ? stage::settled : stage::page; }
  // A request in flight shows itself as it begins: one that takes long to
  // come is as idle as a connection that sends nothing.
  std::chrono::steady_clock::time_point last_sign() const override { return last_sign_; }

  void cut_off() override {
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(stream_).socket().close(ignored);
    finish();
  }

 private:
  // Waits for the first bytes of the next request; the request is in
  // flight from then until its answer is out.
  void read_request() {
    parser_.emplace();
    parser_->header_limit(request_header_max);
    parser_->body_limit(0);
    beast::get_lowest_layer(stream_).expires_after(request_timeout);
    if (buffer_.size() > 0) return begin_request();
    stream_.async_read_some(buffer_.prepare(request_header_max),
                            [self = this->shared_from_this()](boost::system::error_code ec, size_t n) {
                              if (ec) return self->on_request(ec);
                              self->buffer_.commit(n);
                              self->begin_request();
                            });
  }

  void begin_request() {
    if (finished_) return;
    last_sign_ = std::chrono::steady_clock::now();
    in_flight_ = true;
    if (++door_.page_load_[address_].requests > requests_in_flight_per_address) {
      if (connection_lines::admit(address_))
        spdlog::info("web: {} has more than {} requests in flight at once; one refused", address_,
                     requests_in_flight_per_address);
      return answer(http::status::service_unavailable, "text/plain; charset=utf-8",
                    "Too many requests from your address at once; please try again in a moment.\n", false);
    }
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](boost::system::error_code ec, size_t) { self->on_request(ec); });
  }

  // The request's answer is out (or the connection ends).
  void end_request() {
    if (!in_flight_) return;
    in_flight_ = false;
    --door_.page_load_[address_].requests;
    last_sign_ = std::chrono::steady_clock::now();
  }

  // Once: the connection no longer counts against its address.
  void leave_load() {
    if (left_load_) return;
    end_request();
    left_load_ = true;
    auto it = door_.page_load_.find(address_);
    if (it != door_.page_load_.end() && --it->second.connections == 0) door_.page_load_.erase(it);
  }

  void on_request(boost::system::error_code ec) {
    if (finished_) return;
    if (ec == http::error::end_of_stream || ec == asio::error::operation_aborted || ec == beast::error::timeout ||
        ec == asio::error::eof || ec == asio::error::connection_reset)
      return end();
    if (ec) return answer(http::status::bad_request, "text/plain; charset=utf-8", "Bad request.\n", false);

    http::request<http::empty_body>& request = parser_->get();
    std::string_view target(request.target().data(), request.target().size());
    std::string_view path = target.substr(0, target.find('?'));
    if (websocket::is_upgrade(request)) {
      if (path != board_path) return answer(http::status::not_found, "text/plain; charset=utf-8", "Not found.\n", false);
      std::string_view origin(request[http::field::origin].data(), request[http::field::origin].size());
      std::string_view host(request[http::field::host].data(), request[http::field::host].size());
      if (!same_origin(origin, host, is_tls<Stream>)) {
        spdlog::warn("web: {} refused: a WebSocket from the page {} (not this board's)", address_,
                     origin.empty() ? std::string("(none)") : std::string(origin.substr(0, 100)));
        return answer(http::status::forbidden, "text/plain; charset=utf-8",
                      "Only the board's own page may open its terminal.\n", false);
      }
      return upgrade();
    }
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      return answer(http::status::method_not_allowed, "text/plain; charset=utf-8", "Only GET is served here.\n",
                    false);
    }
    if (path == board_path)
      return answer(http::status::upgrade_required, "text/plain; charset=utf-8",
                    "This is the board's WebSocket; open the page at / instead.\n", request.keep_alive());
    if (path == "/favicon.ico")  // browsers ask; the page has none
      return answer(http::status::no_content, "text/plain; charset=utf-8", "", request.keep_alive());
    auto file = door_.files_.find(std::string(path));
    if (file == door_.files_.end())
      return answer(http::status::not_found, "text/plain; charset=utf-8", "Not found.\n", request.keep_alive());
    answer(http::status::ok, file->second.content_type, file->second.body, request.keep_alive(),
           request.method() == http::verb::head);
  }

  void answer(http::status status, std::string_view type, std::string_view body, bool keep_alive,
              bool head_only = false) {
    ++served_;
    response_ = {};
    response_.result(status);
    response_.version(11);
    response_.set(http::field::server, "korvane-host");
    response_.set(http::field::content_type, beast::string_view(type.data(), type.size()));
    response_.set(http::field::cache_control, "no-cache");
    response_.set("Content-Security-Policy", content_security_policy);
    response_.set("X-Content-Type-Options", "nosniff");
    response_.set("Referrer-Policy", "no-referrer");
    if (status == http::status::method_not_allowed) response_.set(http::field::allow, "GET, HEAD");
    keep_alive = keep_alive && served_ < requests_per_connection;
    response_.keep_alive(keep_alive);
    if (head_only) {
      response_.content_length(body.size());
    } else {
      response_.body().assign(body);
      response_.prepare_payload();
    }
    response_serializer_.emplace(response_);
    if (head_only) response_serializer_->split(true);
    auto done = [self = this->shared_from_this(), keep_alive](boost::system::error_code ec, size_t) {
      self->end_request();
      if (ec) return self->cut_off();
      if (keep_alive) return self->read_request();
      self->end();
    };
    if (head_only) {
      http::async_write_header(stream_, *response_serializer_, std::move(done));
    } else {
      http::async_write(stream_, *response_serializer_, std::move(done));
    }
  }

  // The request asked for the terminal: the stream moves to a WebSocket
  // connection, which takes this one's place in the door's table.
  void upgrade() {
    leave_load();
    auto terminal = std::make_shared<terminal_connection<Stream>>(door_, std::move(stream_), address_);
    door_.table_.enter(terminal);
    terminal->accept(parser_->release());
    finished_ = true;
    door_.table_.forget(*this);
  }

  // A clean end: TLS says goodbye first; the socket closes.
  void end() {
    if (finished_) return;
    if constexpr (is_tls<Stream>) {
      beast::get_lowest_layer(stream_).expires_after(closing_grace);
      stream_.async_shutdown([self = this->shared_from_this()](boost::system::error_code) { self->cut_off(); });
    } else {
      boost::system::error_code ignored;
      beast::get_lowest_layer(stream_).socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
      cut_off();
    }
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    leave_load();
    door_.table_.forget(*this);
  }

  web_door& door_;
  Stream stream_;
  const std::string& address_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  http::response<http::string_body> response_;
  std::optional<http::response_serializer<http::string_body>> response_serializer_;
  unsigned served_ = 0;
  bool finished_ = false;
  bool in_flight_ = false;  // counted in the address's requests
  bool left_load_ = false;
  std::chrono::steady_clock::time_point last_sign_ = std::chrono::steady_clock::now();
};

// ---- the door ---------------------------------------------------------------------

web_door::web_door(asio::io_context& io, web_door_settings settings, logon_desk& desk, connection_table& table)
    : io_(io),
      settings_(std::move(settings)),
      desk_(desk),
      table_(table),
      listener_(io, "web: ", [this](asio::ip::tcp::socket socket) { take(std::move(socket)); }) {}

// The loop may not run again: what would be let go of later is let go of now.
web_door::~web_door() { table_.drop_door("web"); }

void web_door::load_files() {
  const std::filesystem::path& web = settings_.web_dir;
  const std::filesystem::path xterm = web / "node_modules" / "@xterm";
  struct {
    const char* path;
    std::filesystem::path file;
    const char* type;
  } files[] = {
      {"/", web / "index.html", "text/html; charset=utf-8"},
      {"/board.js", web / "board.js", "text/javascript; charset=utf-8"},
      {"/board.css", web / "board.css", "text/css; charset=utf-8"},
      {"/xterm/xterm.js", xterm / "xterm" / "lib" / "xterm.js", "text/javascript; charset=utf-8"},
      {"/xterm/xterm.css", xterm / "xterm" / "css" / "xterm.css", "text/css; charset=utf-8"},
      {"/xterm/addon-fit.js", xterm / "addon-fit" / "lib" / "addon-fit.js", "text/javascript; charset=utf-8"},
  };
  std::error_code missing;
  if (!std::filesystem::is_directory(xterm, missing))
    throw std::runtime_error(xterm.string() + " is missing: scripts/setup installs the page's npm packages there");
  const std::string hint = "the page's file ";
  for (const auto& f : files) files_[f.path] = {f.type, read_whole_file(f.file, hint)};
  // The page bears the board's name.
  std::string& page = files_["/"].body;
  constexpr std::string_view name_slot = "{{board_name}}";
  const std::string name = html_escaped(desk_.config().board_name);
  for (size_t at = page.find(name_slot); at != std::string::npos; at = page.find(name_slot, at + name.size()))
    page.replace(at, name_slot.size(), name);
  if (!settings_.font_file.empty())
    files_["/font/board-mono.ttf"] = {"font/ttf", read_whole_file(settings_.font_file, "the page's font ")};
}

void web_door::start() {
  load_files();
  if (!settings_.tls_cert.empty()) {
    tls_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    tls_->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                      asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                      asio::ssl::context::no_tlsv1_1 | asio::ssl::context::single_dh_use);
    // Read first, so that a missing or unreadable file is named as such.
    std::string cert = read_whole_file(settings_.tls_cert, "web_tls_cert ");
    std::string key = read_whole_file(settings_.tls_key, "web_tls_key ");
    boost::system::error_code ec;
    tls_->use_certificate_chain(asio::buffer(cert), ec);
    if (ec) throw std::runtime_error("web_tls_cert " + settings_.tls_cert.string() + ": " + tls_error(ec));
    tls_->use_private_key(asio::buffer(key), asio::ssl::context::pem, ec);
    sodium_memzero(key.data(), key.size());
    if (ec) throw std::runtime_error("web_tls_key " + settings_.tls_key.string() + ": " + tls_error(ec));
  }

  port_ = listener_.open(settings_.listen_address, settings_.port, "web_listen");
}

void web_door::change_limits(const web_door_settings& settings) {
  settings_.max_connections = settings.max_connections;
  settings_.output_cap_bytes = settings.output_cap_bytes;
}

void web_door::take(asio::ip::tcp::socket socket) {
  const std::string address = peer_address(socket);
  if (auto it = page_load_.find(address);
      address != "unknown" && it != page_load_.end() && it->second.connections >= page_connections_per_address) {
    if (connection_lines::admit(address))
      spdlog::info("web: {} has {} connections open already; one refused", address, page_connections_per_address);
    if (tls_) {
      boost::system::error_code ignored;
      socket.close(ignored);
      return;
    }
    refuse_at_once(io_, std::move(socket));
    return;
  }
  table_.make_room("web", address, {.logging_on = false, .channel = false, .door_limit = settings_.max_connections});
  if (table_.count("web") >= settings_.max_connections) {
    boost::system::error_code ignored;
    socket.close(ignored);
  } else if (tls_) {
    auto c = std::make_shared<http_connection<beast::ssl_stream<beast::tcp_stream>>>(*this, std::move(socket), *tls_);
    table_.enter(c);
    c->start();
  } else {
    auto c = std::make_shared<http_connection<beast::tcp_stream>>(*this, std::move(socket));
    table_.enter(c);
    c->start();
  }
}

}  // namespace korvane
