// The browser door: an HTTP listener that serves one page (a terminal, made
// with xterm.js) and a WebSocket at /board that carries the terminal's bytes
// to and from the board. Boost.Beast speaks HTTP and WebSocket on the board's
// own io_context; with a certificate and key it speaks them over TLS only.
//
// The page and its scripts are files, read at start and served from memory:
// the page's own (web/ in the source tree), xterm.js and its fit add-on from
// the npm packages scripts/setup installs under web/node_modules, and a
// monospace font with the CP437 repertoire (box drawing, blocks) when the
// system has one. Nothing is fetched from anywhere else.
//
// Only a page of the board's own origin may open the WebSocket: the Origin
// header must name the host the request was sent to.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "server/doors/connection_table.h"
#include "server/doors/listen.h"
#include "server/network/asio.h"
#include "server/session/logon_desk.h"

namespace boost::asio::ssl {
class context;
}

namespace korvane {

// Where the page's files are when no setting names a folder: KORVANE_WEB_DIR,
// else PREFIX/share/korvane/web, or web/ of the source tree.
std::filesystem::path default_web_directory();
// A monospace font with the CP437 characters, from a Debian font package;
// empty when none is installed (the page then uses the browser's own).
std::filesystem::path default_board_font();

struct web_door_settings {
  std::filesystem::path web_dir = default_web_directory();
  std::filesystem::path font_file = default_board_font();
  std::string listen_address = "127.0.0.1";
  uint16_t port = 0;                  // 0: any free port
  std::filesystem::path tls_cert;     // both or neither (PEM)
  std::filesystem::path tls_key;
  unsigned max_connections = 256;     // HTTP and WebSocket together
  size_t output_cap_bytes = 1 << 20;  // unsent output a connection may hold
  size_t message_max_bytes = 4096;    // of one message from the browser
};

class web_door {
 public:
  // REQUIRES: the desk's board is started; the desk's scheduler runs on io;
  // desk and table outlive the door.
  web_door(asio::io_context& io, web_door_settings settings, logon_desk& desk, connection_table& table);
  // Cuts off and lets go of the door's connections still open.
  ~web_door();
  web_door(const web_door&) = delete;
  web_door& operator=(const web_door&) = delete;

  // Reads the page's files and the certificate, binds and starts accepting.
  // Throws std::runtime_error naming the file or the address.
  void start();
  // The limits of settings (connections, output cap) for the connections
  // taken from now on; the address, port, page and certificate stay.
  void change_limits(const web_door_settings& settings);
  uint16_t port() const { return port_; }
  bool tls() const { return tls_ != nullptr; }
  // No more connections are taken; those open stay until the table ends
  // them (a terminal then tells the page the board has closed).
  void stop_accepting() { listener_.stop(); }
  // Whether the door takes callers now (the health check asks).
  bool listening() const { return listener_.listening(); }

 private:
  template <class Stream>
  friend class http_connection;
  template <class Stream>
  friend class terminal_connection;

  struct served_file {
    std::string content_type;
    std::string body;
  };

  void load_files();
  void take(asio::ip::tcp::socket socket);

  asio::io_context& io_;
  web_door_settings settings_;
  logon_desk& desk_;
  connection_table& table_;
  listener listener_;
  std::unique_ptr<asio::ssl::context> tls_;
  std::map<std::string, served_file> files_;  // by path
  // What each address holds of the page's side (web_door.cc holds the
  // limits).
  struct page_load {
    unsigned connections = 0;  // not yet a terminal
    unsigned requests = 0;     // in flight among them
  };
  std::map<std::string, page_load> page_load_;
  uint16_t port_ = 0;
};

}  // namespace korvane
