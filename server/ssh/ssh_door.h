// The SSH door: callers reach the board with their usual SSH client. libssh
// speaks the protocol in non-blocking mode and Asio says when each
// connection's socket can be read or written, so the door runs on the
// board's one thread like everything else; only the password check runs on
// a worker, through the logon desk, as at every door's logon prompt.
//
// A caller logs on with an SSH key the account holds (ssh -i KEY
// alice@host), with the account's password unless the board's
// ssh_password_logon is off, or as `new` with no password to register (ssh
// new@host). A key logon checks no password and waits for no hashing. The board is the
// "shell": a session channel, a pty when the client asks for one, then the
// shell request. Exec, subsystems (sftp), port forwarding, agent and X11
// forwarding are all refused.
#pragma once

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "server/doors/connection_table.h"
#include "server/doors/listen.h"
#include "server/network/asio.h"
#include "server/session/logon_desk.h"

namespace korvane {

struct ssh_door_settings {
  std::filesystem::path data_dir;     // holds the host key
  std::string listen_address = "127.0.0.1";
  uint16_t port = 0;                  // 0: any free port
  // At once, logged on or not; those on the board count against its
  // max_channels too.
  unsigned max_connections = 64;
  // From connecting to the board's prompt: key exchange, authentication and
  // the shell request (the board's logon_timeout; zero: none).
  std::chrono::milliseconds logon_deadline = std::chrono::seconds(60);
  // Callers of one address logging on at once, by this door before the
  // board's prompt and in the logon dialogue of any door (the board's
  // max_logons_per_address); a further one is let go at once.
  unsigned max_logons_per_address = 3;
  size_t output_cap_bytes = 1 << 20;  // unsent output a connection may hold
};

class ssh_connection;

class ssh_door {
 public:
  // REQUIRES: the desk's board is started; the desk's scheduler runs on io;
  // desk and table outlive the door.
  ssh_door(asio::io_context& io, ssh_door_settings settings, logon_desk& desk, connection_table& table);
  // Cuts off and lets go of the door's connections still open.
  ~ssh_door();
  ssh_door(const ssh_door&) = delete;
  ssh_door& operator=(const ssh_door&) = delete;

  // Loads the host key (making it at the first start), binds and starts
  // accepting. Throws std::runtime_error naming the file or the address.
  // The limits of settings (connections, logon deadline, logons per
  // address, output cap) for the connections taken from now on; the
  // address, port and host key stay as started.
  void change_limits(const ssh_door_settings& settings);
  void start();
  uint16_t port() const { return port_; }
  // The host key's SHA256 fingerprint, as OpenSSH prints it.
  const std::string& fingerprint() const { return fingerprint_; }
  // No more connections are taken; those open stay until the table ends them.
  void stop_accepting() { listener_.stop(); }
  // Whether the door takes callers now (the health check asks).
  bool listening() const { return listener_.listening(); }

 private:
  friend class ssh_connection;
  void take(asio::ip::tcp::socket socket);

  asio::io_context& io_;
  ssh_door_settings settings_;
  logon_desk& desk_;
  connection_table& table_;
  listener listener_;
  ssh_bind bind_ = nullptr;
  std::string fingerprint_;
  uint16_t port_ = 0;
};

}  // namespace korvane
