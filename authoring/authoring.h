// The handlers of the new-notice chain (W) and of deleting (D), the editor
// callback that stores a new notice, and the answer rules that the new-notice
// chain and the change of a notice share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "input/steps.h"

namespace korvane {

// W: one handler per prompt of the new-notice chain.
pass_end read_new_subject();        // 11
pass_end read_new_required_key();   // 22
pass_end read_new_excluded_key();   // 23
pass_end read_new_class();          // 24
pass_end read_new_min_age();        // 26
pass_end read_new_max_age();        // 27
pass_end read_new_sex();            // 28
pass_end read_new_kind();           // 48
pass_end read_new_attachment();     // 52
pass_end read_new_category();       // 53
pass_end read_new_repeat();         // 49
pass_end read_new_expiry();         // 29

// Done-callback of the body editor of a new notice: stores it (status 0) or
// drops it, then the operator menu. Returns 1.
int16_t save_new_notice(int16_t status);

// D: the date whose notices to list, and the number of the one to delete.
pass_end read_delete_date();        // 12
pass_end read_delete_number();      // 32

// ---- answer rules shared with the change of a notice ----------------------
// REQUIRES (all): host_reparse_input() has made the rest of the line words.

// An age: true with age set to the default for an empty answer, or to the
// first word's value when it lies in 0..99; false for any other value.
bool read_age_answer(uint8_t default_age, uint8_t& age);
// Sex: "m" male, "f" female, anything else either; sets the two flag bits.
void apply_sex_answer(uint8_t& flags);
// An expiry date: true with date set when the first word is a date. An empty
// answer, and a text that is no date (0 or 0xFFFF from the parser), are
// refused, so a typing slip never makes a notice that never expires.
bool read_expiry_answer(uint16_t& date);

// Copies text into a fixed field of size bytes, cut to fit, NUL-terminated.
void copy_into_field(char* field, size_t size, const char* text);

}  // namespace korvane
