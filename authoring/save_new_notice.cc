// Storing a new notice when its body editor ends: the posting stamp, both
// keys, the insert, and then the notice shown as stored (or message 56).
//
// The stamp is what makes delivery exactly once. Each notice is stamped
// after every notice already stored, so the listing keys of ordinary notices
// grow in the order they were stored, and a walk that remembers the newest
// it met (delivery_walk) knows that everything listed after it is new. That
// is the moment now, unless notices were stamped ahead of the clock (a burst
// of them within one tick, or a clock set back): then the tick after the
// last of those. A stamp is also never one whose keys the file holds, or two
// notices would share a key and every walk would meet only the first.
#include "authoring/authoring.h"

#include "module/module.h"

namespace korvane {

namespace {

// A repeating notice lists by the day after its expiry; an ordinary one by
// its start when it has one (it is met as if posted then), else by its
// posting.
void build_keys(notice_record* notice) {
  set_key_field(notice->posted_key, notice_key(notice->posted_date, notice->posted_time));
  if (notice->notice_flags & FLAG_REPEAT) {
    set_key_field(notice->primary_key,
                  notice_key(static_cast<uint16_t>(notice->expiry_date + 1), notice->posted_time));
    return;
  }
  const seen_listing listed = listed_moment(notice);
  set_key_field(notice->primary_key, notice_key(listed.date, listed.time));
}

// The posted key is also checked as a listing key: it becomes one when a
// repeating notice is changed to not repeat.
bool posted_key_taken(const notice_record* notice) {
  return host_fetch_record(scratch_area, notice->posted_key, 1, host_fetch_equal) ||
         host_fetch_record(scratch_area, notice->posted_key, 0, host_fetch_equal);
}

bool listing_key_taken(const notice_record* notice) {
  return compare_keys(notice->primary_key, notice->posted_key) != 0 &&
         host_fetch_record(scratch_area, notice->primary_key, 0, host_fetch_equal);
}

// One tick on; false when the packed time has no later value.
bool tick_on(uint16_t& time) {
  const uint16_t later = next_tick(time);
  if (later == time) return false;
  time = later;
  return true;
}

// The latest posting moment of the notices posted at (date, time) or later,
// in the scratch area's walk over key 1; false when there are none. Other
// records whose key-1 value falls among the notices' are passed over; the
// walk ends at the first record past every notice's.
bool latest_posting_from(uint16_t date, uint16_t time, seen_listing& latest) {
  const notice_record* probe = work_notice(scratch_area);
  bool any = false;
  bool found = host_fetch_record(scratch_area, notice_key(date, time), 1, host_fetch_greater_or_equal) != 0;
  while (found && compare_keys(probe->posted_key, past_notices_key) < 0) {
    if (static_cast<uint8_t>(probe->primary_key[0]) == notice_type) {
      latest = {probe->posted_date, probe->posted_time};
      any = true;
    }
    found = host_fetch_record(scratch_area, probe->posted_key, 1, host_fetch_greater) != 0;
  }
  return any;
}

// Stamps the notice in the work area and builds its keys (see the top).
// Each step of the search moves strictly forward, so it ends; it gives up
// only where the packed time has no later value.
void stamp(notice_record* notice) {
  notice->posted_date = host_today();
  notice->posted_time = host_now();
  seen_listing latest{};
  if (latest_posting_from(notice->posted_date, notice->posted_time, latest)) {
    notice->posted_date = latest.date;
    notice->posted_time = next_tick(latest.time);
  }
  // A start no later than the stamp is no start: the notice reaches its
  // readers from now on, as any other.
  if ((notice->notice_flags & FLAG_START) && !starts_after(notice, notice->posted_date, notice->posted_time)) {
    notice->notice_flags &= static_cast<uint8_t>(~FLAG_START);
    notice->start_date = notice->start_time = 0;
  }
  // A listing key another notice holds is moved on by its own moment: the
  // start, for an ordinary notice that has one, else the posting.
  for (;;) {
    build_keys(notice);
    uint16_t time = notice->posted_time;
    if (posted_key_taken(notice)) {
      if (!tick_on(time)) break;
      notice->posted_time = time;
      continue;
    }
    if (!listing_key_taken(notice)) break;
    const bool by_start = (notice->notice_flags & (FLAG_START | FLAG_REPEAT)) == FLAG_START;
    if (by_start) time = notice->start_time;
    if (!tick_on(time)) break;
    if (by_start)
      notice->start_time = time;
    else
      notice->posted_time = time;
  }
}

}  // namespace

void stamp_new_notice() { stamp(work_notice(work_area)); }

bool store_new_notice() {
  stamp_new_notice();
  return host_insert_record(work_area, stored_length(work_area)) != 0;
}

int16_t save_new_notice(int16_t status) {
  resume_after_editor();
  notice_record* notice = work();
  bool stored = true;
  if (status != 0) {
    host_emit_message(47);
  } else {
    host_select_data_file(data_file);
    stored = store_new_notice();
    // Only a stored notice is confirmed: the operator sees it as its readers
    // will, with the moment it was stamped, or is told message 56 alone.
    if (stored) {
      if (notice->notice_flags & FLAG_EMAIL)
        host_emit_message(51);
      else
        host_emit_message(15, host_format_date(notice->posted_date), host_format_time(notice->posted_time),
                          notice->subject, notice->body);
    }
  }
  return finish_at_operator_menu(stored);
}

}  // namespace korvane
