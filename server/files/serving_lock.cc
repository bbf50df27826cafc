// The serving lock: a shared flock held by the board, probed by trying for
// an exclusive one without waiting.
#include "server/files/serving_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace korvane {

serving_lock::serving_lock(const std::filesystem::path& data_dir) {
  fd_ = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    why_ = data_dir.string() + ": cannot be opened to mark it served from: " + std::strerror(errno);
    return;
  }
  if (::flock(fd_, LOCK_SH | LOCK_NB) != 0) {
    why_ = data_dir.string() + ": cannot be marked served from: " + std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
  }
}

serving_lock::~serving_lock() {
  if (fd_ >= 0) ::close(fd_);
}

bool board_serving_from(const std::filesystem::path& data_dir) {
  int fd = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool serving = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // lets go of the lock when it was had
  return serving;
}

}  // namespace korvane
