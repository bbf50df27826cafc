// A door's listening socket, through Asio's acceptor.
#include "server/doors/listen.h"

#include <spdlog/spdlog.h>

#include <stdexcept>

namespace korvane {

// Opens a TCP acceptor and keeps it going by having each completion handler start the next step,
// so either one accept or one rest is pending. Control runs from open to next, then through take_
// for an accepted socket and back to next, until stop sets the flag the handlers check.
std::string peer_address(const asio::ip::tcp::socket& socket) {
  boost::system::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  return ec ? std::string("unknown") : endpoint.address().to_string();
}

listener::listener(asio::io_context& io, std::string log_prefix, std::function<void(asio::ip::tcp::socket)> take)
    : acceptor_(io), prefix_(std::move(log_prefix)), take_(std::move(take)), rest_(io) {}

uint16_t listener::open(const std::string& address, uint16_t port, std::string_view address_setting) {
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(address, ec);
  if (ec) throw std::runtime_error(std::string(address_setting) + " " + address + ": " + ec.message());
  asio::ip::tcp::endpoint endpoint(ip, port);
  // Once a step has set ec the later ones are skipped, so the error thrown below is that of the
  // first step that failed.
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    throw std::runtime_error(prefix_ + "cannot listen on " + address + " port " + std::to_string(port) + ": " +
                             ec.message());
  // Cleared before next(), whose handler gives up while it is set.
  stopped_ = false;
  next();
  return acceptor_.local_endpoint().port();
}

void listener::stop() {
  stopped_ = true;
  rest_.cancel();
  boost::system::error_code ignored;
  acceptor_.close(ignored);
}

void listener::next() {
  acceptor_.async_accept([this](boost::system::error_code ec, asio::ip::tcp::socket socket) {
    // An accept that completed before stop() closed the acceptor arrives without an error, so
    // stopped_ is checked as well.
    if (ec == asio::error::operation_aborted || stopped_) return;
    if (ec) {
      if (failures_++ == 0)
        spdlog::warn("{}accept: {}; trying again every {} ms until it works", prefix_, ec.message(), pause.count());
      rest_.expires_after(pause);
      rest_.async_wait([this](boost::system::error_code wait_error) {
        if (!wait_error && !stopped_) next();
      });
      return;
    }
    if (failures_ > 0) {
      spdlog::info("{}accepting again, after {} failed accepts", prefix_, failures_);
      failures_ = 0;
    }
    boost::system::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    take_(std::move(socket));
    // take_ runs inside this handler and may itself have called stop().
    if (!stopped_) next();
  });
}

}  // namespace korvane
