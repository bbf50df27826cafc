// The input routine: a state machine over the user's user_substate, run once
// per line a user inside the module sends. One line may hold several answers
// ("R 12/22/26"): while a pass leaves part of the line, another pass gives the
// rest to the handler of the state the user is in now. The states are named
// in input/shared/input_states.h, which says what the work area holds in each; a
// state's value is the number of the prompt message that asks for its answer.
// Every other number from 0 to 54, and everything above, ends the pass
// without output.
//
// Transitions, FROM -> TO [handler] and what leads there:
//   entering -> operator_menu | user_menu        [enter_module]  operator key or not
//   operator_menu -> header_category (C) | reading_date (R) | scan_date (S)
//                  | delete_date (D) | change_date (M) | new_subject (W)
//                                                [read_operator_menu_choice]
//   operator_menu -> operator_menu               N and any other character; X leaves
//   user_menu -> reading_date (R) | scan_date (S)  [read_user_menu_choice]
//   user_menu -> user_menu                       N and any other character; X leaves
//   header_category -> editor -> operator_menu   [read_header_category,
//                                                 insert_category_header, update_category_header]
//   reading_date, scan_date -> menu              [read_reading_date, read_scan_date]  a date or x
//   new_subject -> new_required_key -> new_excluded_key -> new_class -> new_min_age
//     -> new_max_age -> new_sex -> new_kind      [read_new_*]  x at any: operator_menu
//   new_kind -> new_category -> new_repeat -> new_expiry  System News
//   new_kind -> new_attachment -> new_expiry     E-mail (x at new_attachment: operator_menu)
//   new_kind -> new_repeat -> new_expiry         Logoff Message
//   new_expiry -> editor -> operator_menu        [read_new_expiry, save_new_notice]
//   delete_date -> delete_number -> operator_menu  [read_delete_date, read_delete_number]  x: menu
//   change_date -> change_number -> field_menu   [read_change_date, read_change_number]  x: menu
//   field_menu -> changed_* -> field_menu        [read_field_choice, read_changed_*]
//   field_menu -> editor -> field_menu           [show_notice_summary]  the body
//   field_menu -> operator_menu                  X stores, Q drops
// A refused answer keeps the state: new_min_age, new_max_age, new_kind,
// new_expiry, changed_min_age, changed_max_age, changed_expiry and
// changed_kind show their prompt again; the date prompts show theirs or
// message 14; header_category and change_number show nothing.
#include "authoring/authoring.h"
#include "input/input.h"
#include "modify/modify.h"
#include "module/module.h"

namespace korvane {

namespace {

using enum input_state;

// The dispatch table covers user_substate 0 to 54.
constexpr uint16_t state_count = 55;

struct state_entry {
  input_state state;
  state_handler handler;
};

constexpr state_entry handled_states[] = {
    {entering, enter_module},
    {operator_menu, read_operator_menu_choice},
    {user_menu, read_user_menu_choice},
    {header_category, read_header_category},
    {reading_date, read_reading_date},
    {scan_date, read_scan_date},
    {new_subject, read_new_subject},
    {new_required_key, read_new_required_key},
    {new_excluded_key, read_new_excluded_key},
    {new_class, read_new_class},
    {new_min_age, read_new_min_age},
    {new_max_age, read_new_max_age},
    {new_sex, read_new_sex},
    {new_kind, read_new_kind},
    {new_attachment, read_new_attachment},
    {new_category, read_new_category},
    {new_repeat, read_new_repeat},
    {new_expiry, read_new_expiry},
    {delete_date, read_delete_date},
    {delete_number, read_delete_number},
    {change_date, read_change_date},
    {change_number, read_change_number},
    {field_menu, read_field_choice},
    {changed_required_key, read_changed_required_key},
    {changed_class, read_changed_class},
    {changed_subject, read_changed_subject},
    {changed_min_age, read_changed_min_age},
    {changed_max_age, read_changed_max_age},
    {changed_sex, read_changed_sex},
    {changed_expiry, read_changed_expiry},
    {changed_excluded_key, read_changed_excluded_key},
    {changed_kind, read_changed_kind},
    {changed_repeat, read_changed_repeat},
    {changed_category, read_changed_category},
};

struct dispatch_table {
  state_handler handlers[state_count];
  constexpr dispatch_table() : handlers{} {
    for (const state_entry& entry : handled_states)
      handlers[static_cast<uint16_t>(entry.state)] = entry.handler;
  }
};

constexpr dispatch_table dispatch;

pass_end run_state(uint16_t state) {
  if (state >= state_count || dispatch.handlers[state] == nullptr) return end_command();
  return dispatch.handlers[state]();
}

}  // namespace

int16_t input_routine() {
  host_select_message_file(message_file);
  host_select_data_file(data_file);
  for (;;) {
    host_begin_command_scan();
    switch (run_state(current_user->user_substate)) {
      case pass_end::again: continue;
      case pass_end::stay: return 1;
      case pass_end::leave: return 0;
    }
  }
}

}  // namespace korvane
