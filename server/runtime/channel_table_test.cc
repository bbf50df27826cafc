// The channel table: numbers are the lowest free, found by index, walked in
// number order, and a closed number finds nothing until it is taken again.
#include <gtest/gtest.h>

#include <vector>

#include "server/runtime/runtime.h"

namespace korvane {
namespace {

std::vector<int> walked(const channel_table& t) {
  std::vector<int> numbers;
  for (const auto& [number, c] : t) {
    EXPECT_EQ(c->number, number);
    numbers.push_back(number);
  }
  return numbers;
}

TEST(channel_table, reuses_the_lowest_free_number_and_walks_in_order) {
  channel_table t;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(t.open().number, i);
  t.close(3);
  t.close(1);
  EXPECT_EQ(t.size(), 3u);
  EXPECT_EQ(walked(t), (std::vector<int>{0, 2, 4}));
  struct {
    int number;
    bool found;
  } cases[] = {{0, true}, {1, false}, {3, false}, {4, true}, {5, false}, {-1, false}, {system_channel, false}};
  for (const auto& c : cases) EXPECT_EQ(t.find(c.number) != nullptr, c.found) << c.number;
  EXPECT_EQ(t.open().number, 1);
  EXPECT_EQ(t.open().number, 3);
  EXPECT_EQ(t.open().number, 5);
  t.close(3);
  t.close(3);  // once closed, closing again changes nothing
  EXPECT_EQ(t.size(), 5u);
  EXPECT_EQ(walked(t), (std::vector<int>{0, 1, 2, 4, 5}));
  for (int n : {0, 1, 2, 4, 5}) t.close(n);
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(t.begin(), t.end());
}

}  // namespace
}  // namespace korvane
