// The connection table. Shutdown and a door's going away walk a copy of the
// table, since a connection may forget itself while it is told to end.
// Making room walks the whole table once per place it looks for, as the
// counts do: once per accept.
#include "server/doors/connection_table.h"

#include <spdlog/spdlog.h>

#include "server/logging/audit_log.h"
#include "server/logging/board_metrics.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <vector>

namespace korvane {

// The shutdown timer is only bound to the loop here; it holds no work on it until shutdown arms
// it, so an idle table does not keep io running.
connection_table::connection_table(asio::io_context& io, logon_desk& desk, std::chrono::milliseconds shutdown_grace)
    : io_(io), desk_(desk), shutdown_grace_(shutdown_grace), shutdown_timer_(io) {}

connection_table::~connection_table() {
  // Every door drops its own before it goes; any left would outlive it.
  dropping_ = true;
  // The copy keeps each connection alive and the walk valid while cut_off erases entries from the
  // table.
  auto remaining = connections_;
  for (auto& [raw, c] : remaining) {
    c->cut_off();
    c->let_go();
  }
}

// With max_channels 1, one counted channel is not full and two are.
bool connection_table::board_full() const {
  // One beyond max_channels is let in: its channel is kept for the operator key.
  return desk_.channels_counted() > desk_.config().max_channels;
}

void connection_table::enter(std::shared_ptr<door_connection> c) {
  // Read before the move, since the order in which arguments are evaluated is unspecified and c
  // may be empty by then.
  door_connection* raw = c.get();
  connections_.emplace(raw, std::move(c));
}

// A second call for the same connection finds nothing and returns, so cut_off may forget it and
// the caller may do so again.
void connection_table::forget(door_connection& c) {
  auto it = connections_.find(&c);
  if (it == connections_.end()) return;
  // Destroyed once the handler that called this, and any still pending,
  // let go of it; a door going away holds its own until it is done.
  if (!dropping_) asio::post(io_, [keep = std::move(it->second)] {});
  connections_.erase(it);
  // A pending wait would keep io_context::run from returning until the grace had passed.
  if (shutting_down_ && connections_.empty()) shutdown_timer_.cancel();
}

size_t connection_table::count(std::string_view door) const {
  return static_cast<size_t>(std::count_if(connections_.begin(), connections_.end(),
                                           [&](const auto& entry) { return entry.first->door() == door; }));
}

size_t connection_table::before_logon_from(std::string_view door, const std::string& address) const {
  return static_cast<size_t>(std::count_if(connections_.begin(), connections_.end(), [&](const auto& entry) {
    const door_connection& c = *entry.first;
    return c.door() == door && c.before_logon() && c.peer_address() == address;
  }));
}

size_t connection_table::logging_on() const {
  return static_cast<size_t>(std::count_if(connections_.begin(), connections_.end(), [](const auto& entry) {
    auto stage = entry.first->logon_stage();
    return stage == door_connection::stage::handshake || stage == door_connection::stage::at_prompt;
  }));
}

// Adds the callers before the logon dialogue to those the desk counts, two groups that do not
// overlap: with a limit of 3, one in a handshake and two at the desk reach it. Callers with an
// unreadable address share the text "unknown", so they are not limited together.
bool connection_table::address_at_limit(const std::string& address) const {
  if (address == "unknown") return false;
  size_t on_the_way = static_cast<size_t>(std::count_if(connections_.begin(), connections_.end(), [&](const auto& entry) {
    return entry.first->before_logon() && entry.first->peer_address() == address;
  }));
  return on_the_way + desk_.logons_from(address) >= desk_.config().max_logons_per_address;
}

void connection_table::make_room(std::string_view door, const std::string& address, const room& needed) {
  using stage = door_connection::stage;
  if (shutting_down_ || address_at_limit(address)) return;
  if (needed.logging_on) make_room_for_logon();
  // Runs after the logon step because a caller displaced there may have given up a channel;
  // fullness is then judged afresh and nobody more is displaced needlessly.
  if (needed.channel) make_room_for_channel();
  // The new caller is not entered yet, so a count equal to the limit already means no place: with
  // a limit of 2, two connections cost one of them its place.
  if (needed.door_limit > 0 && count(door) >= needed.door_limit)
    displace_idlest({stage::page, stage::handshake, stage::at_prompt}, door, "its door is full");
}

void connection_table::make_room_for_logon() {
  using stage = door_connection::stage;
  if (shutting_down_) return;
  // Ends because each displaced caller has left the table before the next count, or because nobody
  // in these stages remains.
  while (logging_on() >= desk_.config().max_logons_at_once &&
         displace_idlest({stage::handshake, stage::at_prompt}, "", "callers logging on are at max_logons_at_once")) {
  }
}

void connection_table::make_room_for_channel() {
  if (shutting_down_ || !board_full()) return;
  // A caller in a handshake holds no channel, so displacing it would free nothing.
  displace_idlest({door_connection::stage::at_prompt}, "", "the board is full");
}

bool connection_table::displace_idlest(std::initializer_list<door_connection::stage> stages, std::string_view door,
                                       std::string_view why) {
  door_connection* idlest = nullptr;
  for (auto& [raw, c] : connections_) {
    if (!door.empty() && raw->door() != door) continue;
    if (std::find(stages.begin(), stages.end(), raw->logon_stage()) == stages.end()) continue;
    // The earliest sign wins; on a tie the first in map order stays chosen.
    if (!idlest || raw->last_sign() < idlest->last_sign()) idlest = raw;
  }
  if (!idlest) return false;
  auto now = std::chrono::steady_clock::now();
  auto idle = std::chrono::duration_cast<std::chrono::seconds>(now - idlest->last_sign()).count();
  // Displacements at 0, 20, 40 and 70 seconds give lines at 0 and 70, the second adding "and 2
  // more"; the metric below counts all four.
  if (displaced_logged_ && now - *displaced_logged_ < std::chrono::minutes(1)) {
    ++displaced_unlogged_;
  } else {
    std::string since = displaced_unlogged_ > 0 ? " (and " + std::to_string(displaced_unlogged_) +
                                                      " more since the last such line)"
                                                : std::string();
    security_event(spdlog::level::warn,
                   "disconnected a caller from {} by {}, idle {} s, to make room for a new caller: {}{}",
                   idlest->peer_address(), idlest->door(), idle, why, since);
    displaced_logged_ = now;
    displaced_unlogged_ = 0;
  }
  bump(metrics().displaced);
  // Held because displace may forget the connection, which would otherwise leave idlest to the
  // table's release; the forget after it then does nothing.
  std::shared_ptr<door_connection> keep = connections_.at(idlest);
  idlest->displace();
  forget(*idlest);
  return true;
}

void connection_table::shutdown() {
  if (shutting_down_) return;
  // Set before the walk, so make_room displaces nobody from here on and forget knows to cancel the
  // timer.
  shutting_down_ = true;
  spdlog::info("shutting down: {} connections", connections_.size());
  auto remaining = connections_;
  for (auto& [raw, c] : remaining) c->begin_shutdown();
  // Arming the timer with nobody left would hold the loop for the whole grace.
  if (connections_.empty()) return;
  shutdown_timer_.expires_after(shutdown_grace_);
  shutdown_timer_.async_wait([this](boost::system::error_code ec) {
    // A cancelled wait arrives here with an error, when the last connection has already gone.
    if (ec) return;
    auto still_open = connections_;
    for (auto& [raw, c] : still_open) c->cut_off();
  });
}

void connection_table::drop_door(std::string_view door) {
  std::vector<std::shared_ptr<door_connection>> of_door;
  for (auto& [raw, c] : connections_)
    if (c->door() == door) of_door.push_back(c);
  // With this set, forget posts nothing to the loop; the table's last reference goes when of_door
  // is destroyed at return. Collecting first keeps the erasing out of the walk over connections_.
  dropping_ = true;
  for (auto& c : of_door) {
    c->cut_off();
    c->let_go();
    forget(*c);
  }
  dropping_ = false;
}

}  // namespace korvane
