// The connection table with a real board and event loop, and connections
// that record what the table asks of them: counts by door and address, the
// board-full check, shutdown (those that end go, those that stay are cut off
// after the grace, and the loop then returns), a door going away, whose
// connections go at once and no other door's, and the room made for a new
// caller by displacing the caller idle longest.
#include "server/doors/connection_table.h"

#include <gtest/gtest.h>

#include <functional>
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
  stage logon_stage() const override { return stage_now; }
  std::chrono::steady_clock::time_point last_sign() const override { return sign; }
  void begin_shutdown() override {
    ++asked_to_end;
    if (ends_when_asked) table.forget(*this);
  }
  void cut_off() override {
    ++cut;
    table.forget(*this);
  }
  void let_go() override {
    ++let_go_of;
    if (on_let_go) on_let_go();
  }

  connection_table& table;
  const bool logging_on;
  const bool ends_when_asked;
  stage stage_now = stage::settled;
  std::chrono::steady_clock::time_point sign = std::chrono::steady_clock::now();
  int asked_to_end = 0, cut = 0, let_go_of = 0;
  std::function<void()> on_let_go;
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

// Who is displaced to make room: the one idle longest among the stages that
// hold the place wanted, never a settled caller, none while there is room,
// and none for a caller whose own address is at its limit.
TEST_F(connection_table_test, room_is_made_by_displacing_the_caller_idle_longest) {
  using stage = door_connection::stage;
  using table_room = connection_table::room;
  const auto now = std::chrono::steady_clock::now();
  struct entry {
    std::string_view door;
    stage at;
    int idle_seconds;
  };
  struct room_case {
    const char* what;
    unsigned max_logons_at_once;
    std::vector<entry> connections;
    std::string_view door;
    table_room needed;
    int displaced;  // index into connections, or -1
  };
  const std::vector<room_case> cases = {
      {"room left: nobody", 3, {{"telnet", stage::at_prompt, 50}, {"ssh", stage::handshake, 60}}, "telnet", {}, -1},
      {"at the cap: the idlest of any door",
       2,
       {{"telnet", stage::at_prompt, 50}, {"ssh", stage::handshake, 60}, {"web", stage::settled, 90}},
       "telnet",
       {},
       1},
      {"settled callers and pages do not count and are not taken",
       1,
       {{"web", stage::page, 99}, {"telnet", stage::settled, 98}, {"telnet", stage::at_prompt, 5}},
       "telnet",
       {},
       2},
      {"only settled callers: nobody", 1, {{"telnet", stage::settled, 99}, {"ssh", stage::settled, 99}}, "telnet", {}, -1},
      {"the door's limit takes the door's idlest, a page too",
       9,
       {{"web", stage::page, 40}, {"web", stage::at_prompt, 30}, {"telnet", stage::at_prompt, 90}},
       "web",
       {.logging_on = false, .channel = false, .door_limit = 2},
       0},
      {"the door's limit never takes a settled one",
       9,
       {{"web", stage::settled, 40}, {"web", stage::settled, 30}},
       "web",
       {.logging_on = false, .channel = false, .door_limit = 2},
       -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    config.max_logons_at_once = c.max_logons_at_once;
    desk->change_settings(config);
    std::vector<std::shared_ptr<recorded_connection>> entered;
    for (size_t i = 0; i < c.connections.size(); ++i) {
      auto e = enter(c.connections[i].door, "10.0.1." + std::to_string(i));
      e->stage_now = c.connections[i].at;
      e->sign = now - std::chrono::seconds(c.connections[i].idle_seconds);
      entered.push_back(e);
    }
    table->make_room(c.door, "10.0.2.1", c.needed);
    for (size_t i = 0; i < entered.size(); ++i) {
      EXPECT_EQ(entered[i]->cut, static_cast<int>(i) == c.displaced ? 1 : 0) << "connection " << i;
      EXPECT_EQ(entered[i]->let_go_of, static_cast<int>(i) == c.displaced ? 1 : 0) << "connection " << i;
    }
    EXPECT_EQ(table->size(), entered.size() - (c.displaced >= 0 ? 1 : 0));
    for (auto& e : entered) table->forget(*e);
  }
}

TEST_F(connection_table_test, a_caller_whose_address_is_at_its_limit_displaces_nobody) {
  config.max_logons_at_once = 2;
  config.max_logons_per_address = 2;
  desk->change_settings(config);
  auto first = enter("ssh", "10.0.0.1", true);
  auto second = enter("ssh", "10.0.0.1", true);
  first->stage_now = second->stage_now = door_connection::stage::handshake;
  table->make_room("ssh", "10.0.0.1", {});
  EXPECT_EQ(first->cut + second->cut, 0);
  table->make_room("ssh", "10.0.0.2", {});
  EXPECT_EQ(first->cut + second->cut, 1) << "another address makes room";
  table->drop_door("ssh");
}

TEST_F(connection_table_test, a_full_board_gives_a_channel_by_displacing_a_caller_at_a_prompt) {
  channel& held = the_board->open_channel([](std::string_view) {});
  channel& kept = the_board->open_channel([](std::string_view) {});
  ASSERT_TRUE(table->board_full());
  auto handshake = enter("ssh", "10.0.0.1");
  handshake->stage_now = door_connection::stage::handshake;
  handshake->sign -= std::chrono::seconds(100);
  auto prompt = enter("telnet", "10.0.0.2");
  prompt->stage_now = door_connection::stage::at_prompt;
  bool closed = false;
  // The caller at the prompt holds the kept channel; displacing it frees it.
  prompt->on_let_go = [&] {
    if (!closed) the_board->close_channel(kept);
    closed = true;
  };
  table->make_room_for_channel();
  EXPECT_EQ(handshake->cut, 0) << "a handshake holds no channel";
  EXPECT_EQ(prompt->cut, 1);
  EXPECT_FALSE(table->board_full());
  table->make_room_for_channel();  // room now: nobody more
  EXPECT_EQ(handshake->cut, 0);
  the_board->close_channel(held);
  table->drop_door("ssh");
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
