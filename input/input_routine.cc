// The input routine: a state machine over the user's user_substate, run once
// per line a user inside the module sends. One line may hold several answers
// ("R 12/22/26"): while a pass leaves part of the line, another pass gives the
// rest to the handler of the state the user is in now. A state's number is
// also the number of the prompt message that asks for its answer.
//
// States (each names what its handler reads; every unnamed number from 0 to
// 54, and everything above, ends the pass without output):
//    0  entry: the module has just been entered
//    6  operator menu choice       7  user menu choice
//    8  category of a header to write
//    9  date whose notices to read 10  date from which to list subjects
//   11  subject of a new notice    22 required key   23 excluded key
//   24  class   26 minimum age   27 maximum age   28 sex   48 delivery kind
//   52  attachment name   53 category   49 repeat   29 expiry date
//   12  date whose notices to list for deleting   32 number to delete
//   13  date whose notices to list for changing   33 number to change
//   34  field menu (the summary)
//   40 subject  41 minimum age  42 maximum age  38 required key  45 excluded
//   key  39 class  43 sex  44 expiry date  46 delivery kind  54 category
//   50 repeat
//
// Transitions:
//    0 -> 6 | 7                     [enter_module]  operator key or not
//    6 -> 8 | 9 | 10 | 12 | 13 | 11 [read_operator_menu_choice]  C R S D M W
//    6 -> 6 (N, anything else), leaves the module on X
//    7 -> 9 | 10                    [read_user_menu_choice]  R S; N, other: 7; X leaves
//    8 -> editor -> 6               [read_header_category]  one character
//    9, 10 -> menu                  [read_reading_date, read_scan_date]  a date or x
//   11 -> 22 -> 23 -> 24 -> 26 -> 27 -> 28 -> 48  [read_new_*]  x at any: 6
//   48 -> 53 -> 49 -> 29            System News
//   48 -> 52 -> 29                  E-mail (x at 52: 6)
//   48 -> 49 -> 29                  Logoff Message
//   29 -> editor -> 6               [read_new_expiry, save_new_notice]
//   12 -> 32 -> 6                   [read_delete_date, read_delete_number]  x: menu
//   13 -> 33 -> 34                  [read_change_date, read_change_number]  x: menu
//   34 -> 38..46 | 50 | 54 -> 34    [read_field_choice, read_changed_*]
//   34 -> editor -> 34              [show_notice_summary]  body
//   34 -> 6                         X stores, Q drops
// A refused answer keeps the state (26, 27, 29, 48; 41, 42, 44, 46; 9, 10,
// 12, 13 show the prompt or message 14 again; 8 and 33 show nothing).
#include "authoring/authoring.h"
#include "input/input_states.h"
#include "modify/modify.h"
#include "module/module.h"

namespace korvane {

namespace {

constexpr uint16_t state_count = 55;

struct state_entry {
  uint16_t state;
  state_handler handler;
};

constexpr state_entry handled_states[] = {
    {0, enter_module},
    {6, read_operator_menu_choice},
    {7, read_user_menu_choice},
    {8, read_header_category},
    {9, read_reading_date},
    {10, read_scan_date},
    {11, read_new_subject},
    {12, read_delete_date},
    {13, read_change_date},
    {22, read_new_required_key},
    {23, read_new_excluded_key},
    {24, read_new_class},
    {26, read_new_min_age},
    {27, read_new_max_age},
    {28, read_new_sex},
    {29, read_new_expiry},
    {32, read_delete_number},
    {33, read_change_number},
    {34, read_field_choice},
    {38, read_changed_required_key},
    {39, read_changed_class},
    {40, read_changed_subject},
    {41, read_changed_min_age},
    {42, read_changed_max_age},
    {43, read_changed_sex},
    {44, read_changed_expiry},
    {45, read_changed_excluded_key},
    {46, read_changed_kind},
    {48, read_new_kind},
    {49, read_new_repeat},
    {50, read_changed_repeat},
    {52, read_new_attachment},
    {53, read_new_category},
    {54, read_changed_category},
};

struct dispatch_table {
  state_handler handlers[state_count];
  constexpr dispatch_table() : handlers{} {
    for (const state_entry& entry : handled_states) handlers[entry.state] = entry.handler;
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
