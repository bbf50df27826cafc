// The text and date operations modules call: results kept in the runtime's
// ring, texts compared, the runtime's clock, date and time texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "host/host.h"
#include "server/dates/dates.h"
#include "server/host_api/host_api.h"

namespace korvane {
namespace {

// A runtime of the test's own, attached as the board attaches its own.
class texts_dates : public ::testing::Test {
 protected:
  void SetUp() override { attach_runtime(rt_); }
  void TearDown() override { detach_runtime(rt_); }
  runtime rt_{"/nonexistent"};
};

TEST_F(texts_dates, host_format_keeps_sixteen_results) {
  std::vector<const char*> kept;
  for (int i = 0; i < 16; ++i) kept.push_back(host_format("%5d", i));
  for (int i = 0; i < 16; ++i) {
    char expected[8];
    std::snprintf(expected, sizeof expected, "%5d", i);
    EXPECT_STREQ(kept[i], expected);
  }
  // A category text made by one call still holds while the key is made from it.
  const char* category = host_format("%c", 'b');
  EXPECT_STREQ(host_format("\x04%5s\x01\x01\x01\x01\x01", category), "\x04    b\x01\x01\x01\x01\x01");
}

TEST(texts, same_text_ignores_ascii_case_only) {
  struct same_case {
    const char* a;
    const char* b;
    int same;
  };
  const same_case cases[] = {
      {"x", "X", 1}, {"SysOp", "sysop", 1}, {"", "", 1},       {"x", "", 0},
      {"", "x", 0},  {"xy", "x", 0},        {"x", "xy", 0},    {"\xc9", "\xe9", 0},
      {"[", "{", 0}, {nullptr, "", 1},      {nullptr, "a", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(host_same_text(c.a, c.b) != 0, c.same != 0) << c.a << " / " << c.b;
}

TEST_F(texts_dates, date_and_time_texts) {
  EXPECT_STREQ(host_format_date(pack_date(2026, 7, 4)), "07/04/26");
  EXPECT_STREQ(host_format_time(pack_time(8, 30, 0)), "08:30:00");
}

TEST_F(texts_dates, today_and_now_come_from_the_runtime_clock) {
  auto t = parse_timestamp("2026-03-15 00:00:00");
  ASSERT_TRUE(t);
  rt_.clock().set(*t);
  EXPECT_EQ(host_today(), pack_date(2026, 3, 15));
  EXPECT_EQ(host_now(), 0);
}

}  // namespace
}  // namespace korvane
