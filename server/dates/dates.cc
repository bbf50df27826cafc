// Packed dates and times, their texts, and the host clock. A packed date has
// room for the years 1980 to 2107; every parser here refuses what would not
// fit, so a stored date always unpacks to the day that was typed.
#include "server/dates/dates.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace korvane {

namespace {

// The year's offset gets the seven bits above the nine for month and day, so it runs from 0 to
// 127, and 1980 + 127 = 2107.
constexpr int first_year = 1980;
constexpr int last_year = 2107;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads between min_digits and max_digits decimal digits at text[pos]; moves
// pos past them. -1 when there are fewer digits than min_digits.
int read_number(std::string_view text, size_t& pos, size_t min_digits, size_t max_digits) {
  size_t start = pos;
  int value = 0;
  // Stopping at max_digits, which is at most 4 for the callers here, also keeps value far from
  // overflow. After a failure pos may already have moved, so callers give up rather than try
  // another form from there.
  while (pos < text.size() && pos - start < max_digits && is_digit(text[pos])) {
    value = value * 10 + (text[pos] - '0');
    ++pos;
  }
  if (pos - start < min_digits) return -1;
  // A digit left over means the field was longer than its form allows.
  if (pos < text.size() && is_digit(text[pos])) return -1;
  return value;
}

// Moves pos only on a match; the end of the text counts as a mismatch.
bool read_char(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// The calendar check has to come first, because pack_date by itself would accept February 31.
uint16_t checked_pack(int year, int month, int day) {
  if (!valid_calendar_date(year, month, day)) return no_date;
  return pack_date(year, month, day);
}

// YYYY-MM-DD
uint16_t parse_iso_date(std::string_view text) {
  size_t pos = 0;
  int year = read_number(text, pos, 4, 4);
  if (year < 0 || !read_char(text, pos, '-')) return no_date;
  int month = read_number(text, pos, 1, 2);
  if (month < 0 || !read_char(text, pos, '-')) return no_date;
  int day = read_number(text, pos, 1, 2);
  if (day < 0 || pos != text.size()) return no_date;
  return checked_pack(year, month, day);
}

// MM/DD/YY, M/D/YY, MM/DD/YYYY
uint16_t parse_slashed_date(std::string_view text) {
  size_t pos = 0;
  int month = read_number(text, pos, 1, 2);
  if (month < 0 || !read_char(text, pos, '/')) return no_date;
  int day = read_number(text, pos, 1, 2);
  if (day < 0 || !read_char(text, pos, '/')) return no_date;
  size_t year_start = pos;
  int year = read_number(text, pos, 2, 4);
  if (year < 0 || pos != text.size()) return no_date;
  // Digits are counted because the value can't show the form: "85" and "0085" both read as 85, but
  // only the first means 1985. Three digits pass read_number and are refused here.
  size_t year_digits = pos - year_start;
  if (year_digits == 2) {
    year += year >= 80 ? 1900 : 2000;
  } else if (year_digits != 4) {
    return no_date;
  }
  return checked_pack(year, month, day);
}

// std::tm counts years from 1900 and months from 0. The second is capped because pack_time refuses
// 60 and would return 0, which reads as midnight.
civil_time from_tm(const std::tm& t) {
  civil_time c;
  c.year = t.tm_year + 1900;
  c.month = t.tm_mon + 1;
  c.day = t.tm_mday;
  c.hour = t.tm_hour;
  c.minute = t.tm_min;
  c.second = t.tm_sec > 59 ? 59 : t.tm_sec;  // a leap second reads as :59
  return c;
}

}  // namespace

bool valid_calendar_date(int year, int month, int day) {
  // Zero and negative values must be gone before the casts to unsigned below. ok() then applies
  // month lengths and leap years: 2024-02-29 passes, 2023-02-29 does not.
  if (year < first_year || year > last_year || month < 1 || month > 12 || day < 1) return false;
  using namespace std::chrono;
  return year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                        std::chrono::day{static_cast<unsigned>(day)}}
      .ok();
}

// Checks only that each field fits its bits, not that the day exists. For example, 2024-03-15
// gives 44 << 9 | 3 << 5 | 15 = 22528 + 96 + 15 = 22639.
uint16_t pack_date(int year, int month, int day) {
  if (year < first_year || year > last_year || month < 0 || month > 15 || day < 0 || day > 31) return no_date;
  return static_cast<uint16_t>((year - first_year) << 9 | month << 5 | day);
}

// Halving fits the second into five bits and drops odd seconds: 13:45:31 packs as 26624 + 1440 +
// 15 = 28079 and unpacks to 13:45:30. A refused time gives 0, the same value as midnight.
uint16_t pack_time(int hour, int minute, int second) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return 0;
  return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

