// The terminal session's idle timer on the stepped clock, as every door has
// it: what the caller types keeps the caller on however long the visit, an
// interrupt is no typing, and a caller idle for idle_timeout is told once,
// logged off once and let go. A real board on a fresh data directory; the
// link records what the session sends it.
#include "server/doors/terminal_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "server/accounts/passwords.h"
#include "server/dates/dates.h"
#include "server/session/board.h"
#include "server/session/stepped_scheduler.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string idle_farewell = "You have been idle too long. Goodbye.";

struct test_link : terminal_link {
  std::string sent;
  bool closing = false;
  void send_bytes(std::string_view bytes) override { sent += bytes; }
  void close_after_output() override { closing = true; }
  std::string peer_address() const override { return "10.0.9.1"; }
  std::string_view door() const override { return "test"; }
  std::string take() { return std::exchange(sent, {}); }
};

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class idle_timer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvane-terminal-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    config.password = password_cost{"custom", 1, 8192};
    config.logon_timeout = seconds(0);
    config.idle_timeout = seconds(3);
    the_board.emplace(dir / "board");
    the_board->clock().set(civil_time{2026, 3, 2, 9, 0, 0});
    the_board->start(settings_from(config));
    account ann;
    ann.user_id = "Ann Lee";
    ann.password_hash = hash_password("ann-secret", config.password);
    ann.last_use_date = pack_date(2026, 3, 1);
    ann.visited = true;
    the_board->accounts().save(ann);
    desk.emplace(*the_board, config, waits);
  }
  void TearDown() override {
    session.reset();
    desk.reset();
    the_board.reset();
    fs::remove_all(dir);
  }

  // The caller types bytes; the workers finish; what the session sent.
  std::string type(std::string_view bytes) {
    link.take();
    session->bytes_typed(bytes);
    waits.settle();
    return link.take();
  }
  void log_on() {
    session.emplace(*desk, link, terminal_start{});
    type("ann lee\r");
    ASSERT_NE(type("ann-secret\r").find("Welcome back, Ann Lee."), std::string::npos) << link.sent;
  }

  fs::path dir;
  board_config config;
  stepped_scheduler waits;
  std::optional<board> the_board;
  std::optional<logon_desk> desk;
  test_link link;
  std::optional<terminal_session> session;
};

TEST_F(idle_timer, typing_now_and_then_keeps_the_caller_on_and_the_idle_one_is_let_go_once) {
  log_on();
  // Typing every second for longer than the timeout.
  for (int i = 0; i < 4; ++i) {
    waits.advance(seconds(1));
    EXPECT_NE(type("w\r").find("Who is online"), std::string::npos) << i;
    EXPECT_FALSE(link.closing) << "cut off while typing, " << i + 1 << " s";
  }
  // The time runs from the last byte typed, not from the last answer.
  waits.advance(seconds(3) - milliseconds(1));
  EXPECT_EQ(link.take().find(idle_farewell), std::string::npos);
  EXPECT_FALSE(link.closing);
  waits.advance(milliseconds(1));
  std::string farewell = link.take();
  EXPECT_EQ(count_of(farewell, idle_farewell), 1u) << farewell;
  EXPECT_TRUE(link.closing);
  EXPECT_FALSE(desk->account_online("Ann Lee")) << "logged off as she is let go";
  waits.advance(seconds(10));
  EXPECT_EQ(link.take(), "") << "told once";
}

TEST_F(idle_timer, a_caller_who_never_types_is_let_go_at_the_timeout) {
  session.emplace(*desk, link, terminal_start{});
  link.take();
  waits.advance(seconds(3) - milliseconds(1));
  EXPECT_FALSE(link.closing);
  waits.advance(milliseconds(1));
  EXPECT_EQ(count_of(link.take(), idle_farewell), 1u);
  EXPECT_TRUE(link.closing);
}

TEST_F(idle_timer, an_interrupt_is_no_typing) {
  log_on();
  waits.advance(seconds(2));
  session->interrupt();
  waits.settle();
  waits.advance(seconds(1));
  EXPECT_EQ(count_of(link.take(), idle_farewell), 1u);
  EXPECT_TRUE(link.closing);
}

}  // namespace
}  // namespace korvane
