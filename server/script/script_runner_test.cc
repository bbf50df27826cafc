// The script runner's commands for callers: a script that misuses them gets
// its line and the reason, and a caller's line is cut where the dialogue
// set its limit, as typed input is.
#include "server/script/script_runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Plays short scripts through run_script and checks the error or transcript that comes back. Each
// test gets a temporary directory of its own, removed afterwards, and play empties the board
// directory inside it before every script, so no script sees accounts left by an earlier one. One
// test goes through misused caller commands, the other follows a caller through logon, goodbye and
// a second call.
class script_runner_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvane-script-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  script_result play(const std::string& script) {
    fs::remove_all(dir / "board");
    std::ostringstream out;
    auto result = run_script(script, "test.script", dir / "board", out);
    transcript = out.str();
    return result;
  }

  fs::path dir;
  std::string transcript;
};

TEST_F(script_runner_fixture, caller_commands_name_the_line_and_the_fault) {
  struct {
    const char* script;
    const char* error;
  } rows[] = {
      {"call\n", "test.script:1: call needs a NAME"},
      {"call ann\ncall ann\n", "test.script:2: ann is already connected"},
      {"account ann\nlogon ann\ncall ann\n", "test.script:3: ann is already a channel of logon"},
      {"call ann port=23\n", "test.script:1: unknown call setting: port=23"},
      {"call ann\nlogon ann\n", "test.script:2: ann is a caller: the logon dialogue logs ann on"},
      {"call ann\nlogoff ann\n", "test.script:2: ann is a caller: type G or hangup"},
      {"call ann\nenter ann R\n", "test.script:2: ann is not logged on"},
      {"hangup ann\n", "test.script:1: ann is not connected"},
      {"call ann\nhangup ann\ntype ann x\n", "test.script:3: ann is not logged on"},
      {"password nobody some-password\n", "test.script:1: no such user nobody"},
      {"account ann\npassword ann short\n", "test.script:2: the password must have at least 8 characters"},
      {"shutdown\ncall ann\n", "test.script:2: the board was shut down"},
  };
  for (const auto& r : rows) {
    auto result = play(r.script);
    EXPECT_FALSE(result.ok) << r.script;
    // The match is tried at position 0 only, so the row's text must open the error, while a longer
    // reason after it still passes.
    EXPECT_EQ(result.error.rfind(r.error, 0), 0u) << r.script << "\n" << result.error;
  }
}

TEST_F(script_runner_fixture, a_callers_line_is_cut_to_the_limit_the_dialogue_set) {
  // The name and its 25 spaces fill the 28 characters, so the X is the first one lost; uncut, it
  // would belong to the user id and the welcome for ann would not come. The second call also shows
  // that G ended the connection, since calling a connected bob is an error.
  auto result = play(
      "account ann lastuse=2026-01-01\n"
      "password ann ann's old kettle\n"
      "call bob\n"
      // 28 characters fit a user id; the rest is cut away, so this is ann.
      "type bob ann" + std::string(25, ' ') + "Xthe rest\n"
      "type bob ann's old kettle\n"
      "expect bob Welcome back, ann.\n"
      "type bob G\n"
      "call bob\n"
      "expect bob Welcome to KORVANE.\n");
  EXPECT_TRUE(result.ok) << result.error << "\n" << transcript;
}

}  // namespace
}  // namespace korvane
