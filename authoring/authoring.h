// The handlers of the new-notice chain (W) and of deleting (D), the editor
// callback that stores a new notice, and the answer rules that the new-notice
// chain and the change of a notice share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input/shared/steps.h"

namespace korvane {

// W: one handler per prompt of the new-notice chain.
pass_end read_new_subject();
pass_end read_new_required_key();
pass_end read_new_excluded_key();
pass_end read_new_class();
pass_end read_new_min_age();
pass_end read_new_max_age();
pass_end read_new_sex();
pass_end read_new_kind();
pass_end read_new_attachment();
pass_end read_new_category();
pass_end read_new_repeat();
pass_end read_new_expiry();

// Done-callback of the body editor of a new notice: stores it (status 0) or
// drops it, then the operator menu. Returns 1.
int16_t save_new_notice(int16_t status);

// D: the date whose notices to list, and the number of the one to delete.
pass_end read_delete_date();
pass_end read_delete_number();

// ---- answer rules shared with the change of a notice ----------------------
// REQUIRES (all): host_reparse_input() has made the rest of the line words.

// An age: true with age set to the default for an empty answer, or to the
// first word's value when it lies in 0..99; false for any other value.
bool read_age_answer(uint8_t default_age, uint8_t& age);
// Sex: "m" male, "f" female, anything else either; sets the two flag bits.
void apply_sex_answer(uint8_t& flags);
// An expiry date: true with date set when the first word is a date of today
// or later. An empty answer, a text that is no date (0 or host_no_date from
// the parser) and a day before today are refused, so a typing slip never
// makes a notice that never expires, nor one purged the night it is stored.
bool read_expiry_answer(uint16_t& date);

// Copies text into a fixed field of size bytes, cut to fit, NUL-terminated.
void copy_into_field(char* field, size_t size, const char* text);

// The listing key the repeat answer of the field menu gives a stored notice:
// the switched form of its expiry date when it repeats, else the ordinary
// form of its posting (of its start, when it has one).
void set_listing_for_repeat(notice_record* notice);

// Stamps the new notice in the work area: its posted moment, after every
// notice stored in the selected data file, and both keys.
void stamp_new_notice();
// stamp_new_notice, then the insert into the selected data file. True when
// stored.
bool store_new_notice();

// ---- the host's tools (_NOTICES__KORVANE, modify/notice_tools.cc) ----------
// A new notice in the work area as W starts one, the ages 0 to 99.
void begin_tool_notice();
// One field's rule on value (see module_notice_tools in host/host.h): null
// when taken, else what is wrong.
const char* set_tool_field(int field, const char* value, bool changing);
// Null when the new notice in the work area has no field at odds with its
// kind; else what is wrong, field set to the one at fault.
const char* check_tool_notice(int& field);

}  // namespace korvane
