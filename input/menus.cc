// Entry into the module and the two menus. A menu pass takes one command
// character (two for N); what follows it on the line is left for the next
// pass, so "R 12/22/26" answers the date prompt in the same call.
#include "input/input.h"

#include "module/module.h"

namespace korvane {

namespace {

using enum input_state;

constexpr uint32_t entry_flag = 0x400;
constexpr uint32_t category_read_flag = 0x800;

uint8_t next_menu_char() { return static_cast<uint8_t>(host_next_command_char() & 0xFF); }

// N: the next command character names the category; the menu follows.
pass_end read_category_then_menu(plain_prompt menu) {
  read_category(next_menu_char());
  if (current_user->user_flags & category_read_flag) host_op_137();
  return show_message_step(menu);
}

// W: a new notice starts from a cleared record area in category '0', so no
// field the chosen path leaves unasked inherits the channel's earlier work.
pass_end begin_new_notice() {
  clear_record_area();
  work()->category = '0';
  show_prompt(new_subject);
  return limit_and_end(50);
}

}  // namespace

pass_end enter_module() {
  show_prompt(menu_of_user());
  (void)host_next_command_char();  // the selection that brought the user here
  current_user->user_flags &= ~entry_flag;
  return end_command();
}

pass_end read_operator_menu_choice() {
  switch (next_menu_char()) {
    case 'C': return prompt_state(header_category);
    case 'D': return prompt_state(delete_date);
    case 'M': return prompt_state(change_date);
    case 'N': return read_category_then_menu(operator_menu);
    case 'R': return prompt_state(reading_date);
    case 'S': return prompt_state(scan_date);
    case 'W': return begin_new_notice();
    case 'X': return leave_module();
    default: return show_message_step(operator_menu);
  }
}

pass_end read_user_menu_choice() {
  switch (next_menu_char()) {
    case 'N': return read_category_then_menu(user_menu);
    case 'R': return prompt_state(reading_date);
    case 'S': return prompt_state(scan_date);
    case 'X': return leave_module();
    default: return show_message_step(user_menu);
  }
}

}  // namespace korvane
