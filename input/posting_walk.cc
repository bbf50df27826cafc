// Key-1 walks: the posting order of notices. Every step fetches a key strictly
// greater than the last, so a walk moves forward and meets only the first of
// equal keys.
#include "input/posting_walk.h"

#include "host/host.h"
#include "input/steps.h"
#include "records/records.h"

namespace korvane {

bool fetch_next_posted_notice() {
  notice_record* notice = work();
  while (host_fetch_record(work_area, notice->posted_key, 1, host_fetch_greater)) {
    if (static_cast<uint8_t>(notice->primary_key[0]) == notice_type) return true;
    // Not a notice: go on from its own key-1 value, now in posted_key.
  }
  return false;
}

void start_posting_walk(uint16_t day) { set_key_field(work()->posted_key, day_start_key(day)); }

namespace {

// True while the notice in the work area belongs to the walk over day.
bool posted_on_or_before(uint16_t day) { return work()->posted_date <= day; }

}  // namespace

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
  while (fetch_next_posted_notice() && posted_on_or_before(day)) {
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
  uint16_t counted = 0;
  while (fetch_next_posted_notice() && posted_on_or_before(day)) {
    if (notice->posted_date == 0) continue;
    if (++counted == n) return true;
  }
  put_listing_back(day, bound);
  return false;
}

}  // namespace korvane
