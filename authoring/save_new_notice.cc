// Storing a new notice when its body editor ends: the posting stamp, both
// keys, the insert, and then the notice shown as stored (or message 56). Two notices stamped within one tick of the
// host clock would get equal keys and every walk would meet only the first,
// so the stamp moves forward to a moment whose keys the file does not hold.
#include "authoring/authoring.h"

#include "module/module.h"

namespace korvane {

namespace {

// The packed time one clock tick (two seconds) later. Past the day's last
// tick the hour field simply grows: the key still sorts after the day's others.
uint16_t next_tick(uint16_t time) {
  unsigned hour = time >> 11, minute = (time >> 5) & 0x3F, half_second = time & 0x1F;
  if (++half_second > 29) {
    half_second = 0;
    if (++minute > 59) {
      minute = 0;
      ++hour;
    }
  }
  return static_cast<uint16_t>(hour << 11 | minute << 5 | half_second);
}

void build_keys(notice_record* notice) {
  set_key_field(notice->posted_key, notice_key(notice->posted_date, notice->posted_time));
  const uint16_t listing_date = (notice->notice_flags & FLAG_REPEAT)
                                    ? static_cast<uint16_t>(notice->expiry_date + 1)
                                    : notice->posted_date;
  set_key_field(notice->primary_key, notice_key(listing_date, notice->posted_time));
}

bool keys_taken(const notice_record* notice) {
  return host_fetch_record(scratch_area, notice->posted_key, 1, host_fetch_equal) ||
         host_fetch_record(scratch_area, notice->primary_key, 0, host_fetch_equal);
}

}  // namespace

int16_t save_new_notice(int16_t status) {
  resume_after_editor();
  notice_record* notice = work();
  bool stored = true;
  if (status != 0) {
    host_emit_message(47);
  } else {
    notice->posted_date = host_today();
    notice->posted_time = host_now();
    host_select_data_file(data_file);
    build_keys(notice);
    // The walks need every notice's keys to be its own. Each step moves
    // strictly forward, so the search ends; it gives up only where the packed
    // time has no later value.
    while (keys_taken(notice)) {
      const uint16_t later = next_tick(notice->posted_time);
      if (later <= notice->posted_time) break;
      notice->posted_time = later;
      build_keys(notice);
    }
    stored = host_insert_record(work_area, stored_length(work_area)) != 0;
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
