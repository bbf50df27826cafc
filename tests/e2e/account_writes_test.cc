// The sysop gives a user a new password while she is on the board over
// telnet. The tool reads the account, spends a while hashing, then stores;
// inside that while she changes a setting and a second tool locks her
// account. Each write keeps the others': the new password, her setting and
// the lock all stand, and the board, seeing the lock, logs her off and
// keeps her off.
#include <gtest/gtest.h>

#include <fstream>

#include "server/accounts/passwords.h"
#include "server/storage/storage_engine.h"
#include "tests/support/board_process.h"
#include "tests/support/telnet_client.h"
#include "tests/support/temp_dir.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
namespace ts = test_support;
using namespace std::chrono_literals;

TEST(account_writes, a_new_password_keeps_what_the_user_and_a_lock_stored_meanwhile) {
  const fs::path host = KORVANE_BINARY_DIR "/korvane-host";
  temp_dir scratch("korvane-writes");
  ASSERT_FALSE(scratch.path().empty());
  const fs::path& dir = scratch.path();
  fs::path data = dir / "board";
  ts::board_process board(host, data, dir / "board.out");
  ASSERT_TRUE(board.wait_until_listening()) << board.output();
  auto added = ts::run_tool(host, {"user", "add", "--data", data.string(), "Dana", "--ansi", "on"},
                            "dana's first lantern\n");
  ASSERT_TRUE(added.status.clean()) << added.output;

  ts::telnet_client dana(board.port());
  ASSERT_TRUE(dana.wait_for("User id (or NEW to register): ")) << dana.text();
  for (auto [line, reply] : std::initializer_list<std::pair<const char*, const char*>>{
           {"Dana", "Password: "}, {"dana's first lantern", "Your choice: "}, {"S", "ANSI colour: on"}}) {
    ASSERT_TRUE(dana.send_line(line) && dana.wait_for(reply)) << dana.text();
  }

  // The board read its cheap hashing at start; the tool reads this one, a
  // second or so of hashing after it has read the account.
  std::ofstream(data / "korvane.toml", std::ios::trunc)
      << "port = 0\npassword_cost = { ops_limit = 60, mem_limit = 67108864 }\n";
  std::ofstream(dir / "second.in") << "dana's second lantern\n";
  ts::child_process passwd({host.string(), "user", "passwd", "--data", data.string(), "Dana"}, {},
                           dir / "passwd.out", dir / "second.in");
  // Hashing (its memory grown by half the hash's), so it has read the account.
  ASSERT_TRUE(ts::wait_until_hashing(passwd.pid(), 32 << 20)) << ts::read_file_text(dir / "passwd.out");

  ASSERT_TRUE(dana.send_line("A") && dana.wait_for("ANSI colour is now off.")) << dana.text();
  auto locked = ts::run_tool(host, {"user", "lock", "--data", data.string(), "Dana"}, "");
  ASSERT_TRUE(locked.status.clean()) << locked.output;
  // Both came well inside the hashing (a second against some milliseconds);
  // had they not, the checks below would still hold, only show less.
  auto changed = passwd.wait(60s);
  ASSERT_TRUE(changed && changed->clean()) << ts::read_file_text(dir / "passwd.out");
  EXPECT_TRUE(dana.wait_for("The sysop has locked your account. Goodbye.")) << dana.text();

  auto stored = open_storage(data)->open_account_store()->find("Dana");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(verify_password(stored->password_hash, "dana's second lantern"));
  EXPECT_FALSE(stored->ansi) << "her setting was put back";
  EXPECT_TRUE(stored->locked) << "the lock was put back";

  ts::telnet_client again(board.port());
  ASSERT_TRUE(again.wait_for("User id (or NEW to register): ")) << again.text();
  for (auto [line, reply] : std::initializer_list<std::pair<const char*, const char*>>{
           {"Dana", "Password: "}, {"dana's second lantern", "This account is locked."}}) {
    ASSERT_TRUE(again.send_line(line) && again.wait_for(reply)) << again.text();
  }
  board.stop();
}

}  // namespace
}  // namespace korvane
