// The board on the network: a telnet listener on one Asio io_context, and per
// connection a channel of the board behind a telnet codec, with the logon
// dialogue (logon, registration, password change) that comes before and
// beside the board. Everything runs on the io_context's one thread except
// password hashing, which runs on a worker and posts its result back.
//
// A connection is torn down in one place (teardown, always posted, never run
// inside a board call), so a dropped, idle, overflowing or departing user is
// logged off exactly once.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "server/config/config.h"
#include "server/network/asio.h"
#include "server/session/board.h"

namespace korvane {

class connection;

class telnet_server {
 public:
  // REQUIRES: the board is started.
  telnet_server(asio::io_context& io, board& b, const board_config& config);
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
  void accept_next();
  void forget(const std::shared_ptr<connection>& c);
  // How long to wait before answering a failed logon from address.
  std::chrono::milliseconds note_failed_logon(const std::string& address);

  asio::io_context& io_;
  board& board_;
  board_config config_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer shutdown_timer_;
  asio::thread_pool workers_{2};
  std::set<std::shared_ptr<connection>> connections_;
  std::map<int, std::weak_ptr<connection>> by_channel_;
  struct failure_record {
    unsigned count = 0;
    std::chrono::steady_clock::time_point last;
  };
  std::map<std::string, failure_record> failures_;
  std::string dummy_hash_;  // verified against for unknown user ids, so they take as long
  uint16_t port_ = 0;
  bool shutting_down_ = false;
};

// True when a terminal of this type takes ANSI escape sequences.
bool terminal_takes_ansi(std::string_view terminal_type);

}  // namespace korvane
