// Held output over a real commit_sync and SQLite file: what follows a write
// of the caller's turn waits for its sync and then goes out in order; a turn
// without writes is not held for another's; output outside a turn waits for
// every write since; a hang-up drops what is held; a failed sync is told
// before what it held.
#include "server/session/held_output.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "server/session/stepped_scheduler.h"
#include "server/storage/commit_sync.h"
#include "server/storage/sqlite/sqlite_handles.h"
#include "tests/support/fault_vfs.h"
#include "tests/support/temp_dir.h"

namespace korvane {
namespace {

using std::chrono::milliseconds;

[[noreturn]] void raise(const std::string& message) { throw std::runtime_error(message); }

// The transport's side: every step, in the order it came.
struct recording_transport : transport {
  std::vector<std::string> steps;
  void send(std::string_view text) override { steps.push_back("text " + std::string(text)); }
  void set_echo(bool on) override { steps.push_back(on ? "echo on" : "echo off"); }
  void set_input_limit(unsigned) override {}
  void set_word_wrap(unsigned) override {}
  void set_single_keys(bool) override {}
  void set_charset(charset c) override { steps.push_back(c == charset::cp437 ? "charset cp437" : "charset utf-8"); }
  std::string terminal_type() const override { return {}; }
  std::string peer_address() const override { return "127.0.0.1"; }
  std::string_view door() const override { return "test"; }
  void close_after_output() override { steps.push_back("close"); }
};

class held_output_test : public ::testing::Test {
 protected:
  held_output_test()
      : path_(dir_.path() / "board.db"), db_(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, raise) {
    db_.exec("PRAGMA journal_mode=WAL");
    db_.exec("PRAGMA synchronous=NORMAL");
    db_.exec("CREATE TABLE t (v INTEGER)");
  }
  // A write of the board, committed and not yet synced.
  void write() {
    db_.exec("INSERT INTO t VALUES (1)");
    commits_.committed(path_);
  }
  // Lets the syncs finish and the holds look again.
  void settle() {
    commits_.wait_all();
    waits_.advance(sync_watch::poll_interval);
  }

  temp_dir dir_;
  std::filesystem::path path_;
  sqlite::connection db_;
  commit_sync commits_;
  stepped_scheduler waits_;
  sync_watch watch_{waits_, &commits_};
  recording_transport t_;
};

TEST_F(held_output_test, what_follows_a_write_of_the_turn_waits_for_its_sync_and_keeps_its_order) {
  held_output out(t_, watch_);
  {
    held_output::turn turn(out);
    write();
    out.send("Your notice is saved.\n");
    out.set_charset(charset::cp437);
    t_.set_echo(false);  // input only: at once
    out.send("Your choice: ");
    out.close_after_output();
  }
  EXPECT_EQ(t_.steps, std::vector<std::string>{"echo off"});
  EXPECT_TRUE(out.holding());
  settle();
  EXPECT_EQ(t_.steps, (std::vector<std::string>{"echo off", "text Your notice is saved.\n", "charset cp437",
                                                "text Your choice: ", "close"}));
  EXPECT_FALSE(out.holding());
}

TEST_F(held_output_test, a_turn_without_writes_is_not_held_for_anothers) {
  held_output mine(t_, watch_);
  write();  // another caller's, not yet synced
  {
    held_output::turn turn(mine);
    mine.send("Who is online\n");
  }
  EXPECT_EQ(t_.steps, std::vector<std::string>{"text Who is online\n"});
}

TEST_F(held_output_test, output_outside_a_turn_waits_for_every_write_since_the_last_began) {
  held_output out(t_, watch_);
  { held_output::turn turn(out); }
  write();  // a worker's result, say, stored the caller's new password
  out.send("Your password is changed.\n");
  EXPECT_TRUE(t_.steps.empty());
  settle();
  EXPECT_EQ(t_.steps, std::vector<std::string>{"text Your password is changed.\n"});
  // Once synced, nothing more waits.
  out.send("Your choice: ");
  EXPECT_EQ(t_.steps.back(), "text Your choice: ");
}

TEST_F(held_output_test, a_write_the_turn_said_nothing_after_holds_what_comes_next) {
  held_output out(t_, watch_);
  {
    held_output::turn turn(out);
    write();
  }
  {
    held_output::turn turn(out);
    out.send("More follows\n");
  }
  EXPECT_TRUE(t_.steps.empty());
  settle();
  EXPECT_EQ(t_.steps, std::vector<std::string>{"text More follows\n"});
}

TEST_F(held_output_test, a_hang_up_drops_what_is_held) {
  held_output out(t_, watch_);
  {
    held_output::turn turn(out);
    write();
    out.send("Goodbye\n");
    out.close_after_output();
  }
  out.drop();
  settle();
  EXPECT_TRUE(t_.steps.empty());
  EXPECT_EQ(waits_.waiting(), 0u);
}

TEST_F(held_output_test, many_callers_held_share_one_look_and_each_goes_out_once_synced) {
  std::vector<recording_transport> lines(50);
  std::vector<std::unique_ptr<held_output>> outs;
  for (auto& line : lines) outs.push_back(std::make_unique<held_output>(line, watch_));
  for (size_t i = 0; i < outs.size(); ++i) {
    held_output::turn turn(*outs[i]);
    write();
    outs[i]->send("saved " + std::to_string(i) + "\n");
  }
  EXPECT_EQ(waits_.waiting(), 1u) << "one look for every caller held";
  outs[7].reset();  // a caller gone while held is forgotten
  settle();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == 7) continue;
    EXPECT_EQ(lines[i].steps, std::vector<std::string>{"text saved " + std::to_string(i) + "\n"}) << i;
  }
  EXPECT_EQ(waits_.waiting(), 0u);
}

TEST_F(held_output_test, without_a_commit_sync_nothing_is_held) {
  sync_watch without(waits_, nullptr);
  held_output out(t_, without);
  held_output::turn turn(out);
  write();
  out.send("saved\n");
  EXPECT_EQ(t_.steps, std::vector<std::string>{"text saved\n"});
}

TEST(held_output_failure, a_failed_sync_is_told_before_what_it_held) {
  fault_vfs::install();
  temp_dir dir;
  std::filesystem::path path = dir.path() / "board.db";
  sqlite::connection db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, raise);
  db.exec("PRAGMA journal_mode=WAL");
  db.exec("PRAGMA synchronous=NORMAL");
  db.exec("CREATE TABLE t (v INTEGER)");
  commit_sync commits;
  stepped_scheduler waits;
  sync_watch watch(waits, &commits);
  recording_transport t;
  held_output out(t, watch);
  fault_vfs::arm({fault_vfs::fault_kind::sync_error, 1, false});
  {
    held_output::turn turn(out);
    db.exec("INSERT INTO t VALUES (1)");
    commits.committed(path);
    out.send("Your notice is saved.\n");
  }
  commits.wait_all();
  waits.advance(sync_watch::poll_interval);
  fault_vfs::disarm();
  ASSERT_EQ(t.steps.size(), 2u);
  EXPECT_NE(t.steps[0].find("could not make sure"), std::string::npos) << t.steps[0];
  EXPECT_EQ(t.steps[1], "text Your notice is saved.\n");
}

}  // namespace
}  // namespace korvane
