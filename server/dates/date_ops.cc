// The host operations on dates and times that modules call. Texts come from
// the text ring (server/runtime/text_ring.h).
#include "host/host.h"
#include "server/dates/dates.h"
#include "server/runtime/runtime.h"
#include "server/runtime/text_ring.h"

extern "C" {

uint16_t host_today() { return korvane::host_runtime().clock.today_packed(); }

uint16_t host_now() { return korvane::host_runtime().clock.now_packed(); }

const char* host_format_date(uint16_t date) { return korvane::keep_text(korvane::format_date(date)); }

const char* host_format_time(uint16_t time) { return korvane::keep_text(korvane::format_time(time)); }

uint16_t host_parse_date(const char* text) {
  if (!text) return korvane::no_date;
  return korvane::parse_date(text);
}

}  // extern "C"
