/*
 * Answers plain HTTP requests for the board's health and its metrics, one request to a connection.
 * The listener hands each accepted socket to take, which makes a request object and starts its
 * read; the answer is chosen by method and path, written, and the connection closed. A request is
 * kept alive by the handler of its pending operation, while open_ holds only weak pointers, used
 * to count the connections and to cut them off in stop. The metrics page is built afresh for each
 * request from the shared counters, the connection table and the logon desk.
 */
#include "server/web/admin_door.h"

#include <spdlog/spdlog.h>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <atomic>
#include <chrono>
#include <utility>
#include <string_view>

#include "host/host.h"
#include "server/logging/board_metrics.h"

namespace korvane {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// Set once, before the read, and not renewed for the write, so it limits the whole exchange.
constexpr auto request_timeout = std::chrono::seconds(10);
// In bytes. A longer header fails the read, and the connection ends without an answer.
constexpr size_t request_header_max = 4096;
// The door labels of korvane_callers. Each gets a line even when its count is zero; a door whose
// name is not listed here does not show on the page.
constexpr const char* doors[] = {"telnet", "ssh", "web"};

// Writes the two lines that introduce a metric. Call it once for a name, before its samples, even
// when several labels follow. The help text goes in unescaped, so it must hold no line end or
// backslash.
void family(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// A relaxed load is enough, since only the number itself is wanted and no other data is read on
// the strength of it. Counters on one page may therefore be from slightly different moments.
void counter(std::string& out, std::string_view name, std::string_view help, const std::atomic<uint64_t>& value) {
  family(out, name, "counter", help);
  out += std::string(name) + ' ' + std::to_string(value.load(std::memory_order_relaxed)) + '\n';
}

}  // namespace

std::string metrics_text(const connection_table& table, logon_desk& desk) {
  const board_metrics& m = metrics();
  std::string out;
  family(out, "korvane_callers", "gauge", "Connections open now, by door.");
  for (const char* door : doors)
    out += std::string("korvane_callers{door=\"") + door + "\"} " + std::to_string(table.count(door)) + '\n';
  counter(out, "korvane_logons_total", "Callers who logged on, by any door.", m.logons);
  counter(out, "korvane_failed_logons_total", "Logons refused for a wrong password or a lockout.", m.failed_logons);
  counter(out, "korvane_lockouts_total", "User ids locked out at an address after repeated failures.", m.lockouts);
  family(out, "korvane_logging_on", "gauge", "Callers logging on now, over every door (max_logons_at_once).");
  out += "korvane_logging_on " + std::to_string(table.logging_on()) + '\n';
  counter(out, "korvane_displaced_total", "Callers logging on disconnected to make room for a new caller.",
          m.displaced);
  family(out, "korvane_password_queue", "gauge", "Password hashing and checks waiting for a worker.");
  out += "korvane_password_queue " + std::to_string(desk.passwords().in_line()) + '\n';
  counter(out, "korvane_output_cut_offs_total", "Callers cut off for leaving more than output_cap_bytes unread.",
          m.output_cut_offs);
  counter(out, "korvane_output_dropped_bytes_total", "Output those callers left unsent, dropped with them.",
          m.output_dropped_bytes);
  counter(out, "korvane_storage_errors_total", "Storage operations that failed: a statement, a file, a lost link.",
          m.storage_errors);
  counter(out, "korvane_storage_reconnects_total", "Times the database link came back after it was lost.",
          m.storage_reconnects);
  family(out, "korvane_notices_delivered_total", "counter",
         "Notices that reached a caller, by kind: news shown at logon, mail filed, logoff shown.");
  // The pairs hold references, so that the atomic_ref below loads the live counter. A pair holding
  // a value would copy the plain integer first, with an ordinary read.
  const std::pair<const char*, uint64_t&> kinds[] = {
      {"news", host_deliveries.news}, {"mail", host_deliveries.mail}, {"logoff", host_deliveries.logoff}};
  for (const auto& [kind, value] : kinds)
    out += std::string("korvane_notices_delivered_total{kind=\"") + kind + "\"} " +
           std::to_string(std::atomic_ref<uint64_t>(value).load(std::memory_order_relaxed)) + '\n';
  family(out, "korvane_loop_lag_seconds", "gauge", "How late the event loop's steady timer last woke.");
  // Kept in microseconds and shown in seconds: 2500 becomes 0.002500. The six decimals of
  // to_string are just enough to keep a single microsecond.
  out += "korvane_loop_lag_seconds " +
         std::to_string(static_cast<double>(m.loop_lag_us.load(std::memory_order_relaxed)) / 1e6) + '\n';
  return out;
}

// One connection: one request read, one answer written, then closed.
class admin_door::request : public std::enable_shared_from_this<admin_door::request> {
 public:
  request(admin_door& door, asio::ip::tcp::socket socket) : door_(door), stream_(std::move(socket)) {}

