// The handlers of the input routine's states that live in input/: entry, the
// two menus, the category header prompt, and the date prompts of R and S; and
// the reading commands and editor callbacks they lead to.
#pragma once

#include <cstdint>

#include "input/shared/steps.h"

namespace korvane {

pass_end enter_module();
pass_end read_operator_menu_choice();
pass_end read_user_menu_choice();
pass_end read_header_category();
pass_end read_reading_date();
pass_end read_scan_date();

// Shows the header of category (low byte; 0 means '0') and the System News
// notices of it listed since the user's previous logon that admit the user.
// REQUIRES: the message and data files selected.
void read_category(uint16_t category);

// Done-callbacks of the header editor: store the header (status 0) or not,
// then the operator menu. Each returns 1.
int16_t insert_category_header(int16_t status);
int16_t update_category_header(int16_t status);

}  // namespace korvane
