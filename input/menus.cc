// Entry into the module and the two menus. A menu pass takes one command
// character (two for N); what follows it on the line is left for the next
// pass, so "R 12/22/26" answers the date prompt in the same call.
#include "input/input_states.h"

#include "module/module.h"

namespace korvane {

namespace {

constexpr uint32_t entry_flag = 0x400;
constexpr uint32_t category_read_flag = 0x800;

uint8_t next_menu_char() { return static_cast<uint8_t>(host_next_command_char() & 0xFF); }

// N: the next command character names the category; the menu follows.
pass_end read_category_then_menu(int menu) {
  read_category(next_menu_char());
  if (current_user->user_flags & category_read_flag) host_op_137();
  return show_message_step(menu);
}

// W: a new notice starts from a cleared record area in category '0', so no
// field the chosen path leaves unasked inherits the channel's earlier work.
pass_end begin_new_notice() {
  clear_record_area();
  work()->category = '0';
  current_user->user_substate = 11;
  host_emit_message(11);
  return limit_and_end(50);
}

}  // namespace

pass_end enter_module() {
  const uint16_t menu = is_operator() ? 6 : 7;
  current_user->user_substate = menu;
  host_emit_message(menu);
  (void)host_next_command_char();  // the selection that brought the user here
  current_user->user_flags &= ~entry_flag;
  return end_command();
}

pass_end read_operator_menu_choice() {
  switch (next_menu_char()) {
    case 'C': return prompt_state(8);
    case 'D': return prompt_state(12);
    case 'M': return prompt_state(13);
    case 'N': return read_category_then_menu(6);
    case 'R': return prompt_state(9);
    case 'S': return prompt_state(10);
    case 'W': return begin_new_notice();
    case 'X': return leave_module();
    default: return show_message_step(6);
  }
}

pass_end read_user_menu_choice() {
  switch (next_menu_char()) {
    case 'N': return read_category_then_menu(7);
    case 'R': return prompt_state(9);
    case 'S': return prompt_state(10);
    case 'X': return leave_module();
    default: return show_message_step(7);
  }
}

}  // namespace korvane
