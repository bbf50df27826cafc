// Packed dates and times, their texts, and the host clock. A date packs as
// (year - 1980) << 9 | month << 5 | day, a time as hour << 11 | minute << 5 |
// second / 2, so both grow with calendar time; the time has a two-second tick.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"

namespace korvane {

struct civil_time {
  int year = 1980, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
};

// What the host gives for a text that is no date (host_parse_date).
constexpr uint16_t no_date = host_no_date;

uint16_t pack_date(int year, int month, int day);
uint16_t pack_time(int hour, int minute, int second);
civil_time unpack(uint16_t date, uint16_t time);
bool valid_calendar_date(int year, int month, int day);

std::string format_date(uint16_t date);  // "MM/DD/YY"
std::string format_time(uint16_t time);  // "HH:MM:SS"
// MM/DD/YY, M/D/YY (80-99: 1980-1999, 00-79: 2000-2079), MM/DD/YYYY and
// YYYY-MM-DD; the calendar and the packed range 1980-2107 are checked.
// no_date for anything else.
uint16_t parse_date(std::string_view text);

// "YYYY-MM-DD HH:MM:SS" (the script runner's clock command), or nullopt.
std::optional<civil_time> parse_timestamp(std::string_view text);

// The host clock: the machine's local time, or, for scripted sessions, a time
// that moves only when told.
class host_clock {
 public:
  civil_time now() const;
  uint16_t today_packed() const;
  uint16_t now_packed() const;
  bool is_fixed() const { return fixed_.has_value(); }
  void set(const civil_time& t) { fixed_ = t; }
  void advance(int64_t seconds);  // requires a fixed clock
  // Seconds from now until the next local midnight.
  int64_t seconds_to_midnight() const;

 private:
  std::optional<civil_time> fixed_;
};

}  // namespace korvane
