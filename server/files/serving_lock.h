// The lock a board holds on its data directory while it serves from it, so
// that a tool about to copy the board's files whole (storage copy) can tell
// that they are in use and still changing. flock(2) on the directory itself:
// the kernel lets it go when the process ends, however it ends, so a board
// that was killed leaves no stale lock behind.
#pragma once

#include <filesystem>
#include <string>

namespace korvane {

class serving_lock {
 public:
  // Takes the lock, shared (it never waits). A directory that cannot be
  // opened or locked is served from all the same, unmarked: what() says why.
  explicit serving_lock(const std::filesystem::path& data_dir);
  ~serving_lock();
  serving_lock(const serving_lock&) = delete;
  serving_lock& operator=(const serving_lock&) = delete;

  bool held() const { return fd_ >= 0; }
  const std::string& what() const { return why_; }

 private:
  int fd_ = -1;
  std::string why_;
};

// True when a process holds the serving lock of data_dir now: a board
// serves from it.
bool board_serving_from(const std::filesystem::path& data_dir);

}  // namespace korvane
