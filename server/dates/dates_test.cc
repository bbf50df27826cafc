// Tests of packed dates and times, the date parser's forms and refusals, and
// the host clock's calendar arithmetic.
#include <gtest/gtest.h>

#include <string>

#include "host/host.h"
#include "server/dates/dates.h"

using korvane::civil_time;
using korvane::no_date;

namespace {

// A failed parse is reported with its text through EXPECT, which does not stop a function that
// returns a value; the zeroed civil_time then stands in, so an empty optional is not read.
civil_time at(const char* timestamp) {
  auto t = korvane::parse_timestamp(timestamp);
  EXPECT_TRUE(t.has_value()) << timestamp;
  return t.value_or(civil_time{});
}

// Renders the six fields at fixed width, so one string comparison covers them together and a
// failure prints both moments in readable form.
std::string text_of(const civil_time& c) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                c.second);
  return text;
}

}  // namespace

TEST(dates, packing_follows_the_layout_and_grows_with_time) {
  EXPECT_EQ(korvane::pack_date(1980, 1, 1), 0x0021);
  // The year is stored as its distance from 1980 above bit 9, the month from bit 5 and the day in
  // the low five bits: 2026 gives 46. For 1980-01-01 the year part is 0, which leaves 32 + 1 =
  // 0x0021.
  EXPECT_EQ(korvane::pack_date(2026, 1, 5), (46 << 9) | (1 << 5) | 5);
  // 127 is the largest value seven bits hold, so 2107 is the last year that packs, and 2108 has to
  // be refused rather than wrap round to 1980.
  EXPECT_EQ(korvane::pack_date(2107, 12, 31), (127 << 9) | (12 << 5) | 31);
  EXPECT_EQ(korvane::pack_date(1979, 12, 31), no_date);
  EXPECT_EQ(korvane::pack_date(2108, 1, 1), no_date);
  // Seconds are halved to fit five bits: 59 becomes 29, below the minutes at bit 5 and the hours
  // at bit 11.
  EXPECT_EQ(korvane::pack_time(23, 59, 59), (23 << 11) | (59 << 5) | 29);
  // Larger units sit in higher bits, so packed values can be ordered as plain integers, even where
  // the lower fields fall back at a new year or a new hour.
  EXPECT_LT(korvane::pack_date(2025, 12, 31), korvane::pack_date(2026, 1, 1));
  EXPECT_LT(korvane::pack_time(9, 59, 58), korvane::pack_time(10, 0, 0));

  civil_time c = korvane::unpack(korvane::pack_date(2024, 2, 29), korvane::pack_time(13, 7, 43));
  EXPECT_EQ(text_of(c), "2024-02-29 13:07:42");  // the time has a two-second tick
}

TEST(dates, texts_of_packed_dates_and_times) {
  EXPECT_EQ(korvane::format_date(korvane::pack_date(2026, 1, 5)), "01/05/26");
  EXPECT_EQ(korvane::format_date(korvane::pack_date(1999, 12, 31)), "12/31/99");
  // The text keeps the last two digits of the year, so 2100 prints as 00, which parse_date would
  // read as 2000. A round trip holds just for 1980 to 2079.
  EXPECT_EQ(korvane::format_date(korvane::pack_date(2100, 3, 1)), "03/01/00");
  EXPECT_EQ(korvane::format_time(korvane::pack_time(0, 0, 0)), "00:00:00");
  EXPECT_EQ(korvane::format_time(korvane::pack_time(23, 5, 9)), "23:05:08");
}

TEST(dates, parse_date_forms_windows_and_refusals) {
  // Rows for refused texts give just the year 0; aggregate initialization leaves month and day at
  // 0 too.
  struct date_case {
    const char* text;
    int year, month, day;  // year 0: no date
  };
  // Two-digit years from 80 to 99 fall in the 1900s and 00 to 79 in the 2000s; four-digit years
  // are taken as written, within 1980 to 2107. Month and day may have one digit or two, but the
  // separators must match the order of the fields.
  const date_case cases[] = {
      {"01/05/26", 2026, 1, 5},
      {"1/5/26", 2026, 1, 5},
      {"12/31/79", 2079, 12, 31},
      {"01/01/80", 1980, 1, 1},
      {"06/15/99", 1999, 6, 15},
      {"02/29/00", 2000, 2, 29},
      {"02/29/96", 1996, 2, 29},
      {"02/29/2096", 2096, 2, 29},
      {"01/05/2026", 2026, 1, 5},
      {"12/31/2107", 2107, 12, 31},
      {"2026-01-05", 2026, 1, 5},
      {"2024-2-29", 2024, 2, 29},
      {"02/29/2100", 0},  // 2100 is no leap year
      {"02/29/01", 0},
      {"02/30/24", 0},
      {"04/31/26", 0},
      {"13/01/26", 0},
      {"00/10/26", 0},
      {"01/00/26", 0},
      {"01/01/1979", 0},
      {"01/01/2108", 0},
      {"2108-01-01", 0},
      {"1979-12-31", 0},
      {"", 0},
      {"x", 0},
      {"today", 0},
      {" 01/05/26", 0},
      {"01/05/26 ", 0},
      {"01/05/26x", 0},
      {"01/05/2", 0},
      {"01/05/026", 0},
      {"01/05/20266", 0},
      {"001/05/26", 0},
      {"01-05-26", 0},
      {"2026/01/05", 0},
      {"01/05", 0},
      {"+1/05/26", 0},
      {"2026-01-05x", 0},
  };
  for (const auto& c : cases) {
    uint16_t expected = c.year ? korvane::pack_date(c.year, c.month, c.day) : no_date;
    EXPECT_EQ(korvane::parse_date(c.text), expected) << c.text;
    // The host's C entry point must agree with the parser on the same table; it also has to take a
    // null pointer, checked after the loop.
    EXPECT_EQ(host_parse_date(c.text), expected) << c.text;
  }
  EXPECT_EQ(host_parse_date(nullptr), no_date);
}

