// The shared steps of the input routine. None of them returns to the handler's
// work: each decides how the pass ends, and the handler hands that on.
#include "input/steps.h"

#include "module/module.h"

namespace korvane {

pass_end end_command() {
  // Zero means part of the line is left. Nothing is flushed then, because the pass that uses up
  // the line does it.
  if (host_command_scan_done() == 0) return pass_end::again;
  host_flush_output(current_channel);
  return pass_end::stay;
}

pass_end prompt_state(uint16_t state) {
  current_user->user_substate = state;
  host_emit_message(state);
  return end_command();
}

pass_end show_message_step(int message) {
  host_emit_message(message);
  return end_command();
}

pass_end return_to_menu() { return prompt_state(is_operator() ? 6 : 7); }

pass_end return_to_operator_menu() { return prompt_state(6); }

pass_end limit_and_end(int limit) {
  host_set_input_limit(current_channel, limit);
  return end_command();
}

pass_end start_text_editor(char* topic, host_editor_callback done, unsigned flag) {
  host_start_editor(max_body_length + 1u, work()->body, 50, topic, done, flag);
  return end_command();
}

pass_end leave_module() {
  host_emit_message(25);
  host_flush_output(current_channel);
  return pass_end::leave;
}

bool is_operator() { return host_has_option_key(1) != 0; }

bool answer_is(const char* word) {
  // The count is tested first, so input_words[0] is read only when there is a word; "x y" is no
  // escape.
  return input_word_count == 1 && host_same_text(input_words[0], word) != 0;
}

bool answer_is_escape() { return answer_is("x"); }

notice_record* work() { return work_notice(work_area); }

// Must equal the size initialise declares and opens the data file with: a host_text_room of 4480
// gives a body of 4096 and an area of 4348.
unsigned record_area_size() { return max_body_length + 252u; }

void clear_record_area() { host_fill(work_area, record_area_size(), 0); }

}  // namespace korvane
