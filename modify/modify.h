// The handlers of M: choosing a stored notice by date and number, its summary
// (the field menu), and changing its fields until X stores it or Q drops it.
#pragma once

#include <cstdint>

#include "input/shared/steps.h"

namespace korvane {

pass_end read_change_date();
pass_end read_change_number();
pass_end read_field_choice();
pass_end read_changed_required_key();
pass_end read_changed_class();
pass_end read_changed_subject();
pass_end read_changed_min_age();
pass_end read_changed_max_age();
pass_end read_changed_sex();
pass_end read_changed_expiry();
pass_end read_changed_excluded_key();
pass_end read_changed_kind();
pass_end read_changed_repeat();
pass_end read_changed_category();

// Writes the changed notice in the work area over the record this channel
// fetched last in the selected data file, its listing key first made one no
// other notice lists under (which fetches the record again by its posted
// key). True when stored.
bool store_changed_record();

// show_prompt(field_menu) with the summary of the notice in the work area:
// message 34 with eleven arguments. The caller ends the pass.
void summary_step();

// Done-callback of the body editor: back to the field menu whatever the
// status, after message 58 when the text was accepted; stores nothing.
// Returns 1.
int16_t show_notice_summary(int16_t status);

}  // namespace korvane
