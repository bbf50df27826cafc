// A writer outside the board (a sysop tool, a backup) holding board.db's
// write lock: the caller whose store meets it is told it could not be
// stored, everyone else is answered while the lock is still held, and the
// board goes on serving once it is let go. The lock is held until both have
// their answers; how long a caller waits meanwhile is held_lock_bench's.
#include <gtest/gtest.h>
#include <sqlite3.h>


#include "tests/support/board_process.h"
#include "tests/support/telnet_client.h"
#include "tests/support/temp_dir.h"

namespace korvane {
namespace {

namespace ts = test_support;
using namespace std::chrono_literals;

TEST(held_lock, a_lock_held_outside_the_board_freezes_no_one) {
  const std::filesystem::path host = KORVANE_BINARY_DIR "/korvane-host";
  temp_dir scratch("korvane-lock");
  ASSERT_FALSE(scratch.path().empty());
  auto data = scratch.path() / "board";
  ts::board_process board(host, data, scratch.path() / "board.out");
  ASSERT_TRUE(board.wait_until_listening()) << board.output();
  for (const char* id : {"Pat", "Kim"})
    ASSERT_TRUE(ts::run_tool(host, {"user", "add", "--data", data.string(), id}, "their kite on the hill\n").status.clean());

  ts::telnet_client waiting(board.port()), other(board.port());
  ASSERT_TRUE(log_on(waiting, "Pat", "their kite on the hill")) << waiting.text();
  ASSERT_TRUE(log_on(other, "Sysop", ts::sysop_password)) << other.text();
  ASSERT_TRUE(waiting.send_line("s") && waiting.wait_for("Your choice: "));

  sqlite3* tool = nullptr;
  ASSERT_EQ(sqlite3_open((data / "board.db").c_str(), &tool), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(tool, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  waiting.send_line("a");  // the ANSI setting's store meets the lock
  // The waiting caller is answered while the lock is still held, and so is
  // another caller after that.
  bool told_meanwhile = waiting.wait_for("could not be stored");
  other.send_line("w");
  bool answered_meanwhile = other.wait_for("Your choice: ");
  sqlite3_exec(tool, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(tool);

  EXPECT_TRUE(answered_meanwhile) << "another caller waited for the lock too";
  EXPECT_TRUE(told_meanwhile) << "the caller whose store met the lock was not told it failed:\n" << waiting.text();
  EXPECT_TRUE(waiting.wait_for("Your choice: ", 10s)) << "the caller whose store waited got no answer:\n"
                                                      << waiting.text();
  ts::telnet_client after(board.port());
  EXPECT_TRUE(log_on(after, "Kim", "their kite on the hill")) << "the board does not serve after the lock:\n"
                                                      << board.output();
  board.stop();
}

}  // namespace
}  // namespace korvane
