// The telnet door: a listener on the board's io_context, and per connection
// a socket behind a telnet codec, a terminal link that carries one caller's
// terminal session (server/doors/terminal_session.h) like SSH's and the
// browser's. The connection only speaks telnet and moves bytes; lines, the
// idle timer and what is said are the session's. Its connections are in the
// doors' connection table, which ends them when the board shuts down.
//
// A connection is torn down in one place (teardown, always posted, never run
// inside a board call), so a dropped, idle, overflowing or departing user is
// logged off exactly once.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>

#include "server/config/config.h"
#include "server/doors/connection_table.h"
#include "server/doors/listen.h"
#include "server/network/asio.h"
#include "server/session/logon_desk.h"

namespace korvane {

class telnet_connection;

class telnet_door {
 public:
  // REQUIRES: the desk's board is started; the desk's scheduler runs on io;
  // desk and table outlive the door.
  telnet_door(asio::io_context& io, logon_desk& desk, const board_config& config, connection_table& table);
  // Cuts off and lets go of the door's connections still open.
  ~telnet_door();
  telnet_door(const telnet_door&) = delete;
  telnet_door& operator=(const telnet_door&) = delete;

  // Binds and starts accepting. Throws std::runtime_error naming the address.
  void start();
  // The port bound (useful when the configuration asked for port 0).
  uint16_t port() const { return port_; }
  // No more connections are taken; those open stay until the table ends them.
  void stop_accepting() { listener_.stop(); }
  // Whether the door takes callers now (the health check asks).
  bool listening() const { return listener_.listening(); }

 private:
  friend class telnet_connection;
  void take(asio::ip::tcp::socket socket);

  asio::io_context& io_;
  logon_desk& desk_;
  board_config config_;
  connection_table& table_;
  listener listener_;
  uint16_t port_ = 0;
};

}  // namespace korvane
