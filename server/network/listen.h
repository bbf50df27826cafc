// Opening a door's listening socket, the same for every door.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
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

}  // namespace korvane
