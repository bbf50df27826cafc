// Who gets the operator menu, on a board whose korvane.msg names its own
// operator key: the sysop's account the board made, which holds that key;
// not a user who holds SYSOP, the key as shipped.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/board_process.h"
#include "tests/support/telnet_client.h"
#include "tests/support/temp_dir.h"

namespace korvane {
namespace {

namespace ts = test_support;

// Starts a board on a message file whose option 1 key has been rewritten from SYSOP to BOSS, then
// logs on two accounts in turn and looks at the menu each gets for the same choice. The message
// file is written before the board starts, and Ann is added through the host tool while the board
// is running. Each visit leaves the module and logs off before the next one connects.
TEST(operator_key, the_operator_menu_follows_the_key_option_1_names) {
  const std::filesystem::path host = KORVANE_BINARY_DIR "/korvane-host";
  temp_dir scratch("korvane-operator-key");
  ASSERT_FALSE(scratch.path().empty());
  auto data = scratch.path() / "board";
  ts::prepare_data_directory(data);
  std::string text = ts::read_file_text(KORVANE_SOURCE_DIR "/messages/korvane.msg");
  const std::string shipped = "option 1 key \"SYSOP\"";
  // Guards the replace below: std::string::replace throws std::out_of_range when its position is
  // npos.
  ASSERT_NE(text.find(shipped), std::string::npos);
  text.replace(text.find(shipped), shipped.size(), "option 1 key \"BOSS\"");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // board starts.
  std::ofstream(data / "korvane.msg", std::ios::binary) << text;

  ts::board_process board(host, data, scratch.path() / "board.out");
  ASSERT_TRUE(board.wait_until_listening()) << board.output();
  ASSERT_TRUE(ts::run_tool(host, {"user", "add", "--data", data.string(), "Ann", "--keys", "SYSOP"},
                           "their kite on the hill\n")
                  .status.clean());

  struct visit {
    std::string id, password;
    bool operator_menu;
  } visits[] = {
      {"Sysop", ts::sysop_password, true},
      {"Ann", "their kite on the hill", false},
  };
  for (const auto& v : visits) {
    SCOPED_TRACE(v.id);
    ts::telnet_client c(board.port());
    ASSERT_TRUE(c.wait_for("User id (or NEW to register): ") && c.send_line(v.id) && c.wait_for("Password: ") &&
                c.send_line(v.password) && c.wait_for("Your choice: "))
        << c.text();
    // Marks where the main menu ended, so the text examined below holds just the reply to "a".
    size_t main_menu = c.place();
    ASSERT_TRUE(c.send_line("a") && c.wait_for("Your choice: ")) << c.text();
    std::string notices = c.text_since(main_menu).substr(0, c.place() - main_menu);
    // Compares in both directions: Sysop must see the heading and Ann must not.
    EXPECT_EQ(notices.find("Notices - operator menu") != std::string::npos, v.operator_menu) << notices;
    // Keeps Ann's case honest: the missing operator heading counts for something because she did
    // reach the module.
    EXPECT_NE(notices.find("Notices"), std::string::npos) << notices;
    ASSERT_TRUE(c.send_line("x") && c.wait_for("Your choice: ") && c.send_line("g") && c.wait_for_close())
        << c.text();
  }
  board.stop();
}

}  // namespace
}  // namespace korvane