// Splits the bits without checking them, so a date of 0 comes out as year 1980, month 0, day 0.
civil_time unpack(uint16_t date, uint16_t time) {
  civil_time c;
  c.year = first_year + (date >> 9);
  c.month = (date >> 5) & 0x0F;
  c.day = date & 0x1F;
  c.hour = time >> 11;
  c.minute = (time >> 5) & 0x3F;
  c.second = (time & 0x1F) * 2;
  return c;
}

std::string format_date(uint16_t date) {
  civil_time c = unpack(date, 0);
  char text[16];
  std::snprintf(text, sizeof text, "%02d/%02d/%02d", c.month, c.day, c.year % 100);
  return text;
}

std::string format_time(uint16_t time) {
  civil_time c = unpack(0, time);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", c.hour, c.minute, c.second);
  return text;
}

uint16_t parse_date(std::string_view text) {
  // A dash at index 4 settles the form, with no second try at the other one. The size test keeps
  // the index within the text.
  if (text.size() >= 5 && text[4] == '-') return parse_iso_date(text);
  return parse_slashed_date(text);
}

std::optional<civil_time> parse_timestamp(std::string_view text) {
  size_t pos = 0;
  civil_time c;
  c.year = read_number(text, pos, 4, 4);
  if (c.year < 0 || !read_char(text, pos, '-')) return std::nullopt;
  c.month = read_number(text, pos, 2, 2);
  if (c.month < 0 || !read_char(text, pos, '-')) return std::nullopt;
  c.day = read_number(text, pos, 2, 2);
  if (c.day < 0 || !read_char(text, pos, ' ')) return std::nullopt;
  c.hour = read_number(text, pos, 2, 2);
  if (c.hour < 0 || !read_char(text, pos, ':')) return std::nullopt;
  c.minute = read_number(text, pos, 2, 2);
  if (c.minute < 0 || !read_char(text, pos, ':')) return std::nullopt;
  c.second = read_number(text, pos, 2, 2);
  if (c.second < 0 || pos != text.size()) return std::nullopt;
  // Negative fields have already returned, so the time needs only upper bounds.
  if (!valid_calendar_date(c.year, c.month, c.day) || c.hour > 23 || c.minute > 59 || c.second > 59)
    return std::nullopt;
  return c;
}

civil_time host_clock::now() const {
  // A fixed time hides the machine's clock completely.
  if (fixed_) return *fixed_;
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  return from_tm(local);
}

uint16_t host_clock::today_packed() const {
  civil_time c = now();
  // A year outside the packed range comes back as no_date.
  return pack_date(c.year, c.month, c.day);
}

uint16_t host_clock::now_packed() const {
  civil_time c = now();
  return pack_time(c.hour, c.minute, c.second);
}

void host_clock::advance(int64_t seconds) {
  if (!fixed_) return;
  using namespace std::chrono;
  const civil_time& c = *fixed_;
  sys_days day{year_month_day{std::chrono::year{c.year}, std::chrono::month{static_cast<unsigned>(c.month)},
                              std::chrono::day{static_cast<unsigned>(c.day)}}};
  // Counts plain seconds with no time zone, so each day has 86400 of them: 2024-02-28 23:59:50
  // plus 20 becomes 2024-02-29 00:00:10.
  sys_seconds moment = day + hours{c.hour} + minutes{c.minute} + std::chrono::seconds{c.second} +
                       std::chrono::seconds{seconds};
  // Rounding down, not toward zero, keeps the time of day non-negative even for moments before
  // 1970.
  sys_days new_day = floor<days>(moment);
  year_month_day ymd{new_day};
  hh_mm_ss<std::chrono::seconds> clock_part{moment - new_day};
  civil_time next;
  next.year = static_cast<int>(ymd.year());
  next.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  next.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  next.hour = static_cast<int>(clock_part.hours().count());
  next.minute = static_cast<int>(clock_part.minutes().count());
  next.second = static_cast<int>(clock_part.seconds().count());
  // c refers into fixed_, so the new time is built apart and stored last.
  fixed_ = next;
}

int64_t host_clock::seconds_to_midnight() const {
  if (fixed_) {
    const civil_time& c = *fixed_;
    // At 23:59:30 this gives 86400 - 86370 = 30; at midnight exactly it gives a full day, not 0.
    return 86400 - (c.hour * 3600 + c.minute * 60 + c.second);
  }
  // Real time: ask the C library for the next local midnight, so a change of
  // daylight saving time in between is counted.
  std::time_t now_t = std::time(nullptr);
  std::tm local{};
  localtime_r(&now_t, &local);
  // mktime normalises a day past the month's end, so January 32 becomes February 1.
  local.tm_mday += 1;
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  // Makes mktime work out whether daylight saving applies at that midnight instead of reusing the
  // current flag.
  local.tm_isdst = -1;
  std::time_t midnight = std::mktime(&local);
  // If mktime fails or gives no later moment, a full day keeps the result positive.
  if (midnight == static_cast<std::time_t>(-1) || midnight <= now_t) return 86400;
  return static_cast<int64_t>(midnight - now_t);
}

}  // namespace korvane
