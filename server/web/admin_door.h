// The admin door: plain HTTP on an address and port of its own, for a
// monitor. GET /healthz answers 200 "ok" while the board is sound, else 503
// with the reason; GET /metrics answers the board's counters and gauges in
// the Prometheus text format, put together only when asked. It shows no
// caller's name or address. Boost.Beast on the board's own io_context; one
// request per connection.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "server/doors/connection_table.h"
#include "server/doors/listen.h"
#include "server/network/asio.h"
#include "server/session/logon_desk.h"

namespace korvane {

// The /metrics text: callers on by door (of the table), the logon counters,
// the password work waiting in line (of the desk) and the rest of
// board_metrics.
std::string metrics_text(const connection_table& table, logon_desk& desk);

class admin_door {
 public:
  // What is wrong with the board now, for /healthz: empty while every door
  // listens and the storage answers.
  using health_check = std::function<std::string()>;

  // REQUIRES: table, desk and the things health looks at outlive the door;
  // the door outlives every run of io.
  admin_door(asio::io_context& io, connection_table& table, logon_desk& desk, health_check health);
  ~admin_door();
  admin_door(const admin_door&) = delete;
  admin_door& operator=(const admin_door&) = delete;

  // Binds address and port (0: any free port) and starts accepting. Throws
  // std::runtime_error naming the address.
  void start(const std::string& address, uint16_t port);
  uint16_t port() const { return port_; }
  // No more requests are taken, and those under way are cut off, so that
  // the loop may end.
  void stop();

  static constexpr size_t max_connections = 16;

  class request;

 private:
  friend class request;
  void take(asio::ip::tcp::socket socket);

  connection_table& table_;
  logon_desk& desk_;
  health_check health_;
  listener listener_;
  uint16_t port_ = 0;
  std::map<request*, std::weak_ptr<request>> open_;
};

}  // namespace korvane
