// The handlers of M: choosing a stored notice by date and number, its summary
// (the field menu), and changing its fields until X stores it or Q drops it.
#pragma once

#include <cstdint>

#include "input/steps.h"

namespace korvane {

pass_end read_change_date();      // 13
pass_end read_change_number();    // 33
pass_end read_field_choice();     // 34
pass_end read_changed_required_key();  // 38
pass_end read_changed_class();    // 39
pass_end read_changed_subject();  // 40
pass_end read_changed_min_age();  // 41
pass_end read_changed_max_age();  // 42
pass_end read_changed_sex();      // 43
pass_end read_changed_expiry();   // 44
pass_end read_changed_excluded_key();  // 45
pass_end read_changed_kind();     // 46
pass_end read_changed_repeat();   // 50
pass_end read_changed_category(); // 54

// user_substate = 34 and message 34, the summary of the notice in the work
// area with the field menu. The caller ends the pass.
void summary_step();

// Done-callback of the body editor: back to the field menu whatever the
// status; stores nothing. Returns 1.
int16_t show_notice_summary(int16_t status);

}  // namespace korvane
