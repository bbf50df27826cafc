// Key-1 walks: the posting order of notices. Every step fetches a key strictly
// greater than the last, so a walk moves forward and meets only the first of
// equal keys.
#include "input/shared/posting_walk.h"

#include "host/host.h"
#include "input/shared/steps.h"
#include "records/records.h"

namespace korvane {

namespace {

// True when the key-1 value key (up to its NUL, or where it first differs
// from bound) sorts below bound, as the file orders keys.
bool sorts_below(const char* key, const char* bound) {
  for (;; ++key, ++bound) {
    const auto k = static_cast<uint8_t>(*key), b = static_cast<uint8_t>(*bound);
    if (k != b) return k < b;
    if (b == 0) return false;
  }
}

// True while the notice in the work area belongs to the walk over day.
bool posted_on_or_before(uint16_t day) { return work()->posted_date <= day; }

}  // namespace

void set_day_end_key(char* to, uint16_t day) { host_copy_bounded(to, day_end_key(day), end_key_size); }

bool fetch_next_posted_notice(const char* end_key) {
  notice_record* notice = work();
  while (host_fetch_record(work_area, notice->posted_key, 1, host_fetch_greater)) {
    if (static_cast<uint8_t>(notice->primary_key[0]) == notice_type) return true;
    // Not a notice. A reader record's time words, or an old header's
    // leftovers, may form a key-1 value among the notices' keys: go on from
    // it, now in posted_key. Past end_key no notice of the walk can follow.
    if (!sorts_below(notice->posted_key, end_key)) return false;
  }
  return false;
}

void start_posting_walk(uint16_t day) { set_key_field(work()->posted_key, day_start_key(day)); }

void put_listing_back(uint16_t day, uint16_t bound) {
  notice_record* notice = work();
  notice->posted_date = day;
  notice->posted_time = bound;
  start_posting_walk(day);
}

void list_day_notices(uint16_t day) {
  notice_record* notice = work();
  notice->posted_date = day;
  start_posting_walk(day);
  host_emit_message(30);
  uint16_t counter = 1;
  char end_key[end_key_size];
  set_day_end_key(end_key, day);
  // A list whose output goes nowhere ends: its numbers are only those shown.
  while (!host_output_dropped(current_channel) && fetch_next_posted_notice(end_key) && posted_on_or_before(day)) {
    if (notice->posted_date == 0) continue;
    host_emit_message(31, static_cast<int>(counter), host_format_date(notice->posted_date),
                      host_format_time(notice->posted_time), notice->subject);
    ++counter;
    host_flush_output(current_channel);
  }
  put_listing_back(day, counter);
}

bool walk_to_day_notice(uint16_t n) {
  notice_record* notice = work();
  const uint16_t day = notice->posted_date;
  const uint16_t bound = notice->posted_time;
  char end_key[end_key_size];
  set_day_end_key(end_key, day);
  uint16_t counted = 0;
  while (fetch_next_posted_notice(end_key) && posted_on_or_before(day)) {
    if (notice->posted_date == 0) continue;
    if (++counted == n) return true;
  }
  put_listing_back(day, bound);
  return false;
}

}  // namespace korvane
