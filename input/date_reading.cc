// R and S: the notices posted on a date in full, and the subjects posted since
// a date. Both walk key 1 (posting order) from the date's start key; neither
// flushes between notices, the call's end does. Both end early once the
// user's output goes nowhere (host_output_dropped).
#include "input/input.h"

#include "delivery/delivery.h"
#include "input/shared/posting_walk.h"
#include "module/module.h"

namespace korvane {

pass_end read_reading_date() {
  const date_answer answer = read_date_answer(input_state::reading_date);
  if (!answer.is_date) return answer.ending;
  notice_record* notice = work();
  char end_key[end_key_size];
  set_day_end_key(end_key, answer.day);
  start_posting_walk(answer.day);
  while (!host_output_dropped(current_channel) && fetch_next_posted_notice(end_key) &&
         notice->posted_date <= answer.day) {
    if (starts_after(notice, host_today(), host_now()) || !audience_match() || (notice->notice_flags & FLAG_EMAIL))
      continue;
    show_notice(notice);
  }
  if (host_command_scan_done() == 0) return end_command();
  return return_to_menu();
}

pass_end read_scan_date() {
  const date_answer answer = read_date_answer(input_state::scan_date);
  if (!answer.is_date) return answer.ending;
  notice_record* notice = work();
  start_posting_walk(answer.day);
  host_emit_message(19);
  while (!host_output_dropped(current_channel) && fetch_next_posted_notice(past_notices_key)) {
    // A notice that has not started is not yet there to list.
    if (notice->posted_date == 0 || starts_after(notice, host_today(), host_now())) continue;
    host_emit_message(20, host_format_date(notice->posted_date),
                      host_format_time(notice->posted_time), notice->subject);
  }
  host_emit_message(21);
  return return_to_menu();
}

}  // namespace korvane
