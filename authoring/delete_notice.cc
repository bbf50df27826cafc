// D: list the notices posted on a date, then delete one by its row number.
// The number is resolved by walking that day's notices again when it arrives,
// so it counts them as they stand then; the walk never leaves the day.
#include "authoring/authoring.h"

#include "input/shared/posting_walk.h"
#include "module/module.h"

namespace korvane {

pass_end read_delete_date() {
  const date_answer answer = read_date_answer(input_state::delete_date);
  if (!answer.is_date) return answer.ending;
  list_day_notices(answer.day);
  return prompt_state(input_state::delete_number);
}

pass_end read_delete_number() {
  host_reparse_input();
  if (answer_is_escape()) return return_to_menu();
  const int16_t number = host_text_to_int(input_words[0]);
  const uint16_t bound = work()->posted_time;
  if (number <= 0 || static_cast<uint16_t>(number) >= bound) return return_to_operator_menu();
  // A delete the file refuses is said, as a refused store is: the notice
  // is still there. One deleted meanwhile by another operator just is not
  // found, and nothing is said.
  if (walk_to_day_notice(static_cast<uint16_t>(number)) &&
      host_fetch_record(work_area, work()->posted_key, 1, host_fetch_equal) && host_delete_record() == 0)
    host_emit_message(store_failed_message);
  return return_to_operator_menu();
}

}  // namespace korvane
