// A door's listening socket and the taking of its connections, the same for
// every door, and the one place a connection's peer address is read.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "server/network/asio.h"

namespace korvane {

// The address of socket's peer, or "unknown" when the socket cannot say
// (the peer left already).
std::string peer_address(const asio::ip::tcp::socket& socket);

// Takes a door's connections one after the other and hands each socket,
// with Nagle's delay off, to take, until stop(). A failed accept (out of
// descriptors, say) rests the loop for pause before it tries again, rather
// than at once, which would spin on an error that stays; the whole stretch
// of failures is logged once when it begins and once when accepting works
// again.
class listener {
 public:
  static constexpr std::chrono::milliseconds pause{500};

  // log_prefix goes before each line and each error ("ssh: ").
  listener(asio::io_context& io, std::string log_prefix, std::function<void(asio::ip::tcp::socket)> take);
  listener(const listener&) = delete;
  listener& operator=(const listener&) = delete;

  // Listens on address and port (0: any free port), with the address
  // reusable at once after a restart, and starts taking connections.
  // Returns the port bound. Throws std::runtime_error naming the setting
  // (address_setting) of a bad address, or the address and port that cannot
  // be had, and why.
  uint16_t open(const std::string& address, uint16_t port, std::string_view address_setting);
  // No more connections are taken: a rest under way is cancelled, and the
  // listening socket is closed.
  void stop();
  // Whether connections are being taken now: open, not stopped, and the
  // last accept worked.
  bool listening() const { return acceptor_.is_open() && !stopped_ && failures_ == 0; }

 private:
  void next();

  asio::ip::tcp::acceptor acceptor_;
  const std::string prefix_;
  std::function<void(asio::ip::tcp::socket)> take_;
  asio::steady_timer rest_;
  unsigned failures_ = 0;  // since the last accept that worked
  bool stopped_ = false;
};

}  // namespace korvane
