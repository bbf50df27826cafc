// Opening a door's listening socket and taking its connections, the same
// for every door.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "server/network/asio.h"

namespace korvane {

// Opens acceptor on address and port (0: any free port), with the address
// reusable at once after a restart, and listening. Returns the port bound.
// Throws std::runtime_error naming the setting (address_setting) of a bad
// address, or the address and port that cannot be had, and why, after
// message_prefix ("ssh: ").
uint16_t open_listener(asio::ip::tcp::acceptor& acceptor, const std::string& address, uint16_t port,
                       std::string_view address_setting, std::string_view message_prefix);

// Takes a door's connections one after the other and hands each socket to
// take, until stop(). A failed accept (out of descriptors, say) rests the
// loop for pause before it tries again, rather than at once, which would
// spin on an error that stays; the whole stretch of failures is logged once
// when it begins and once when accepting works again.
class accept_loop {
 public:
  static constexpr std::chrono::milliseconds pause{500};

  // REQUIRES: acceptor is listening, and outlives the loop. log_prefix goes
  // before each line ("ssh: ").
  accept_loop(asio::ip::tcp::acceptor& acceptor, std::string log_prefix,
              std::function<void(asio::ip::tcp::socket)> take);
  accept_loop(const accept_loop&) = delete;
  accept_loop& operator=(const accept_loop&) = delete;

  void start();
  // No more connections are taken: a rest under way is cancelled, and an
  // accept under way ends with the acceptor's close.
  void stop();

 private:
  void next();

  asio::ip::tcp::acceptor& acceptor_;
  const std::string prefix_;
  std::function<void(asio::ip::tcp::socket)> take_;
  asio::steady_timer rest_;
  unsigned failures_ = 0;  // since the last accept that worked
  bool stopped_ = false;
};

}  // namespace korvane
