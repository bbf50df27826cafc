// Channel output: what a user without ANSI receives.
#include "server/channels/channel.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(strip_ansi, removes_escape_sequences_only) {
  EXPECT_EQ(strip_ansi("\x1b[1;33mNews\x1b[0m\n"), "News\n");
  EXPECT_EQ(strip_ansi("a\x1b" "cb"), "ab");
  EXPECT_EQ(strip_ansi("plain"), "plain");
  EXPECT_EQ(strip_ansi("cut \x1b["), "cut ");
}

}  // namespace
}  // namespace korvane
