// The shared steps of the input routine. None of them returns to the handler's
// work: each decides how the pass ends, and the handler hands that on.
#include "input/shared/steps.h"

#include "module/module.h"

namespace korvane {

namespace {

using enum input_state;

constexpr int not_a_date_message = 14;
constexpr int leaving_message = 25;

}  // namespace

// The scan test comes before the flush, so while input remains the output waits for a later pass.
// Set the substate and the input limit before calling this, since the next pass runs under them.
pass_end end_command() {
  if (host_command_scan_done() == 0) return pass_end::again;
  host_flush_output(current_channel);
  return pass_end::stay;
}

pass_end prompt_state(plain_prompt state) {
  show_prompt(state);
  return end_command();
}

pass_end limit_then_prompt(int limit, plain_prompt state) {
  host_set_input_limit(current_channel, limit);
  return prompt_state(state);
}

pass_end show_message_step(plain_message message) {
  host_emit_message(message);
  return end_command();
}

pass_end show_message_step(plain_prompt prompt) { return show_message_step(prompt.message()); }

plain_prompt menu_of_user() { return is_operator() ? plain_prompt(operator_menu) : plain_prompt(user_menu); }

pass_end return_to_menu() { return prompt_state(menu_of_user()); }

pass_end return_to_operator_menu() { return prompt_state(operator_menu); }

pass_end limit_and_end(int limit) {
  host_set_input_limit(current_channel, limit);
  return end_command();
}

pass_end start_text_editor(char* topic, host_editor_callback done, unsigned flag) {
  host_start_editor(max_body_length + 1u, work()->body, 50, topic, done, flag);
  return end_command();
}

pass_end leave_module() {
  host_emit_message(leaving_message);
  host_flush_output(current_channel);
  return pass_end::leave;
}

bool is_operator() { return host_has_option_key(1) != 0; }

// The count is tested first, so an empty line never reads input_words[0], and "x y" does not match
// "x".
bool answer_is(const char* word) {
  return input_word_count == 1 && host_same_text(input_words[0], word) != 0;
}

bool answer_is_escape() { return answer_is("x"); }

// The reparse must come first, because both tests below read the word count it leaves. The escape
// is tested before the date, or "x" would reach the date parser as a single word.
date_answer read_date_answer(plain_prompt prompt) {
  host_reparse_input();
  if (answer_is_escape()) return {false, 0, return_to_menu()};
  // host_reparse_input took the whole line, so a refusal always shows
  // something: there is no rest of the line for another pass.
  if (input_word_count != 1) return {false, 0, show_message_step(prompt)};
  const uint16_t day = host_parse_date(input_words[0]);
  if (day == host_no_date) return {false, 0, show_message_step(not_a_date_message)};
  // The ending is only a filler here: the caller goes on with the day and chooses its own ending.
  return {true, day, pass_end::stay};
}

// Call this before showing any message, since message numbers are looked up in the selected file.
void resume_after_editor() {
  host_select_message_file(message_file);
  current_user->user_state = static_cast<uint16_t>(module_number);
}

int16_t finish_editor_callback() {
  host_flush_output(current_channel);
  return 1;
}

// Uses show_prompt, not prompt_state: an editor callback returns a number to the host, so a
// pass_end of again would have no dispatcher to act on it.
int16_t finish_at_operator_menu(bool stored) {
  if (!stored) host_emit_message(store_failed_message);
  show_prompt(operator_menu);
  return finish_editor_callback();
}

notice_record* work() { return work_notice(work_area); }

unsigned record_area_size() { return max_body_length + 252u; }

// Clears the full size whatever the last record's length, so no tail of a longer body survives.
void clear_record_area() { host_fill(work_area, record_area_size(), 0); }

}  // namespace korvane