TEST(dates, every_day_of_the_two_digit_window_round_trips) {
  // These hundred years use each two-digit year once, so the short text names its date without
  // ambiguity.
  for (int year = 1980; year <= 2079; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= 31; ++day) {
        uint16_t packed = korvane::pack_date(year, month, day);
        if (!korvane::valid_calendar_date(year, month, day)) {
          // A day such as February 30 must come back as no_date after packing, formatting and
          // parsing, whichever of the steps turns it down.
          ASSERT_EQ(korvane::parse_date(korvane::format_date(packed)), no_date) << year << "-" << month << "-" << day;
          continue;
        }
        ASSERT_EQ(korvane::parse_date(korvane::format_date(packed)), packed) << year << "-" << month << "-" << day;
      }
    }
  }
}

TEST(dates, parse_timestamp_takes_only_the_exact_form) {
  EXPECT_EQ(text_of(at("2026-01-05 09:30:15")), "2026-01-05 09:30:15");
  // Each text departs from the form in one way: no time, hour 24, minute 60, a day that does not
  // exist, single digits, a T between the parts, a trailing blank, a year before 1980.
  const char* refused[] = {"2026-01-05", "2026-01-05 24:00:00", "2026-01-05 10:60:00", "2026-02-30 10:00:00",
                           "2026-1-5 10:00:00", "2026-01-05T10:00:00", "2026-01-05 10:00:00 ", "1979-12-31 23:59:59"};
  for (const char* text : refused) EXPECT_FALSE(korvane::parse_timestamp(text).has_value()) << text;
}

TEST(dates, fixed_clock_advances_across_days_months_and_years) {
  struct advance_case {
    const char* start;
    int64_t seconds;
    const char* expected;
  };
  // The 366-day row crosses the whole of leap year 2024, and the 2100 row steps from February 28
  // straight to March 1. A negative count moves the clock back.
  const advance_case cases[] = {
      {"2026-01-31 23:59:59", 1, "2026-02-01 00:00:00"},
      {"2024-02-28 23:00:00", 3600, "2024-02-29 00:00:00"},
      {"2025-02-28 23:00:00", 3600, "2025-03-01 00:00:00"},
      {"2100-02-28 12:00:00", 86400, "2100-03-01 12:00:00"},
      {"2025-12-31 23:59:30", 45, "2026-01-01 00:00:15"},
      {"2024-01-01 00:00:00", 366 * 86400, "2025-01-01 00:00:00"},
      {"2026-04-30 10:00:00", 31 * 86400 + 90, "2026-05-31 10:01:30"},
      {"2026-03-01 00:00:00", -1, "2026-02-28 23:59:59"},
      {"2026-06-15 12:00:00", 0, "2026-06-15 12:00:00"},
  };
  for (const auto& c : cases) {
    korvane::host_clock clock;
    clock.set(at(c.start));
    clock.advance(c.seconds);
    EXPECT_EQ(text_of(clock.now()), c.expected) << c.start << " + " << c.seconds;
  }
}

TEST(dates, fixed_clock_packs_and_counts_to_midnight) {
  korvane::host_clock clock;
  clock.set(at("2026-03-14 23:59:59"));
  EXPECT_TRUE(clock.is_fixed());
  EXPECT_EQ(clock.today_packed(), korvane::pack_date(2026, 3, 14));
  EXPECT_EQ(clock.now_packed(), korvane::pack_time(23, 59, 59));
  // One second before midnight leaves 1; at midnight itself the count is a full day, not 0,
  // because it runs to the next midnight.
  EXPECT_EQ(clock.seconds_to_midnight(), 1);
  clock.advance(1);
  EXPECT_EQ(clock.seconds_to_midnight(), 86400);
  EXPECT_EQ(clock.today_packed(), korvane::pack_date(2026, 3, 15));
}

TEST(dates, real_clock_reads_the_local_time) {
  korvane::host_clock clock;
  EXPECT_FALSE(clock.is_fixed());
  // The real time is unknown to the test, so it checks ranges instead of values.
  civil_time now = clock.now();
  EXPECT_TRUE(korvane::valid_calendar_date(now.year, now.month, now.day));
  EXPECT_GE(now.year, 2024);
  int64_t left = clock.seconds_to_midnight();
  EXPECT_GE(left, 1);
  EXPECT_LE(left, 25 * 3600);  // a day with a daylight-saving change may run 25 hours
  clock.advance(3600);         // no effect on a real clock
  EXPECT_FALSE(clock.is_fixed());
}
