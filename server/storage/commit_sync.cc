// The sync thread of group commit. It sleeps until commits wait, then for
// sync_soon or for longest_delay after the first of them, whichever comes
// first; takes every database committed to meanwhile and syncs each log once.
// A commit is numbered under the same lock that records its database, so
// every commit up to the number taken is in the set taken or an earlier one.
#include "server/storage/commit_sync.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace korvane {

commit_sync::commit_sync() : thread_([this] { run(); }) {}

commit_sync::~commit_sync() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

uint64_t commit_sync::committed(const std::filesystem::path& database) {
  bool first = false;
  uint64_t number = 0;
  {
    std::lock_guard lock(mutex_);
    first = dirty_.empty();
    dirty_.insert(database.string());
    number = written_.load(std::memory_order_relaxed) + 1;
    written_.store(number, std::memory_order_release);
  }
  // The thread sleeps without a deadline while nothing waits.
  if (first) wake_.notify_one();
  return number;
}

void commit_sync::sync_soon() {
  {
    std::lock_guard lock(mutex_);
    if (dirty_.empty()) return;
    hurry_ = true;
  }
  wake_.notify_one();
}

void commit_sync::wait_all() {
  std::unique_lock lock(mutex_);
  const uint64_t target = written_.load(std::memory_order_relaxed);
  if (durable_.load(std::memory_order_relaxed) >= target) return;
  hurry_ = true;
  wake_.notify_one();
  synced_.wait(lock, [&] { return durable_.load(std::memory_order_relaxed) >= target; });
}

bool commit_sync::failed_between(uint64_t from, uint64_t upto) const {
  std::lock_guard lock(mutex_);
  for (const auto& [after, last] : failures_)
    if (from < last && upto > after) return true;
  return false;
}

void commit_sync::run() {
  std::unique_lock lock(mutex_);
  auto first_dirty = std::chrono::steady_clock::now();
  bool was_dirty = false;
  for (;;) {
    if (dirty_.empty()) {
      was_dirty = false;
      if (stopping_) {
        for (auto& [database, db] : folders_) sqlite3_close_v2(db);
        folders_.clear();
        return;
      }
      wake_.wait(lock, [&] { return stopping_ || !dirty_.empty(); });
      continue;
    }
    if (!was_dirty) {
      was_dirty = true;
      first_dirty = std::chrono::steady_clock::now();
    }
    // Woken early when someone waits; else the delay runs out.
    if (!hurry_ && !stopping_)
      static_cast<void>(wake_.wait_until(lock, first_dirty + longest_delay, [&] { return hurry_ || stopping_; }));
    std::set<std::string> files;
    files.swap(dirty_);
    hurry_ = false;
    was_dirty = false;
    const uint64_t from = durable_.load(std::memory_order_relaxed);
    const uint64_t upto = written_.load(std::memory_order_relaxed);
    lock.unlock();
    bool all_synced = true;
    for (const auto& database : files) all_synced = sync_log(database) && all_synced;
    lock.lock();
    if (!all_synced) failures_.emplace_back(from, upto);
    durable_.store(upto, std::memory_order_release);
    synced_.notify_all();
  }
}

bool commit_sync::sync_log(const std::string& database) {
  const std::string log = database + "-wal";
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (!vfs) {
    spdlog::error("{}: cannot be synced: SQLite has no file layer", log);
    return false;
  }
  std::unique_ptr<char[]> space(new char[static_cast<size_t>(vfs->szOsFile)]());
  auto* file = reinterpret_cast<sqlite3_file*>(space.get());
  int opened_as = 0;
  int rc = vfs->xOpen(vfs, log.c_str(), file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_WAL, &opened_as);
  if (rc != SQLITE_OK) {
    // A log that is gone was folded into its database, and synced there, by
    // the last connection to close it.
    if (file->pMethods) file->pMethods->xClose(file);
    struct stat s{};
    if (::stat(log.c_str(), &s) != 0 && errno == ENOENT) {
      known_logs_.erase(database);
      return true;
    }
    spdlog::error("{}: cannot be opened to be synced ({}); what was written to it may not be on the disk", log,
                  sqlite3_errstr(rc));
    return false;
  }
  rc = file->pMethods->xSync(file, SQLITE_SYNC_NORMAL);
  file->pMethods->xClose(file);
  syncs_.fetch_add(1, std::memory_order_relaxed);
  if (rc != SQLITE_OK) {
    spdlog::error("{}: cannot be synced ({}); what was written to it may not be on the disk", log,
                  sqlite3_errstr(rc));
    return false;
  }
  // A log made anew needs its name on the disk too.
  struct stat s{};
  if (::stat(log.c_str(), &s) != 0) return true;
  if (s.st_size > fold_bytes) fold_log(database);
  const std::pair<uint64_t, uint64_t> identity{s.st_dev, s.st_ino};
  auto known = known_logs_.find(database);
  if (known != known_logs_.end() && known->second == identity) return true;
  const std::string folder = std::filesystem::path(log).parent_path().string();
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    spdlog::error("{}: cannot be synced ({}); a log made anew in it may not be on the disk", folder,
                  std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return false;
  }
  ::close(fd);
  known_logs_[database] = identity;
  return true;
}

void commit_sync::fold_log(const std::string& database) {
  sqlite3*& db = folders_[database];
  if (!db) {
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      spdlog::warn("{}: cannot be opened to fold its log in: {}", database, db ? sqlite3_errmsg(db) : "out of memory");
      sqlite3_close_v2(db);
      db = nullptr;
      folders_.erase(database);
      return;
    }
    // A connection finds the database's log only once it has read the
    // database; a checkpoint before that folds nothing.
    if (sqlite3_exec(db, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr) != SQLITE_OK) {
      spdlog::warn("{}: cannot be read to fold its log in: {}", database, sqlite3_errmsg(db));
      sqlite3_close_v2(db);
      folders_.erase(database);
      return;
    }
  }
  int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  if (rc != SQLITE_OK && rc != SQLITE_BUSY)
    spdlog::warn("{}: its log could not be folded in: {}", database, sqlite3_errmsg(db));
}

}  // namespace korvane
