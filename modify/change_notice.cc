// M, second half: the field menu (field_menu) and one handler per field. Every
// edit changes only the work area; X writes it over the record this channel
// fetched last (the chosen notice), Q drops it. Each field prompt is answered
// under the limit the field menu set just before showing it:
//   subject 50 | ages 2 | keys and class 15 | sex, kind, category, repeat 1
//   expiry 8 | after kind, repeat, X and Q: 255
// The field menu line after any other answer is read under the limit of the
// prompt just answered.
#include "modify/modify.h"

#include "authoring/authoring.h"
#include "module/module.h"

namespace korvane {

namespace {

using enum input_state;

pass_end back_to_field_menu() {
  summary_step();
  return end_command();
}

// A first-word answer (the keys and the class): the line as the host split it.
pass_end take_first_word(char* field, size_t size) {
  if (answer_is_escape()) return back_to_field_menu();
  copy_into_field(field, size, input_words[0]);
  return back_to_field_menu();
}

// True when a notice other than the one posted under posted_key lists under
// key. Fetches into the scratch area.
bool listed_by_another(const char* key, const char* posted_key) {
  const notice_record* probe = work_notice(scratch_area);
  return host_fetch_record(scratch_area, key, 0, host_fetch_equal) &&
         compare_keys(probe->posted_key, posted_key) != 0;
}

// Makes the listing key of the notice in the work area its own: one another
// notice lists under is varied, the switched form's time counted down from
// 99999 (still above every real time), the other forms' a tick on at a time,
// as a new notice's stamp is. The search fetches on this channel, so the
// chosen notice is fetched again after it by its posted key, as the choice
// fetched it: the update replaces that record, or fails if it is gone.
void own_listing_key(notice_record* notice) {
  uint32_t date = 0, time = 0;
  if (listed_by_another(notice->primary_key, notice->posted_key) &&
      key_fields(notice->primary_key, date, time)) {
    const bool switched = time >= last_switched_time;
    for (;;) {
      uint32_t next = time;
      if (switched) {
        if (time > last_switched_time) next = time - 1;
      } else {
        next = next_tick(static_cast<uint16_t>(time));
      }
      if (next == time) break;  // no room left: the key stays shared
      time = next;
      set_key_field(notice->primary_key, host_format(notice_key_format, date, time));
      if (!listed_by_another(notice->primary_key, notice->posted_key)) break;
    }
  }
  host_fetch_record(scratch_area, notice->posted_key, 1, host_fetch_equal);
}

pass_end store_changed_notice() {
  host_select_data_file(data_file);
  const bool stored = store_changed_record();
  host_set_input_limit(current_channel, 255);
  if (!stored) host_emit_message(store_failed_message);
  return return_to_operator_menu();
}

}  // namespace

bool store_changed_record() {
  own_listing_key(work_notice(work_area));
  return host_update_record(work_area, stored_length(work_area)) != 0;
}

pass_end read_field_choice() {
  host_reparse_input();
  if (input_word_count != 1) return end_command();
  struct field_choice {
    const char* answer;
    int limit;
    plain_prompt state;
  };
  static constexpr field_choice choices[] = {
      {"1", 50, changed_subject},      {"2", 2, changed_min_age},  {"3", 2, changed_max_age},
      {"4", 15, changed_required_key}, {"5", 15, changed_excluded_key},
      {"6", 1, changed_sex},           {"7", 15, changed_class},   {"9", 8, changed_expiry},
      {"A", 1, changed_kind},          {"G", 1, changed_category}, {"S", 1, changed_repeat},
  };
  for (const field_choice& choice : choices)
    if (answer_is(choice.answer)) return limit_then_prompt(choice.limit, choice.state);
  if (answer_is("8"))
    return start_text_editor(work()->subject, show_notice_summary,
                             host_editor_existing_text | host_editor_kept_text);
  if (answer_is("X")) return store_changed_notice();
  if (answer_is("Q")) {
    host_set_input_limit(current_channel, 255);
    return return_to_operator_menu();
  }
  return end_command();
}

pass_end read_changed_subject() {
  if (answer_is_escape()) return back_to_field_menu();
  host_rejoin_input();
  copy_into_field(work()->subject, sizeof work()->subject, input_words[0]);
  return back_to_field_menu();
}

pass_end read_changed_required_key() {
  return take_first_word(work()->required_key, sizeof work()->required_key);
}

pass_end read_changed_excluded_key() {
  return take_first_word(work()->excluded_key, sizeof work()->excluded_key);
}

pass_end read_changed_class() { return take_first_word(work()->class_name, sizeof work()->class_name); }

pass_end read_changed_min_age() {
  host_reparse_input();
  if (answer_is_escape()) return back_to_field_menu();
  if (!read_age_answer(0, work()->min_age)) return show_message_step(changed_min_age);
  return back_to_field_menu();
}

pass_end read_changed_max_age() {
  host_reparse_input();
  if (answer_is_escape()) return back_to_field_menu();
  if (!read_age_answer(99, work()->max_age)) return show_message_step(changed_max_age);
  return back_to_field_menu();
}

pass_end read_changed_sex() {
  host_reparse_input();
  if (answer_is_escape()) return back_to_field_menu();
  apply_sex_answer(work()->notice_flags);
  return back_to_field_menu();
}

pass_end read_changed_expiry() {
  host_reparse_input();
  if (!read_expiry_answer(work()->expiry_date)) return show_message_step(changed_expiry);
  return back_to_field_menu();
}

pass_end read_changed_kind() {
  host_reparse_input();
  uint8_t& flags = work()->notice_flags;
  const uint8_t kind_bits = FLAG_EMAIL | FLAG_LOGOFF;
  uint8_t kind = 0xFF;
  if (answer_is("1")) kind = 0;
  else if (answer_is("2")) kind = FLAG_EMAIL;
  else if (answer_is("3")) kind = FLAG_LOGOFF;
  if (kind == 0xFF) {
    host_emit_message(prompt_message(changed_kind));
  } else {
    flags = static_cast<uint8_t>((flags & ~kind_bits) | kind);
    summary_step();
  }
  return limit_and_end(255);
}

pass_end read_changed_category() {
  host_reparse_input();
  if (input_word_count == 1 && host_text_length(input_words[0]) == 1) work()->category = input_words[0][0];
  return back_to_field_menu();
}

pass_end read_changed_repeat() {
  host_reparse_input();
  notice_record* notice = work();
  if (answer_is("y"))
    notice->notice_flags |= FLAG_REPEAT;
  else
    notice->notice_flags &= static_cast<uint8_t>(~FLAG_REPEAT);
  set_listing_for_repeat(notice);
  host_set_input_limit(current_channel, 255);
  return back_to_field_menu();
}

}  // namespace korvane
