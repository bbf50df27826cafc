// The ring of result texts: how long a kept text stays valid.
#include "server/runtime/text_ring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

TEST(text_ring, keeps_the_last_sixteen) {
  text_ring ring;
  const char* first = ring.keep("first");
  std::vector<const char*> later;
  for (int i = 0; i < text_ring::size - 1; ++i) later.push_back(ring.keep(std::to_string(i)));
  EXPECT_STREQ(first, "first");
  for (int i = 0; i < text_ring::size - 1; ++i) EXPECT_STREQ(later[i], std::to_string(i).c_str());
}

}  // namespace
}  // namespace korvane
