// M, first half: the date whose notices to list, the number of the one to
// change, and the summary that is at the same time the field menu. Between the
// two prompts the work area holds the listing (start key, day, list bound);
// once a notice is chosen it holds that notice, fetched last by its own key,
// which is the record the store of X replaces.
#include "modify/modify.h"

#include "input/shared/posting_walk.h"
#include "module/module.h"

namespace korvane {

namespace {

const char* sex_text(uint8_t flags) {
  if (flags & FLAG_MALE) return "Male";
  if (flags & FLAG_FEMALE) return "Female";
  return "Either";
}

const char* kind_text(uint8_t flags) {
  if (flags & FLAG_EMAIL) return "E-mail";
  if (flags & FLAG_LOGOFF) return "Logoff Message";
  return "System News";
}

// A refused number leaves the listing and the state as they are.
pass_end refuse_number() {
  host_op_113();
  return end_command();
}

}  // namespace

// The start, last of message 34's values: a message file without a place
// for it shows the summary as it always did.
void summary_step() {
  const notice_record* notice = work();
  const char* start = (notice->notice_flags & FLAG_START)
                          ? host_format("%s %s", host_format_date(notice->start_date), host_format_time(notice->start_time))
                          : "when posted";
  show_prompt(input_state::field_menu, notice->subject, static_cast<int16_t>(notice->min_age),
              static_cast<int16_t>(notice->max_age), notice->required_key, notice->excluded_key,
              sex_text(notice->notice_flags), notice->class_name,
              host_format_date(notice->expiry_date), kind_text(notice->notice_flags),
              host_format("%c", notice->category),
              (notice->notice_flags & FLAG_REPEAT) ? "Yes" : "No", start);
}

int16_t show_notice_summary(int16_t status) {
  resume_after_editor();
  // The editor says nothing of its own for a text kept here (see
  // host_editor_kept_text): nothing is stored until X.
  if (status == 0) host_emit_message(body_kept_message);
  summary_step();
  return finish_editor_callback();
}

pass_end read_change_date() {
  const date_answer answer = read_date_answer(input_state::change_date);
  if (!answer.is_date) return answer.ending;
  list_day_notices(answer.day);
  return prompt_state(input_state::change_number);
}

pass_end read_change_number() {
  host_reparse_input();
  if (answer_is_escape()) return return_to_operator_menu();
  if (input_word_count != 1) {
    if (host_command_scan_done() != 0) return return_to_operator_menu();
    return end_command();
  }
  const int16_t number = host_text_to_int(input_words[0]);
  if (number < 1 || static_cast<uint16_t>(number) >= work()->posted_time) return refuse_number();
  // The walk stays on the listed day: a notice deleted meanwhile never lets it
  // run on into another day's notices.
  const uint16_t day = work()->posted_date, bound = work()->posted_time;
  if (!walk_to_day_notice(static_cast<uint16_t>(number))) return refuse_number();
  if (!host_fetch_record(work_area, work()->posted_key, 1, host_fetch_equal)) {
    put_listing_back(day, bound);
    return end_command();
  }
  summary_step();
  return end_command();
}

}  // namespace korvane
