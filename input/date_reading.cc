// R and S: the notices posted on a date in full, and the subjects posted since
// a date. Both walk key 1 (posting order) from the date's start key; neither
// flushes between notices, the call's end does.
#include "input/input_states.h"

#include "delivery/delivery.h"
#include "input/posting_walk.h"
#include "module/module.h"

namespace korvane {

namespace {

constexpr uint16_t no_date = 0xFFFF;

// The date prompts' common answer rules. Returns true with day set when the
// answer is one word that is a date; otherwise sets ending to how the pass ends.
bool read_date_answer(int prompt, uint16_t& day, pass_end& ending) {
  host_reparse_input();
  if (answer_is_escape()) {
    ending = return_to_menu();
    return false;
  }
  if (input_word_count == 1 && host_parse_date(input_words[0]) == no_date) {
    ending = show_message_step(14);
    return false;
  }
  if (input_word_count != 1) {
    ending = show_message_step(prompt);
    return false;
  }
  day = host_parse_date(input_words[0]);
  return true;
}

}  // namespace

pass_end read_reading_date() {
  uint16_t day = 0;
  pass_end ending{};
  if (!read_date_answer(9, day, ending)) return ending;
  notice_record* notice = work();
  start_posting_walk(day);
  while (fetch_next_posted_notice() && notice->posted_date <= day) {
    if (!audience_match() || (notice->notice_flags & FLAG_EMAIL)) continue;
    show_notice(notice);
  }
  if (host_command_scan_done() == 0) return end_command();
  return return_to_menu();
}

pass_end read_scan_date() {
  uint16_t day = 0;
  pass_end ending{};
  if (!read_date_answer(10, day, ending)) return ending;
  notice_record* notice = work();
  start_posting_walk(day);
  host_emit_message(19);
  while (fetch_next_posted_notice()) {
    if (notice->posted_date == 0) continue;
    host_emit_message(20, host_format_date(notice->posted_date),
                      host_format_time(notice->posted_time), notice->subject);
  }
  host_emit_message(21);
  return return_to_menu();
}

}  // namespace korvane
