// The board on the network: a telnet listener on one Asio io_context, and per
// connection a socket behind a telnet codec carrying one caller's dialogue
// (session/dialogue.h). The connection only moves bytes: the socket, the
// codec, the idle timer and the output cap; what is said is the dialogue's.
//
// A connection is torn down in one place (teardown, always posted, never run
// inside a board call), so a dropped, idle, overflowing or departing user is
// logged off exactly once.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <memory>
#include <set>

#include "server/config/config.h"
#include "server/network/asio.h"
#include "server/network/listen.h"
#include "server/session/logon_desk.h"

namespace korvane {

class connection;

class telnet_server {
 public:

  // REQUIRES: the desk's board is started; the desk's scheduler runs on io.
  telnet_server(asio::io_context& io, logon_desk& desk, const board_config& config);
  ~telnet_server();
  telnet_server(const telnet_server&) = delete;
  telnet_server& operator=(const telnet_server&) = delete;

  // Binds and starts accepting. Throws std::runtime_error naming the address.
  void start();
  // The port bound (useful when the configuration asked for port 0).
  uint16_t port() const { return port_; }
  // Stops accepting, tells and logs off every user, runs the shutdown
  // routines, and closes the connections once their output is sent.
  // io_context::run returns when the last one is gone.
  void shutdown();

  size_t connection_count() const { return connections_.size(); }

 private:
  friend class connection;
  void take(asio::ip::tcp::socket socket);
  void forget(const std::shared_ptr<connection>& c);

  asio::io_context& io_;
  logon_desk& desk_;
  board_config config_;
  asio::ip::tcp::acceptor acceptor_;
  accept_loop accepting_;  // after acceptor_, which it uses
  asio::steady_timer shutdown_timer_;
  std::set<std::shared_ptr<connection>> connections_;
  uint16_t port_ = 0;
  bool shutting_down_ = false;
};

}  // namespace korvane
