// Every door's connections in one table: what a door takes is entered here
// and forgotten here, the board's fullness is judged here for every door, and
// the board's shutdown ends every connection from here. A door speaks its
// protocol; what each of its connections owes the table is door_connection.
//
// The table runs on the board's one thread, like everything it holds. A
// connection leaves it once (forget) and is destroyed later, outside the call
// that forgot it, so a connection may forget itself from any of its handlers.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "server/network/asio.h"
#include "server/session/logon_desk.h"

namespace korvane {

// What the table knows of one connection of any door.
class door_connection {
 public:
  // REQUIRES: door names a string that lives as long as the program ("telnet").
  door_connection(std::string_view door, std::string peer_address)
      : door_(door), peer_address_(std::move(peer_address)) {}
  virtual ~door_connection() = default;
  door_connection(const door_connection&) = delete;
  door_connection& operator=(const door_connection&) = delete;

  // The door's name for who-is-online and the log: "telnet", "ssh", "web".
  std::string_view door() const { return door_; }
  // As read once when the connection was taken, or "unknown".
  const std::string& peer_address() const { return peer_address_; }

  // Still on the way to the board's logon dialogue (an SSH caller before
  // its shell, say). A caller in the dialogue is no longer counted here: the
  // logon desk counts it (logon_desk::logons_from).
  virtual bool before_logon() const { return false; }
  // The board has stopped: the connection ends once what was sent has gone
  // out. May be called more than once.
  virtual void begin_shutdown() = 0;
  // Cuts the socket at once; the connection leaves the table as its pending
  // handlers end, or at once. May be called more than once.
  virtual void cut_off() = 0;
  // The door goes away and the loop may not run again: what the connection
  // would let go of later (the board's side of the caller) goes now, and it
  // leaves the table.
  virtual void let_go() = 0;

 private:
  const std::string_view door_;
  const std::string peer_address_;
};

class connection_table {
 public:
  // At shutdown, a client that does not take its last output within this
  // long is cut off.
  static constexpr std::chrono::milliseconds default_shutdown_grace{3000};
  // What a caller hears when every channel of the board is taken.
  static constexpr std::string_view full_notice = "The board is full; please call again later.\r\n";

  // REQUIRES: desk's scheduler runs on io; io and desk outlive the table.
  connection_table(asio::io_context& io, logon_desk& desk,
                   std::chrono::milliseconds shutdown_grace = default_shutdown_grace);
  // REQUIRES: every door has dropped its connections (drop_door).
  ~connection_table();
  connection_table(const connection_table&) = delete;
  connection_table& operator=(const connection_table&) = delete;

  // True when every channel of the board is taken. The channels are every
  // door's: a caller at any door's logon prompt holds one. The board takes
  // max_channels callers and one more for the operator key (logon_desk::
  // channels_counted).
  bool board_full() const;

  // REQUIRES: c is not in the table yet.
  void enter(std::shared_ptr<door_connection> c);
  // c leaves the table (when it is in it); it is destroyed later, outside
  // this call.
  void forget(door_connection& c);

  size_t size() const { return connections_.size(); }
  // These look at every connection: they are read once per accept.
  size_t count(std::string_view door) const;
  size_t before_logon_from(std::string_view door, const std::string& address) const;

  bool shutting_down() const { return shutting_down_; }
  // Every connection is asked to end once its output is sent; those still
  // there after shutdown_grace are cut off. The doors stop accepting and
  // the board stops before this. io_context::run returns once the last
  // connection is gone.
  void shutdown();
  // The door goes away: each of its connections is cut off and let go of now.
  void drop_door(std::string_view door);

 private:
  asio::io_context& io_;
  logon_desk& desk_;
  std::map<door_connection*, std::shared_ptr<door_connection>> connections_;
  const std::chrono::milliseconds shutdown_grace_;
  asio::steady_timer shutdown_timer_;
  bool shutting_down_ = false;
  bool dropping_ = false;  // a door is going away: forget releases at once
};

}  // namespace korvane
