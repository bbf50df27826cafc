// SIGHUP re-reads korvane.toml while callers stay on: what can change live
// (limits, timeouts, the log, the lockout, the board's name) does so for the
// callers that come next, what needs a restart is named in the log and left
// as it runs, and a file with a mistake is refused with FILE:LINE and the
// settings in use stay.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/board_process.h"
#include "tests/support/telnet_client.h"
#include "tests/support/temp_dir.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::board_process;
using test_support::telnet_client;

const fs::path host = KORVANE_BINARY_DIR "/korvane-host";

void write_settings(const fs::path& data_dir, const std::string& text) {
  std::ofstream out(data_dir / "korvane.toml", std::ios::trunc);
  out << "password_cost = { ops_limit = 1, mem_limit = 8192 }\n" << text;
}

// Waits until text is in the file, from byte from on.
bool file_shows(const fs::path& file, const std::string& text, size_t from = 0,
                std::chrono::milliseconds limit = 15s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    std::string all = test_support::read_file_text(file);
    if (all.size() > from && all.find(text, from) != std::string::npos) return true;
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

TEST(reload, live_settings_change_restart_ones_are_named_and_a_broken_file_changes_nothing) {
  temp_dir dir;
  const fs::path data = dir.path() / "board";
  const fs::path log = data / "korvane.log";
  board_process board(host, data, dir.path() / "out");
  ASSERT_TRUE(board.wait_until_listening()) << board.output();
  const uint16_t port = board.port();

  // A caller on before the reload stays on through it.
  telnet_client staying(port);
  ASSERT_TRUE(staying.wait_for("User id (or NEW to register): ")) << board.output();

  size_t seen = test_support::read_file_text(log).size();
  write_settings(data, "registration = false\nlogon_timeout_seconds = 1\nport = 1\nlog_file = \"moved.log\"\n");
  ASSERT_EQ(::kill(board.pid(), SIGHUP), 0);
  // The log moves to the file now named, and says what waits for a restart.
  const std::string file = (data / "korvane.toml").string();
  ASSERT_TRUE(file_shows(data / "moved.log", "SIGHUP: " + file + " reloaded")) << test_support::read_file_text(log);
  EXPECT_TRUE(file_shows(data / "moved.log", "SIGHUP: " + file + ": port changed; it takes effect at the next start"));
  EXPECT_EQ(test_support::read_file_text(log).find("reloaded", seen), std::string::npos);

  // The next caller meets the new settings: no registration, and one second
  // to log on; the telnet door still listens where it did.
  telnet_client next(port);
  ASSERT_TRUE(next.connected());
  EXPECT_TRUE(next.wait_for("User id: ")) << next.text();
  EXPECT_EQ(next.text().find("NEW to register"), std::string::npos);
  EXPECT_TRUE(next.wait_for_close(10s));
  EXPECT_TRUE(staying.send_line("x"));  // still on, with the dialogue it began
  EXPECT_TRUE(staying.wait_for("Password: ")) << staying.text();

  // A mistake: refused with its line, the settings in use stay.
  size_t moved_seen = test_support::read_file_text(data / "moved.log").size();
  {
    std::ofstream out(data / "korvane.toml", std::ios::trunc);
    out << "registration = true\nport = 0\nmax_channels = 0\n";
  }
  ASSERT_EQ(::kill(board.pid(), SIGHUP), 0);
  EXPECT_TRUE(file_shows(data / "moved.log",
                         file + ":3: setting 'max_channels' must be a whole number",
                         moved_seen))
      << test_support::read_file_text(data / "moved.log");
  EXPECT_TRUE(file_shows(data / "moved.log", "the settings in use stay", moved_seen));
  telnet_client after_mistake(port);
  EXPECT_TRUE(after_mistake.wait_for("User id: ")) << after_mistake.text();
  EXPECT_EQ(after_mistake.text().find("NEW to register"), std::string::npos);

  auto status = board.stop();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->clean()) << status->text();
}

}  // namespace
}  // namespace korvane
