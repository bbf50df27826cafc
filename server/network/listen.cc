// A door's listening socket, through Asio's acceptor.
#include "server/network/listen.h"

#include <stdexcept>

namespace korvane {

uint16_t open_listener(asio::ip::tcp::acceptor& acceptor, const std::string& address, uint16_t port,
                       std::string_view address_setting, std::string_view message_prefix) {
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(address, ec);
  if (ec) throw std::runtime_error(std::string(address_setting) + " " + address + ": " + ec.message());
  asio::ip::tcp::endpoint endpoint(ip, port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    throw std::runtime_error(std::string(message_prefix) + "cannot listen on " + address + " port " + std::to_string(port) +
                             ": " + ec.message());
  return acceptor.local_endpoint().port();
}

}  // namespace korvane
