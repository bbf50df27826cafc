// The host's event loop is Boost.Asio, named asio:: throughout. Include this
// header for the name, and the Boost.Asio headers a file uses for the rest.
// Boost.Asio rather than standalone Asio because the browser door's HTTP and
// WebSocket library builds on it, and the whole host shares one io_context.
#pragma once

#include <boost/system/error_code.hpp>

namespace boost::asio {}
namespace asio = boost::asio;
