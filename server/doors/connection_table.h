// Every door's connections in one table: what a door takes is entered here
// and forgotten here, the board's fullness is judged here for every door, and
// the board's shutdown ends every connection from here. A door speaks its
// protocol; what each of its connections owes the table is door_connection.
//
// The table runs on the board's one thread, like everything it holds. A
// connection leaves it once (forget) and is destroyed later, outside the call
// that forgot it, so a connection may forget itself from any of its handlers.
//
// Callers on their way to the board are bounded as a whole, over every
// address and door: a new caller who finds max_logons_at_once of them (or
// the board full, or its door at its limit) still gets its prompt, by
// displacing the one among them that has been idle longest. Only callers
// not on the board are displaced, and never one whose password or new
// account is being worked on: a caller who has given a right user id and
// password is not turned away by those who have not. Idle longest, not at
// random: a socket held open to take a place is silent, and a person at a
// prompt is typing, so the silent go first and the typing stay however many
// sockets there are; chosen at random, each new socket would have the same
// chance of taking the place of the person as of another socket.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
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

  // How far the caller has come on its way to the board.
  enum class stage {
    settled,    // on the board, its password or new account being worked on,
                // or on its way out: never displaced
    page,       // a browser's request for the page: not a caller yet, no channel
    handshake,  // the door's own logon before the board's prompt (SSH)
    at_prompt,  // in the board's logon dialogue or registration, on a channel
  };
  virtual stage logon_stage() const { return stage::settled; }
  // When the caller last showed that someone is there (typed, asked for a
  // page); when it connected, until then. The one idle longest is displaced
  // first.
  virtual std::chrono::steady_clock::time_point last_sign() const { return connected_; }
  // Ends the connection at once to make room for a new caller: what it
  // holds of the board (its channel) is let go of inside this call. The
  // door may tell the caller why when it can do so at once.
  virtual void displace() {
    cut_off();
    let_go();
  }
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
  const std::chrono::steady_clock::time_point connected_ = std::chrono::steady_clock::now();
};

class connection_table {
 public:
  // At shutdown, a client that does not take its last output within this
  // long is cut off.
  static constexpr std::chrono::milliseconds default_shutdown_grace{3000};
  // What a caller hears when every channel of the board is taken. It goes
  // out before the window's size is known: its lines are short enough for
  // any window a caller reads by.
  static constexpr std::string_view full_notice = "The board is full.\r\nPlease call again later.\r\n";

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
  // Callers logging on, over every door: in a handshake or at a prompt.
  size_t logging_on() const;

  // What a new caller needs room for.
  struct room {
    bool logging_on = true;       // a place among the callers logging on
    bool channel = true;          // a channel of the board
    size_t door_limit = 0;        // at most this many of the door's connections (0: no limit of its own)
  };
  // Makes room for a new caller of door from address, before it is
  // entered: for each place it needs and finds taken, the caller idle
  // longest that holds such a place is displaced (see the top of this
  // file). A caller of an address that has max_logons_per_address callers
  // logging on already displaces nobody: it is turned away itself. Whether
  // that leaves room is for the door to judge (board_full, count).
  void make_room(std::string_view door, const std::string& address, const room& needed);
  // One place among the callers logging on, at least: the caller idle
  // longest among them is displaced while they are max_logons_at_once or
  // more. For a caller entered already, now coming to a prompt of its door.
  void make_room_for_logon();
  // A channel for a caller entered already (the SSH door's, at its shell),
  // when the board is full: the caller at a prompt idle longest is
  // displaced.
  void make_room_for_channel();

  bool shutting_down() const { return shutting_down_; }
  // Every connection is asked to end once its output is sent; those still
  // there after shutdown_grace are cut off. The doors stop accepting and
  // the board stops before this. io_context::run returns once the last
  // connection is gone.
  void shutdown();
  // The door goes away: each of its connections is cut off and let go of now.
  void drop_door(std::string_view door);

 private:
  // Displaces the connection idle longest among those of a stage in
  // stages (and of door, when not empty); false when there is none.
  bool displace_idlest(std::initializer_list<door_connection::stage> stages, std::string_view door,
                       std::string_view why);
  bool address_at_limit(const std::string& address) const;

  asio::io_context& io_;
  logon_desk& desk_;
  std::map<door_connection*, std::shared_ptr<door_connection>> connections_;
  const std::chrono::milliseconds shutdown_grace_;
  asio::steady_timer shutdown_timer_;
  bool shutting_down_ = false;
  bool dropping_ = false;  // a door is going away: forget releases at once
  // The log's line of displacements: the first at once, then at most one a
  // minute with the count since.
  unsigned displaced_unlogged_ = 0;
  std::optional<std::chrono::steady_clock::time_point> displaced_logged_;
};

}  // namespace korvane
