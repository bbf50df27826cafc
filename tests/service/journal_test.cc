// log = "journal": the board's lines go to systemd's journal, each with the
// syslog priority of its level, and none to korvane.log. The journal is
// played by the test: in a mount namespace of its own, a fresh /run holds
// the journal's socket, bound by the test, which the board inherits. Needs
// root for the namespace; skipped otherwise.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/board_process.h"
#include "tests/support/temp_dir.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::board_process;

const fs::path host = KORVANE_BINARY_DIR "/korvane-host";

// Waits for an entry holding every one of texts; true when one came.
bool journal_has(int fd, std::initializer_list<std::string> texts, std::chrono::milliseconds limit, std::string& seen) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[65536];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) continue;
    std::string entry(buffer, static_cast<size_t>(n));
    seen += entry + "\n--\n";
    bool all = true;
    for (const auto& t : texts) all = all && entry.find(t) != std::string::npos;
    if (all) return true;
  }
  return false;
}

TEST(journal, lines_go_to_the_journal_with_their_priority) {
  if (::geteuid() != 0) GTEST_SKIP() << "the journal's socket is played in a mount namespace: needs root";
  // This test program's own namespace: /run here is a fresh folder, seen by
  // no one else.
  ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
  ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
  ASSERT_EQ(::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755"), 0);
  fs::create_directories("/run/systemd/journal");
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", "/run/systemd/journal/socket");
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  temp_dir dir;
  fs::create_directories(dir.path() / "board");
  std::ofstream(dir.path() / "board" / "korvane.toml")
      << test_support::test_board_settings() << "log = \"journal\"\n";
  board_process board(host, dir.path() / "board", dir.path() / "out");
  ASSERT_TRUE(board.wait_until_listening()) << board.output();
  std::string seen;
  EXPECT_TRUE(journal_has(fd, {"MESSAGE=listening on 127.0.0.1 port", "PRIORITY=6", "SYSLOG_IDENTIFIER=korvane-host"},
                          10s, seen))
      << seen;

  // An error, at priority 3: a broken settings file at SIGHUP.
  std::ofstream(dir.path() / "board" / "korvane.toml", std::ios::app) << "max_channels = 0\n";
  ASSERT_EQ(::kill(board.pid(), SIGHUP), 0);
  EXPECT_TRUE(journal_has(fd, {"setting 'max_channels'", "the settings in use stay", "PRIORITY=3"}, 10s, seen)) << seen;

  auto status = board.stop();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->clean()) << status->text();
  EXPECT_TRUE(journal_has(fd, {"shutting down", "PRIORITY=6"}, 10s, seen)) << seen;
  // The board's own lines (after the first start's preparation) are in the
  // journal only.
  std::string file = test_support::read_file_text(dir.path() / "board" / "korvane.log");
  EXPECT_EQ(file.find("listening on"), std::string::npos) << file;
  ::close(fd);
}

}  // namespace
}  // namespace korvane
