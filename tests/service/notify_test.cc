// The board under a service manager, played by the test: a datagram socket
// of its own named in NOTIFY_SOCKET, as systemd does for a Type=notify
// service. The board says READY=1 only once every door listens, feeds the
// watchdog while it runs, says RELOADING=1 and READY=1 again around a SIGHUP
// and STOPPING=1 at SIGTERM.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/board_process.h"
#include "tests/support/temp_dir.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::board_process;

const fs::path host = KORVANE_BINARY_DIR "/korvane-host";

// The manager's end: what the board sent, one datagram a message.
class notify_listener {
 public:
  explicit notify_listener(const fs::path& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~notify_listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool bound() const { return bound_; }

  // Every message until one holding wanted arrives (it included last), or
  // the deadline; empty when wanted never came.
  std::vector<std::string> until(const std::string& wanted, std::chrono::milliseconds limit) {
    std::vector<std::string> got;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) continue;
      got.emplace_back(buffer, static_cast<size_t>(n));
      if (got.back().find(wanted) != std::string::npos) return got;
    }
  }

 private:
  fs::path path_;
  int fd_ = -1;
  bool bound_ = false;
};

size_t count_of(const std::vector<std::string>& messages, const std::string& what) {
  size_t n = 0;
  for (const auto& m : messages) n += m.find(what) != std::string::npos;
  return n;
}

TEST(notify, ready_once_every_door_listens_watchdog_reload_and_stopping) {
  temp_dir dir;
  notify_listener manager(dir.path() / "notify");
  ASSERT_TRUE(manager.bound());
  fs::create_directories(dir.path() / "board");
  test_support::prepare_data_directory(dir.path() / "board");
  {
    std::ofstream more(dir.path() / "board" / "korvane.toml", std::ios::app);
    more << "ssh_port = 0\nweb_port = 0\n";
  }
  board_process board(host, dir.path() / "board", dir.path() / "out",
                      {"NOTIFY_SOCKET=" + (dir.path() / "notify").string(), "WATCHDOG_USEC=200000"});

  auto before_ready = manager.until("READY=1", 30s);
  ASSERT_FALSE(before_ready.empty()) << board.output();
  // Ready means every door is there: the web door is the last to open.
  EXPECT_NE(board.output().find("korvane-host: web door at"), std::string::npos) << board.output();
  EXPECT_NE(before_ready.back().find("STATUS="), std::string::npos);
  EXPECT_EQ(count_of(before_ready, "STOPPING=1"), 0u);

  // Fed every 100 ms while the loop turns: three within a second and more.
  auto fed = manager.until("WATCHDOG=1", 2s);
  ASSERT_FALSE(fed.empty());
  EXPECT_FALSE(manager.until("WATCHDOG=1", 2s).empty());
  EXPECT_FALSE(manager.until("WATCHDOG=1", 2s).empty());

  ASSERT_EQ(::kill(board.pid(), SIGHUP), 0);
  auto reload = manager.until("RELOADING=1", 10s);
  ASSERT_FALSE(reload.empty()) << board.output();
  EXPECT_NE(reload.back().find("MONOTONIC_USEC="), std::string::npos);
  EXPECT_FALSE(manager.until("READY=1", 10s).empty()) << board.output();

  ASSERT_EQ(::kill(board.pid(), SIGTERM), 0);
  EXPECT_FALSE(manager.until("STOPPING=1", 10s).empty()) << board.output();
  auto status = board.wait(20s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->clean()) << status->text() << board.output();
}

}  // namespace
}  // namespace korvane
