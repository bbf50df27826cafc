// A door's listening socket, through Asio's acceptor.
#include "server/network/listen.h"

#include <spdlog/spdlog.h>

#include <stdexcept>

namespace korvane {

// Opens a listening socket and then accepts on it asynchronously, one connection at a time.
// open_listener() must succeed before start() arms the first accept; after that each completion
// arms the next, directly or through the rest timer after an error. The handlers hold a bare this,
// so the loop must outlive those still pending.
uint16_t open_listener(asio::ip::tcp::acceptor& acceptor, const std::string& address, uint16_t port,
                       std::string_view address_setting, std::string_view message_prefix) {
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(address, ec);
  if (ec) throw std::runtime_error(std::string(address_setting) + " " + address + ": " + ec.message());
  asio::ip::tcp::endpoint endpoint(ip, port);
  acceptor.open(endpoint.protocol(), ec);
  // Each step runs only if the last succeeded, so ec keeps the first failure; address reuse must
  // be set before bind.
  if (!ec) acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    throw std::runtime_error(std::string(message_prefix) + "cannot listen on " + address + " port " + std::to_string(port) +
                             ": " + ec.message());
  return acceptor.local_endpoint().port();
}

accept_loop::accept_loop(asio::ip::tcp::acceptor& acceptor, std::string log_prefix,
                         std::function<void(asio::ip::tcp::socket)> take)
    : acceptor_(acceptor), prefix_(std::move(log_prefix)), take_(std::move(take)), rest_(acceptor.get_executor()) {}

void accept_loop::start() {
  stopped_ = false;
  next();
}

void accept_loop::stop() {
  stopped_ = true;
  rest_.cancel();
}

void accept_loop::next() {
  acceptor_.async_accept([this](boost::system::error_code ec, asio::ip::tcp::socket socket) {
    if (ec == asio::error::operation_aborted || stopped_) return;
    if (ec) {
      // Three failures in a row give one warning, then "after 3 failed accepts".
      if (failures_++ == 0)
        spdlog::warn("{}accept: {}; trying again every {} ms until it works", prefix_, ec.message(), pause.count());
      rest_.expires_after(pause);
      rest_.async_wait([this](boost::system::error_code wait_error) {
        // A wait that expired just before the cancel still reports success, hence the second test.
        if (!wait_error && !stopped_) next();
      });
      return;
    }
    if (failures_ > 0) {
      spdlog::info("{}accepting again, after {} failed accepts", prefix_, failures_);
      failures_ = 0;
    }
    take_(std::move(socket));
    // take_ may itself have called stop().
    if (!stopped_) next();
  });
}

}  // namespace korvane
