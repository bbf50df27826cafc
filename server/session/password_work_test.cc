// The line of password work, on the stepped scheduler: how many run at once,
// the order, when a caller is to be told, and requests given up.
#include "server/session/password_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "server/session/stepped_scheduler.h"

namespace korvane {
namespace {

// The waits returned by the line are kept in held, because destroying one gives its request up.
// Request n sits at held[n - 1].
struct work_fixture : ::testing::Test {
  stepped_scheduler waits;
  std::atomic<int> worked{0};
  std::vector<int> done;  // in the order done was called
  std::vector<pending_wait> held;

  void ask(password_work& line, int n) {
    held.push_back(line.run([this] { ++worked; }, [this, n] { done.push_back(n); }));
  }
};

TEST_F(work_fixture, at_most_at_once_run_and_the_rest_wait_in_order) {
  // With two at once and a quiet line of 3, request 4 finds running 2 and in_line 2 afterwards, so
  // would_wait is still false; request 5 makes in_line 3, and 3 >= 3 turns it true.
  password_work line(waits, 2, 3);
  struct {
    int asked;
    size_t running, in_line;
    bool would_wait;
  } rows[] = {
      {1, 1, 0, false}, {2, 2, 0, false}, {3, 2, 1, false}, {4, 2, 2, false}, {5, 2, 3, true}, {6, 2, 4, true},
  };
  int asked = 0;
  for (const auto& r : rows) {
    while (asked < r.asked) ask(line, ++asked);
    SCOPED_TRACE(r.asked);
    EXPECT_EQ(line.running(), r.running);
    EXPECT_EQ(waits.waiting(), r.running) << "the scheduler holds only the running ones";
    EXPECT_EQ(line.in_line(), r.in_line);
    EXPECT_EQ(line.would_wait(), r.would_wait);
  }
  EXPECT_TRUE(done.empty()) << "nothing is done inside the call";
  // One settle() drains all six: each finished job starts the next in line before handing over its
  // own result, and settle() goes on until no job is left.
  waits.settle();
  EXPECT_EQ(done, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(worked, 6);
  EXPECT_EQ(line.running(), 0u);
  EXPECT_FALSE(line.would_wait());
}

TEST_F(work_fixture, a_request_given_up_in_line_never_runs_and_one_given_up_running_keeps_its_place) {
  password_work line(waits, 1, 10);
  for (int n = 1; n <= 3; ++n) ask(line, n);
  // Request 2 stays queued but is no longer live, so in_line() counts only request 3; the line
  // skips it when its turn comes.
  held[1].cancel();  // in line
  EXPECT_EQ(line.in_line(), 1u);
  // Giving up request 1 leaves the scheduler's job alone, so its completion still frees the place
  // and lets request 3 start.
  held[0].cancel();  // running
  EXPECT_EQ(line.running(), 1u) << "its worker still holds the memory";
  waits.settle();
  EXPECT_EQ(done, (std::vector<int>{3}));
  EXPECT_EQ(worked, 2) << "the one given up in line never ran";
}

TEST_F(work_fixture, results_after_the_line_is_gone_go_nowhere) {
  {
    password_work line(waits, 1, 1);
    ask(line, 1);
    ask(line, 2);
  }
  // Job 1 still ends here, but its hand-over finds the line's state gone and returns before
  // calling done; request 2 went with the line.
  waits.settle();
  EXPECT_TRUE(done.empty());
}

}  // namespace
}  // namespace korvane
