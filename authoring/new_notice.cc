// W: the chain of prompts that fills a new notice in the work area, one answer
// per line, down to the body editor. Nothing reaches the notice file here.
// Several prompts are answered under an input limit set one or two prompts
// earlier (the limit is set when the previous answer is accepted):
//   new_subject 50 | new_required_key, new_excluded_key, new_class 15
//   new_min_age, new_max_age 2 | new_sex 1 | new_kind 1 (8 after a refused kind)
//   new_attachment 39 | new_category, new_repeat, new_expiry 8
// Every copy into a field is bounded by the field all the same.
#include "authoring/authoring.h"

#include "module/module.h"

namespace korvane {

namespace {

using enum input_state;

// A text answer (the keys, the class, the attachment): the whole line as
// typed into field.
// Returns false when the line still holds input for another pass.
bool take_text_answer(char* field, size_t size) {
  if (host_command_scan_done() == 0) return false;
  host_rejoin_input();
  copy_into_field(field, size, input_words[0]);
  return true;
}

// Moves to the prompt that follows the delivery kind, under its limit.
pass_end kind_prompt(plain_prompt state, int limit) {
  show_prompt(state);
  return limit_and_end(limit);
}

}  // namespace

pass_end read_new_subject() {
  host_reparse_input();
  if (answer_is_escape()) return return_to_operator_menu();
  host_rejoin_input();
  // The subject may come on the menu line behind the W, past the limit of 50.
  copy_into_field(work()->subject, sizeof work()->subject, input_words[0]);
  return limit_then_prompt(15, new_required_key);
}

pass_end read_new_required_key() {
  if (answer_is_escape()) return return_to_operator_menu();
  if (!take_text_answer(work()->required_key, sizeof work()->required_key)) return end_command();
  return prompt_state(new_excluded_key);
}

pass_end read_new_excluded_key() {
  if (answer_is_escape()) return return_to_operator_menu();
  if (!take_text_answer(work()->excluded_key, sizeof work()->excluded_key)) return end_command();
  return prompt_state(new_class);
}

pass_end read_new_class() {
  if (answer_is_escape()) return return_to_operator_menu();
  if (!take_text_answer(work()->class_name, sizeof work()->class_name)) return end_command();
  return limit_then_prompt(2, new_min_age);
}

pass_end read_new_min_age() {
  host_reparse_input();
  if (answer_is_escape()) return return_to_operator_menu();
  if (!read_age_answer(0, work()->min_age)) return show_message_step(new_min_age);
  return prompt_state(new_max_age);
}

pass_end read_new_max_age() {
  host_reparse_input();
  if (answer_is_escape()) return return_to_operator_menu();
  if (!read_age_answer(99, work()->max_age)) return show_message_step(new_max_age);
  return limit_then_prompt(1, new_sex);
}

pass_end read_new_sex() {
  host_reparse_input();
  if (answer_is_escape()) return return_to_operator_menu();
  apply_sex_answer(work()->notice_flags);
  return limit_then_prompt(1, new_kind);
}

pass_end read_new_kind() {
  host_reparse_input();
  uint8_t& flags = work()->notice_flags;
  if (answer_is("1")) {
    flags &= static_cast<uint8_t>(~(FLAG_EMAIL | FLAG_LOGOFF));
    return kind_prompt(new_category, 8);
  }
  if (answer_is("2")) {
    flags = static_cast<uint8_t>((flags | FLAG_EMAIL) & ~FLAG_LOGOFF);
    return kind_prompt(new_attachment, 39);
  }
  if (answer_is("3")) {
    flags = static_cast<uint8_t>((flags | FLAG_LOGOFF) & ~FLAG_EMAIL);
    return kind_prompt(new_repeat, 8);
  }
  if (host_command_scan_done() != 0) host_emit_message(prompt_message(new_kind));
  return limit_and_end(8);
}

pass_end read_new_attachment() {
  if (answer_is_escape()) return return_to_operator_menu();
  if (!take_text_answer(work()->attachment_name, sizeof work()->attachment_name))
    return end_command();
  return limit_then_prompt(8, new_expiry);
}

pass_end read_new_category() {
  host_reparse_input();
  const bool one_character = input_word_count == 1 && host_text_length(input_words[0]) == 1;
  work()->category = one_character ? input_words[0][0] : '0';
  return prompt_state(new_repeat);
}

pass_end read_new_repeat() {
  host_reparse_input();
  if (answer_is("y"))
    work()->notice_flags |= FLAG_REPEAT;
  else
    work()->notice_flags &= static_cast<uint8_t>(~FLAG_REPEAT);
  return limit_then_prompt(8, new_expiry);
}

pass_end read_new_expiry() {
  host_reparse_input();
  if (!read_expiry_answer(work()->expiry_date)) return show_message_step(new_expiry);
  return start_text_editor(work()->subject, save_new_notice, host_editor_new_text);
}

}  // namespace korvane
