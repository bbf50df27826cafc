// The board's counters for the admin door's /metrics: plain integers bumped
// where each event happens, on any thread, and read only when /metrics is
// asked. One set for the process, as there is one board in it.
#pragma once

#include <atomic>
#include <cstdint>

namespace korvane {

struct board_metrics {
  std::atomic<uint64_t> logons{0};         // callers who reached the main menu, by any door
  std::atomic<uint64_t> failed_logons{0};  // wrong passwords, and user ids locked out where typed
  std::atomic<uint64_t> lockouts{0};       // a user id locked out at an address
  std::atomic<uint64_t> displaced{0};      // callers logging on disconnected to make room for a new one
  std::atomic<int64_t> loop_lag_us{0};     // how late the loop's steady timer last woke
  // Callers cut off at the output cap, and the bytes they left unsent.
  std::atomic<uint64_t> output_cut_offs{0};
  std::atomic<uint64_t> output_dropped_bytes{0};
  // Storage operations that failed (a statement, a file, a lost link), and
  // the times the database link came back after it was lost.
  std::atomic<uint64_t> storage_errors{0};
  std::atomic<uint64_t> storage_reconnects{0};
};

board_metrics& metrics();

// Adds one to counter; order does not matter to anyone reading.
inline void bump(std::atomic<uint64_t>& counter, uint64_t by = 1) { counter.fetch_add(by, std::memory_order_relaxed); }

}  // namespace korvane
