// N: a category's header, then its System News notices for this user listed
// since the user's previous logon. The walk runs over key 0 from a notice-form
// start key, so it meets only notices, and ends at the end of the file, or
// when the user's output goes nowhere (host_output_dropped).
#include "input/input.h"

#include "delivery/delivery.h"
#include "module/module.h"

namespace korvane {

namespace {

// The previous logon time from the user's reader record; 0 (the start of the
// last-use date) for a user who has none, never the shared buffer's leftovers.
uint16_t previous_logon_time() {
  if (!host_fetch_record(reader_buffer, reader_key(current_account->user_id), 0, host_fetch_equal))
    return 0;
  return reinterpret_cast<const reader_record*>(reader_buffer)->previous_logon_time;
}

bool shown_in_category(const notice_record* notice, char category) {
  return !starts_after(notice, host_today(), host_now()) && audience_match() && notice->category == category &&
         (notice->notice_flags & (FLAG_LOGOFF | FLAG_EMAIL)) == 0;
}

}  // namespace

void read_category(uint16_t category_code) {
  char category = static_cast<char>(category_code & 0xFF);
  if (category == 0) category = '0';
  notice_record* notice = work();

  // The header's text ends without a line end; message 57 ends it, so that
  // one blank line stands between it and what follows.
  if (host_fetch_record(work_area, header_key(category), 0, host_fetch_equal)) {
    host_emit_text(notice->body);
    host_emit_message(header_end_message);
  }

  const char* start = notice_key(current_account->last_use_date, previous_logon_time());
  bool found = host_fetch_record(work_area, start, 0, host_fetch_greater_or_equal) != 0;
  while (found && !host_output_dropped(current_channel)) {
    if (shown_in_category(notice, category)) {
      show_notice(notice);
      host_flush_output(current_channel);
    }
    found = host_fetch_record(work_area, notice->primary_key, 0, host_fetch_greater) != 0;
  }
}

}  // namespace korvane
