// Group commit for a board's SQLite files. While a board defers its syncs,
// each write commits into the file's write-ahead log without waiting for the
// disk (synchronous=NORMAL): it is seen at once by every connection and
// survives the process being killed, but not yet the machine losing power.
// The commit is numbered here, and a thread of this object's own syncs every
// log written to, once for however many commits wait in it, then moves the
// durable number on. Whoever tells a caller that something is stored waits
// until the durable number has passed the write's (server/session's
// held_output), so the board's thread never waits for the disk and one sync
// serves the writes of many visits.
//
// The syncs go through SQLite's own file layer (the default VFS), as the
// engine's would: what fails there fails here the same way. Folding a log
// into its database (a checkpoint, which syncs both) is this thread's work
// too: a log synced here that has grown past fold_bytes is folded through a
// connection of the thread's own, and the board's connections fold none.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct sqlite3;

namespace korvane {

class commit_sync {
 public:
  // A commit nobody waits for is synced within this long all the same.
  static constexpr std::chrono::milliseconds longest_delay{50};
  // A log this long is folded into its database: SQLite's own default of a
  // thousand pages of 4 KiB.
  static constexpr int64_t fold_bytes = 4096 * 1000;

  commit_sync();
  // Syncs what was committed, then ends the thread.
  ~commit_sync();
  commit_sync(const commit_sync&) = delete;
  commit_sync& operator=(const commit_sync&) = delete;

  // ---- the thread that writes -------------------------------------------
  // The database at path has committed a write that is not synced: its
  // number, greater than any before. Called after the commit returned.
  uint64_t committed(const std::filesystem::path& database);
  // The number of the latest commit.
  uint64_t written() const { return written_.load(std::memory_order_acquire); }
  // Asks for what is committed to be synced now rather than within
  // longest_delay: someone waits for it.
  void sync_soon();
  // Syncs what is committed so far and waits until it is done (or failed).
  void wait_all();

  // ---- any thread ----------------------------------------------------------
  // Every commit numbered up to this is on the disk, or its sync failed.
  uint64_t durable() const { return durable_.load(std::memory_order_acquire); }
  // Whether the sync of any commit numbered after from, up to upto, failed
  // (logged where it happened). REQUIRES: upto <= durable().
  bool failed_between(uint64_t from, uint64_t upto) const;
  // Syncs made, for the benches and tests.
  uint64_t syncs() const { return syncs_.load(std::memory_order_relaxed); }

 private:
  void run();
  // Syncs the log of the database at path; false (logged) when that failed.
  // Folds it into its database once it is long.
  bool sync_log(const std::string& database);
  // A passive checkpoint of database: never waits for the board's writes or
  // reads; what it cannot fold now waits for the next. A failure is logged:
  // the log keeps what it held, synced.
  void fold_log(const std::string& database);

  mutable std::mutex mutex_;
  std::condition_variable wake_;   // to the thread: commits wait, or stop
  std::condition_variable synced_;  // from the thread: durable moved on
  std::atomic<uint64_t> written_{0};
  std::atomic<uint64_t> durable_{0};
  std::atomic<uint64_t> syncs_{0};
  std::set<std::string> dirty_;  // databases committed to since their last sync
  bool hurry_ = false;
  bool stopping_ = false;
  // Ranges (after, upto] of commit numbers whose sync failed.
  std::vector<std::pair<uint64_t, uint64_t>> failures_;
  // The thread's own: the identity of each log it synced last, so that a
  // log made anew has its folder synced too, as SQLite does for a new log.
  std::map<std::string, std::pair<uint64_t, uint64_t>> known_logs_;
  // The thread's own connections that fold logs, by database; closed as the
  // thread ends.
  std::map<std::string, sqlite3*> folders_;
  std::thread thread_;
};

}  // namespace korvane
