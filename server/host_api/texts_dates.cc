// The texts-and-dates section of host.h: formatting into the runtime's ring
// of result texts, comparing texts, the clock, and date and time texts.
#include <string>

#include "host/host.h"
#include "server/dates/dates.h"
#include "server/host_api/host_api.h"
#include "server/messages/message_file.h"
#include "server/text/text.h"

using korvane::attached_runtime;

extern "C" {

const char* host_format_values(const char* format, const host_value* values, size_t count) {
  return attached_runtime().keep_text(korvane::format_values(format ? format : "", values, count));
}

int host_same_text(const char* a, const char* b) {
  return korvane::equal_ignoring_case(a ? a : "", b ? b : "") ? 1 : 0;
}

uint16_t host_today() { return attached_runtime().clock().today_packed(); }

uint16_t host_now() { return attached_runtime().clock().now_packed(); }

const char* host_format_date(uint16_t date) { return attached_runtime().keep_text(korvane::format_date(date)); }

const char* host_format_time(uint16_t time) { return attached_runtime().keep_text(korvane::format_time(time)); }

uint16_t host_parse_date(const char* text) {
  if (!text) return korvane::no_date;
  return korvane::parse_date(text);
}

}  // extern "C"
