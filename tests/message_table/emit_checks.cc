// Emit sites the message table must refuse at compile time. Each case is
// compiled on its own (-DKORVANE_EMIT_CASE=N, see CMakeLists.txt) and must
// fail with the reason named after its colon; case 0 holds the allowed forms
// and must compile.
#include "input/shared/steps.h"
#include "module/message_table.h"

namespace korvane {

void emit_cases(const char* text, int16_t number, uint16_t runtime_number) {
  (void)text;
  (void)number;
  (void)runtime_number;
#if KORVANE_EMIT_CASE == 0  // the allowed forms: compiles
  host_emit_message(25);
  host_emit_message(20, text, text, text);
  host_emit_message(31, number, text, text, text);
  const full_notice notice = number ? full_notice(15) : full_notice(18);
  host_emit_message(notice, text, text, text, text);
  (void)host_has_option_key(1);
  (void)host_option_yes_no(4);
  (void)prompt_state(input_state::new_class);
  show_prompt(input_state::field_menu, text, number, number, text, text, text, text, text, text, text, text, text);
#elif KORVANE_EMIT_CASE == 1  // a value of another kind: message_takes_other_values_in_the_message_table
  host_emit_message(31, text, text, text, text);
#elif KORVANE_EMIT_CASE == 2  // a value missing: message_takes_other_values_in_the_message_table
  host_emit_message(20, text, text);
#elif KORVANE_EMIT_CASE == 3  // a value too many: message_takes_other_values_in_the_message_table
  host_emit_message(25, text);
#elif KORVANE_EMIT_CASE == 4  // a number the table lacks: message_number_is_not_in_the_message_table
  host_emit_message(35);
#elif KORVANE_EMIT_CASE == 5  // a number known only at run time: constant expression
  host_emit_message(runtime_number);
#elif KORVANE_EMIT_CASE == 6  // a notice display that is no notice: message_takes_other_values_in_the_message_table
  const full_notice notice = full_notice(20);
  host_emit_message(notice, text, text, text, text);
#elif KORVANE_EMIT_CASE == 7  // a yes/no option read as a key: option_number_is_not_in_the_message_table_with_this_kind
  (void)host_has_option_key(4);
#elif KORVANE_EMIT_CASE == 8  // an option the table lacks: option_number_is_not_in_the_message_table_with_this_kind
  (void)host_option_yes_no(2);
#elif KORVANE_EMIT_CASE == 9  // the field menu shown without its values: message_takes_other_values_in_the_message_table
  (void)prompt_state(input_state::field_menu);
#elif KORVANE_EMIT_CASE == 10  // a prompt by number, not by its state: state_prompt
  (void)prompt_state(24);
#endif
}

}  // namespace korvane
