// The stepped scheduler holds the order a script's transcript depends on:
// results in the order asked for and only in settle(), delays in the order
// of their end and only as advance() reaches it, nothing once cancelled.
#include "server/session/stepped_scheduler.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(stepped_scheduler, results_come_in_settle_in_the_order_asked_also_those_asked_by_results) {
  stepped_scheduler s;
  std::string seen;
  int worked = 0;
  pending_wait later;
  pending_wait first = s.run_on_worker([&worked] { ++worked; }, [&] {
    seen += '1';
    later = s.run_on_worker([] {}, [&] { seen += '3'; });
  });
  pending_wait second = s.run_on_worker([] {}, [&] { seen += '2'; });
  pending_wait dropped = s.run_on_worker([] {}, [&] { seen += 'x'; });
  dropped.cancel();
  { pending_wait gone = s.run_on_worker([] {}, [&] { seen += 'y'; }); }
  EXPECT_EQ(seen, "") << "never inside the call that asked";
  s.settle();
  EXPECT_EQ(seen, "123");
  EXPECT_EQ(worked, 1);
  EXPECT_EQ(s.waiting(), 0u);
}

TEST(stepped_scheduler, delays_end_in_the_order_of_their_end_as_advance_reaches_it) {
  stepped_scheduler s;
  const auto start = s.now();
  std::string seen;
  std::vector<pending_wait> waits;
  waits.push_back(s.after(seconds(3), [&] { seen += 'c'; }));
  waits.push_back(s.after(seconds(1), [&] { seen += 'a'; }));
  waits.push_back(s.after(seconds(1), [&] { seen += 'b'; }));  // same end: in the order asked
  waits.push_back(s.after(seconds(2), [&] { seen += 'x'; }));
  waits.back().cancel();
  // Asked for when the first ends, so it ends one second after that.
  waits.push_back(s.after(seconds(1), [&] {
    EXPECT_EQ(s.now() - start, seconds(1)) << "the time stands at the delay's end";
    waits.push_back(s.after(seconds(1), [&] { seen += 'd'; }));
  }));
  s.advance(milliseconds(999));
  EXPECT_EQ(seen, "");
  s.advance(milliseconds(1001));
  EXPECT_EQ(seen, "abd");
  s.advance(seconds(1));
  EXPECT_EQ(seen, "abdc");
  EXPECT_EQ(s.now() - start, seconds(3));
  EXPECT_EQ(s.waiting(), 0u);
}

}  // namespace
}  // namespace korvane