  // Separate from the constructor because shared_from_this works only once a shared_ptr owns the
  // object.
  void start() {
    parser_.header_limit(request_header_max);
    // A request that announces a body fails the read and gets no answer.
    parser_.body_limit(0);
    stream_.expires_after(request_timeout);
    // The captured self is what keeps the request alive while it waits. On an error or a timeout
    // nothing is written; the request leaves open_ and goes away with the handler.
    http::async_read(stream_, buffer_, parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->done();
      self->answer(self->parser_.get());
    });
  }

  // Used after an answer and by stop. Closing the stream also cancels a read or write still
  // pending, whose handler then runs with an error. A failed shutdown is ignored, as the peer may
  // have gone first.
  void cut_off() {
    beast::error_code ignored;
    stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

 private:
  void answer(const http::request<http::empty_body>& req) {
    response_.version(req.version());
    response_.keep_alive(false);
    response_.set(http::field::server, "korvane-host");
    response_.set(http::field::cache_control, "no-store");
    response_.set(http::field::content_type, "text/plain; charset=utf-8");
    const std::string_view target(req.target().data(), req.target().size());
    // Without a '?' find returns npos and substr takes the whole target; "/metrics?x=1" becomes
    // "/metrics".
    const std::string_view path = target.substr(0, target.find('?'));
    // The method is judged before the path, so a POST to an unknown path gets 405, not 404.
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      response_.result(http::status::method_not_allowed);
      response_.set(http::field::allow, "GET, HEAD");
      response_.body() = "GET or HEAD only\n";
    } else if (path == "/healthz") {
      // An empty string from the health check means healthy; any other text is sent as the body
      // with status 503.
      std::string trouble = door_.health_();
      response_.result(trouble.empty() ? http::status::ok : http::status::service_unavailable);
      response_.body() = trouble.empty() ? "ok\n" : trouble + "\n";
    } else if (path == "/metrics") {
      response_.result(http::status::ok);
      // Replaces the plain text type set above with the one that names the metrics format's
      // version.
      response_.set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
      response_.body() = metrics_text(door_.table_, door_.desk_);
    } else {
      response_.result(http::status::not_found);
      response_.body() = "/healthz or /metrics\n";
    }
    // Must come before the body is cleared: it sets Content-Length from the body, so a HEAD answer
    // reports the length a GET would get.
    response_.prepare_payload();
    if (req.method() == http::verb::head) response_.body().clear();
    // The write reads response_ until it completes, which is why the response is a member and not
    // a local.
    http::async_write(stream_, response_, [self = shared_from_this()](beast::error_code, size_t) {
      self->cut_off();
      self->done();
    });
  }

  void done() { door_.open_.erase(this); }

  admin_door& door_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request_parser<http::empty_body> parser_;
  http::response<http::string_body> response_;
};

admin_door::admin_door(asio::io_context& io, connection_table& table, logon_desk& desk, health_check health)
    : table_(table),
      desk_(desk),
      health_(std::move(health)),
      listener_(io, "admin: ", [this](asio::ip::tcp::socket socket) { take(std::move(socket)); }) {}

admin_door::~admin_door() { stop(); }

void admin_door::start(const std::string& address, uint16_t port) {
  port_ = listener_.open(address, port, "admin_listen");
}

// The map is moved to a local first, so that a request erasing itself from open_ cannot disturb
// the loop. The clear then makes open_ surely empty, which a move alone does not promise. An entry
// whose lock fails belongs to a request already gone.
void admin_door::stop() {
  listener_.stop();
  auto open = std::move(open_);
  open_.clear();
  for (auto& [raw, weak] : open)
    if (auto r = weak.lock()) r->cut_off();
}

// At the limit the new socket is closed without an answer, and the connections already open are
// left alone.
void admin_door::take(asio::ip::tcp::socket socket) {
  if (open_.size() >= max_connections) {
    boost::system::error_code ignored;
    socket.close(ignored);
    return;
  }
  auto r = std::make_shared<request>(*this, std::move(socket));
  // Stored as a weak pointer under the object's own pointer, the key done erases by. Once r goes
  // out of scope here, only the handler set up by start owns the request.
  open_[r.get()] = r;
  r->start();
}

}  // namespace korvane
