// What the board has said to one caller and the caller has not yet taken,
// for every door, held to the one output cap (output_cap.h). A door that
// writes whole batches (telnet's socket, the browser's WebSocket messages)
// moves what waits into one write at a time; a door whose peer takes what
// its window allows (an SSH channel) hands on a part and keeps the rest.
// Either way "behind" means the same: output handed on, or held back, in an
// earlier turn is still not taken.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "server/doors/output_cap.h"
#include "server/logging/board_metrics.h"

namespace korvane {

class output_queue {
 public:
  // cap: the board's output_cap_bytes.
  explicit output_queue(size_t cap) : cap_(cap) {}
  output_queue(const output_queue&) = delete;
  output_queue& operator=(const output_queue&) = delete;

  // Adds bytes after those waiting. False when the caller has now passed
  // the output cap: the door cuts it off (the bytes are kept, unsent).
  // The first time, the caller and what it leaves unsent are counted
  // (board_metrics).
  [[nodiscard]] bool add(std::string_view bytes) {
    pending_.append(bytes);
    const size_t unsent = pending_.size() + in_flight_.size();
    if (!output_cap_reached(unsent, !in_flight_.empty() || held_back_, cap_)) return true;
    if (!cut_off_) {
      cut_off_ = true;
      bump(metrics().output_cut_offs);
      bump(metrics().output_dropped_bytes, unsent);
    }
    return false;
  }
  // Nothing waits and nothing is being written.
  bool empty() const { return pending_.empty() && in_flight_.empty(); }

  // ---- a door that writes batches --------------------------------------------
  // Moves everything waiting into one write and gives it; the bytes stay
  // put until write_done. REQUIRES: !writing() and !waiting().empty().
  std::string_view begin_write() {
    in_flight_.swap(pending_);
    pending_.clear();
    return in_flight_;
  }
  void write_done() { in_flight_.clear(); }
  bool writing() const { return !in_flight_.empty(); }

  // ---- a door that hands on what its peer takes ---------------------------------
  std::string_view waiting() const { return pending_; }
  // The first n bytes of waiting() are handed on.
  void handed_on(size_t n) { pending_.erase(0, n); }
  // The door has handed on all its peer takes for now: what still waits is
  // held back from here on, until a later hand-on takes it all.
  void hand_on_ended() { held_back_ = !pending_.empty(); }

 private:
  const size_t cap_;
  std::string pending_;    // not yet handed on
  std::string in_flight_;  // handed on to a write not finished
  bool held_back_ = false;
  bool cut_off_ = false;  // passed the cap once: counted
};

}  // namespace korvane
