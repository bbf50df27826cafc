// Who is online a page at a time, played through scripted sessions: the
// pages follow the order of user ids ignoring case and stand on the last
// name shown, so callers who come and go between pages make no row appear
// twice or go missing; a name looked for lists the names that begin with it.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "server/script/script_runner.h"
#include "tests/support/temp_dir.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// 25 users, u01 to u25, each logged on; a page is 20 rows without a window.
std::string board_of_25() {
  std::string script = "clock 2026-01-01 09:00:00\n";
  for (int i = 1; i <= 25; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "u%02d", i);
    script += std::string("account ") + name + " ansi=off\nlogon " + name + "\n";
  }
  return script;
}

struct who_fixture : ::testing::Test {
  temp_dir scratch{"korvane-who"};
  std::string transcript;
  int boards = 0;

  // Plays script on a board of its own.
  void play(const std::string& script) {
    std::ostringstream out;
    auto result = run_script(script, "who.script", scratch.path() / ("board" + std::to_string(++boards)), out);
    ASSERT_TRUE(result.ok) << result.error;
    transcript = out.str();
  }
  // The user ids in the rows u01 was shown after the command line `after`
  // and before the next command, in order.
  std::vector<std::string> rows_after(const std::string& after) const {
    std::vector<std::string> ids;
    size_t from = transcript.find("> " + after + "\n");
    if (from == std::string::npos) return {{"no line " + after}};
    size_t to = transcript.find("\n> ", from + 1);
    std::istringstream lines(transcript.substr(from, to == std::string::npos ? std::string::npos : to - from));
    for (std::string line; std::getline(lines, line);) {
      const std::string row = "u01|   ";
      if (line.rfind(row, 0) != 0 || line.find("the main menu") == std::string::npos) continue;
      ids.push_back(line.substr(row.size(), line.find(' ', row.size()) - row.size()));
    }
    return ids;
  }
  std::string shown_after(const std::string& after) const {
    size_t from = transcript.find("> " + after + "\n");
    size_t to = transcript.find("\n> ", from + 1);
    return from == std::string::npos ? "" : transcript.substr(from, to - from);
  }
};

std::vector<std::string> names(int first, int last) {
  std::vector<std::string> out;
  for (int i = first; i <= last; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "u%02d", i);
    out.push_back(name);
  }
  return out;
}

TEST_F(who_fixture, pages_follow_the_order_and_stand_on_the_last_name_shown) {
  play(board_of_25() +
       "type u01 W\n"
       // Between the pages: one shown already leaves, one yet to come leaves,
       // one comes whose name is already passed, one whose name is to come.
       "logoff u05\nlogoff u22\naccount a00 ansi=off\nlogon a00\naccount U26 ansi=off\nlogon U26\n"
       "type u01\n");
  EXPECT_EQ(rows_after("type u01 W"), names(1, 20));
  EXPECT_NE(shown_after("type u01 W").find("20 of 25 users on the board."), std::string::npos)
      << shown_after("type u01 W");
  EXPECT_NE(shown_after("type u01 W").find("Enter for more, a name to look for, X to go back: "), std::string::npos);
  std::vector<std::string> second = {"u21", "u23", "u24", "u25", "U26"};
  std::vector<std::string> got = rows_after("type u01");
  EXPECT_EQ(got, second);
  EXPECT_NE(shown_after("type u01").find("Users 21 to 25."), std::string::npos) << shown_after("type u01");
  EXPECT_NE(shown_after("type u01").find("Main menu"), std::string::npos) << "the last page ends at the menu";
}

TEST_F(who_fixture, a_name_looked_for_lists_the_names_that_begin_with_it) {
  struct {
    const char* search;
    std::vector<std::string> rows;
    const char* said;
  } cases[] = {
      {"u1", names(10, 19), "Main menu"},
      {"U2", names(20, 25), "Main menu"},  // case is ignored
      {"u25", names(25, 25), "Main menu"},
      {"zed", {}, "Nobody on has a name beginning with zed."},
      {"u", names(1, 20), "Enter for more"},  // a search longer than a page pages too
  };
  for (const auto& c : cases) {
    play(board_of_25() + "type u01 W\ntype u01 " + c.search + "\n");
    std::string line = std::string("type u01 ") + c.search;
    EXPECT_EQ(rows_after(line), c.rows) << c.search;
    EXPECT_NE(shown_after(line).find(c.said), std::string::npos) << c.search << "\n" << shown_after(line);
  }
}

TEST_F(who_fixture, x_goes_back_and_a_small_board_fits_one_page) {
  play(board_of_25() + "type u01 W\ntype u01 x\n");
  EXPECT_EQ(rows_after("type u01 x"), std::vector<std::string>{});
  EXPECT_NE(shown_after("type u01 x").find("Main menu"), std::string::npos) << shown_after("type u01 x");

  play("account u01 ansi=off\nlogon u01\naccount u02 ansi=off\nlogon u02\ntype u01 W\n");
  EXPECT_EQ(rows_after("type u01 W"), names(1, 2));
  EXPECT_EQ(shown_after("type u01 W").find("Enter for more"), std::string::npos) << shown_after("type u01 W");
  EXPECT_NE(shown_after("type u01 W").find("Main menu"), std::string::npos);
}

}  // namespace
}  // namespace korvane
