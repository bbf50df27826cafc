// The output queue's cap, for both kinds of door: a caller that has taken
// everything may be handed twice the cap at once; one that has output of an
// earlier turn not taken (a batch still being written, or a part its window
// held back) is cut off past the cap.
#include "server/doors/output_queue.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace korvane {
namespace {

constexpr size_t cap = 10;

struct cap_case {
  const char* name;
  std::function<void(output_queue&)> before;  // what the door did before this turn
  size_t fits;  // bytes this turn may add without passing the cap
};

TEST(output_queue, cuts_off_past_the_cap_once_behind) {
  const cap_case cases[] = {
      {"nothing sent yet", [](output_queue&) {}, 2 * cap},
      {"a batch being written",
       [](output_queue& q) {
         ASSERT_TRUE(q.add(std::string(4, 'a')));
         q.begin_write();
       },
       cap - 4},
      {"a batch written", [](output_queue& q) {
         ASSERT_TRUE(q.add(std::string(4, 'a')));
         q.begin_write();
         q.write_done();
       },
       2 * cap},
      {"a part held back by the window",
       [](output_queue& q) {
         ASSERT_TRUE(q.add(std::string(15, 'a')));
         q.handed_on(12);
         q.hand_on_ended();
       },
       cap - 3},
      {"all handed on", [](output_queue& q) {
         ASSERT_TRUE(q.add(std::string(15, 'a')));
         q.handed_on(15);
         q.hand_on_ended();
       },
       2 * cap},
  };
  for (const cap_case& c : cases) {
    output_queue q(cap);
    c.before(q);
    EXPECT_TRUE(q.add(std::string(c.fits, 'b'))) << c.name;
    EXPECT_FALSE(q.add("b")) << c.name;
  }
}

TEST(output_queue, a_batch_holds_what_waited_and_the_rest_waits_for_the_next) {
  output_queue q(100);
  ASSERT_TRUE(q.add("one "));
  ASSERT_TRUE(q.add("two"));
  EXPECT_EQ(q.begin_write(), "one two");
  EXPECT_TRUE(q.writing());
  ASSERT_TRUE(q.add("three"));
  EXPECT_EQ(q.waiting(), "three");
  q.write_done();
  EXPECT_FALSE(q.empty());
  EXPECT_EQ(q.begin_write(), "three");
  q.write_done();
  EXPECT_TRUE(q.empty());
}

// A caller past the cap is counted once, however much more the board
// sends before the door has cut it off, with the bytes it left unsent.
TEST(output_queue, a_cut_off_is_counted_once_with_what_it_left) {
  const uint64_t callers = metrics().output_cut_offs.load();
  const uint64_t bytes = metrics().output_dropped_bytes.load();
  output_queue q(cap);
  ASSERT_TRUE(q.add(std::string(4, 'a')));
  q.begin_write();
  EXPECT_TRUE(q.add(std::string(cap - 4, 'b')));
  EXPECT_EQ(metrics().output_cut_offs.load(), callers);
  EXPECT_FALSE(q.add("c"));
  EXPECT_FALSE(q.add("more"));
  EXPECT_EQ(metrics().output_cut_offs.load(), callers + 1);
  EXPECT_EQ(metrics().output_dropped_bytes.load(), bytes + cap + 1);
}

}  // namespace
}  // namespace korvane
