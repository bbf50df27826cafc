// The connection table with a real board and event loop, and connections
// that record what the table asks of them: counts by door and address, the
// board-full check, shutdown (those that end go, those that stay are cut off
// after the grace, and the loop then returns), and a door going away, whose
// connections go at once and no other door's.
#include "server/doors/connection_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/config/config.h"
#include "server/network/loop_scheduler.h"
#include "server/session/board.h"
#include "tests/support/temp_dir.h"

namespace korvane {
namespace {

struct recorded_connection : door_connection {
  recorded_connection(connection_table& t, std::string_view door, std::string address, bool on_the_way,
                      bool ends)
      : door_connection(door, std::move(address)), table(t), logging_on(on_the_way), ends_when_asked(ends) {}

  bool before_logon() const override { return logging_on; }
  void begin_shutdown() override {
    ++asked_to_end;
    if (ends_when_asked) table.forget(*this);
  }
  void cut_off() override {
    ++cut;
    table.forget(*this);
  }
  void let_go() override { ++let_go_of; }

  connection_table& table;
  const bool logging_on;
  const bool ends_when_asked;
  int asked_to_end = 0, cut = 0, let_go_of = 0;
};

class connection_table_test : public ::testing::Test {
 protected:
  connection_table_test() {
    config.max_channels = 1;
    the_board.emplace(dir.path() / "board");
    the_board->start(settings_from(config));
    desk.emplace(*the_board, config, waits);
    table.emplace(io, *desk, std::chrono::milliseconds(50));
  }
  ~connection_table_test() override {
    table.reset();
    desk.reset();
    the_board->stop(true);
  }

  std::shared_ptr<recorded_connection> enter(std::string_view door, std::string address, bool logging_on = false,
                                             bool ends_when_asked = true) {
    auto c = std::make_shared<recorded_connection>(*table, door, std::move(address), logging_on, ends_when_asked);
    table->enter(c);
    return c;
  }

  temp_dir dir;
  board_config config;
  asio::io_context io{1};
  loop_scheduler waits{io, 1};
  std::optional<board> the_board;
  std::optional<logon_desk> desk;
  std::optional<connection_table> table;
};

TEST_F(connection_table_test, counts_by_door_and_by_address_on_the_way_to_the_logon) {
  enter("ssh", "10.0.0.1", true);
  enter("ssh", "10.0.0.1", false);  // at the board's prompt: the desk counts it
  enter("ssh", "10.0.0.2", true);
  enter("web", "10.0.0.1", true);
  EXPECT_EQ(table->size(), 4u);
  EXPECT_EQ(table->count("ssh"), 3u);
  EXPECT_EQ(table->count("web"), 1u);
  EXPECT_EQ(table->count("telnet"), 0u);
  EXPECT_EQ(table->before_logon_from("ssh", "10.0.0.1"), 1u);
  EXPECT_EQ(table->before_logon_from("ssh", "10.0.0.2"), 1u);
  EXPECT_EQ(table->before_logon_from("web", "10.0.0.1"), 1u);
  EXPECT_EQ(table->before_logon_from("ssh", "10.0.0.3"), 0u);
  table->drop_door("ssh");
  table->drop_door("web");
}

TEST_F(connection_table_test, the_board_is_full_when_every_channel_is_taken_by_any_door) {
  EXPECT_FALSE(table->board_full());
  channel& held = the_board->open_channel([](std::string_view) {});
  // One beyond max_channels comes in, for the operator key.
  EXPECT_FALSE(table->board_full());
  channel& kept = the_board->open_channel([](std::string_view) {});
  EXPECT_TRUE(table->board_full());
  the_board->close_channel(kept);
  EXPECT_FALSE(table->board_full());
  the_board->close_channel(held);
}

TEST_F(connection_table_test, shutdown_ends_every_connection_and_cuts_off_those_that_stay) {
  auto leaves = enter("telnet", "10.0.0.1");
  auto stays = enter("ssh", "10.0.0.2", false, false);
  table->shutdown();
  EXPECT_EQ(leaves->asked_to_end, 1);
  EXPECT_EQ(stays->asked_to_end, 1);
  EXPECT_EQ(table->size(), 1u);
  EXPECT_EQ(stays->cut, 0);
  io.run();  // returns once the last connection is gone
  EXPECT_EQ(stays->cut, 1);
  EXPECT_EQ(leaves->cut, 0);
  EXPECT_EQ(table->size(), 0u);
}

TEST_F(connection_table_test, a_door_going_away_takes_its_connections_at_once_and_no_others) {
  auto first = enter("telnet", "10.0.0.1");
  auto second = enter("telnet", "10.0.0.2");
  auto other = enter("ssh", "10.0.0.1");
  std::weak_ptr<recorded_connection> gone = first;
  first.reset();
  table->drop_door("telnet");
  // Not left to a loop that may not run again: destroyed before the door.
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(second->cut, 1);
  EXPECT_EQ(second->let_go_of, 1);
  EXPECT_EQ(other->cut, 0);
  EXPECT_EQ(other->let_go_of, 0);
  EXPECT_EQ(table->count("telnet"), 0u);
  EXPECT_EQ(table->count("ssh"), 1u);
  table->drop_door("ssh");
}

}  // namespace
}  // namespace korvane
