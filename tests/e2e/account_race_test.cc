// Two creators of one account at once: a caller registering over telnet
// while the sysop runs `korvane-host user add` for the same id. The tool
// checks that the id is free, spends a while hashing the password, then
// stores; the registration completes inside that while. Whichever stores
// second must be refused, and the account must keep the password of the
// one that was told it succeeded.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/board_files.h"
#include "tests/support/board_process.h"
#include "tests/support/telnet_client.h"
#include "tests/support/temp_dir.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
namespace ts = test_support;
using namespace std::chrono_literals;

TEST(account_race, creating_an_account_never_replaces_one) {
  const fs::path host = KORVANE_BINARY_DIR "/korvane-host";
  temp_dir scratch("korvane-race");
  ASSERT_FALSE(scratch.path().empty());
  const fs::path& dir = scratch.path();
  fs::path data = dir / "board";
  ts::board_process board(host, data, dir / "board.out");
  ASSERT_TRUE(board.wait_until_listening()) << board.output();

  // The board read its cheap hashing at start; the tool reads this one,
  // slow enough (half a second or so) for the registration to finish first.
  std::ofstream(data / "korvane.toml", std::ios::trunc)
      << "port = 0\npassword_cost = { ops_limit = 30, mem_limit = 67108864 }\n";
  std::ofstream(dir / "tool.in") << "password-of-the-tool\n";
  ts::child_process tool({host.string(), "user", "add", "--data", data.string(), "Racer"}, {}, dir / "tool.out",
                         dir / "tool.in");
  // The tool looks the id up, reads its password, then hashes: once it is
  // hashing (its memory grown by half the hash's), the id was found free.
  ASSERT_TRUE(ts::wait_until_hashing(tool.pid(), 32 << 20)) << ts::read_file_text(dir / "tool.out");

  ts::telnet_client caller(board.port());
  ASSERT_TRUE(caller.wait_for("User id (or NEW to register): "));
  for (auto [line, reply] : std::initializer_list<std::pair<const char*, const char*>>{
           {"new", "Choose a user id"},
           {"Racer", "Type U or C"},
           {"", "Choose a password"},
           {"password-of-the-caller", "again: "},
           {"password-of-the-caller", "Your age (1 to 99): "},
           {"30", "(M or F): "},
           {"f", "ANSI colour"}}) {
    ASSERT_TRUE(caller.send_line(line) && caller.wait_for(reply)) << caller.text();
  }
  caller.send_line("");
  bool welcomed = caller.wait_for_one_of({"Welcome, Racer!", "taken", "could not be stored"}) == 0;
  auto tool_ended = tool.wait(30s);
  ASSERT_TRUE(tool_ended);
  bool tool_added = tool_ended->clean();

  EXPECT_NE(welcomed, tool_added) << "exactly one creator succeeds; tool said: "
                                  << ts::read_file_text(dir / "tool.out");
  std::string hash;
  for (const auto& a : ts::accounts_of(data))
    if (a.user_id == "Racer") hash = a.password_hash;
  if (welcomed) {
    EXPECT_TRUE(ts::password_matches(hash, "password-of-the-caller")) << "the welcomed caller's account was replaced";
  }
  if (tool_added) {
    EXPECT_TRUE(ts::password_matches(hash, "password-of-the-tool"));
  }
  board.stop();  // the caller still on, so the shutdown need not wait for a quiet board
}

}  // namespace
}  // namespace korvane
