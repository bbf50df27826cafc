// The states of the input routine, by name. A state's value is the number of
// the prompt message that asks for its answer, and the value user_substate
// holds while that answer is awaited: prompt_state(input_state::new_class)
// shows message 24 and leaves user_substate at 24. Between two lines a
// user's progress is the state and the channel's work area; each line below
// says what the work area holds in that state. Every number from 0 to 54
// not listed here has no handler (input/input_routine.cc). Beside the shared
// steps, since the handlers of authoring/ and modify/ name the states they
// lead to as input/'s do.
#pragma once

#include <cstdint>

namespace korvane {

enum class input_state : uint16_t {
  // Entering and the menus: nothing the state reads is in the work area; it
  // holds whatever the channel's last command left there.
  entering = 0,       // just brought in by the host (user_substate 0)
  operator_menu = 6,  // as entering
  user_menu = 7,      // as entering
  // Reading, and choosing a header to write.
  header_category = 8,  // as entering; the answer's header is composed there
  reading_date = 9,     // as entering; the day's notices are fetched into it
  scan_date = 10,       // as entering; the subjects are fetched into it

  // W: the new notice, filled one field per answer from a cleared record
  // area whose category is '0'.
  new_subject = 11,       // the cleared new notice
  new_required_key = 22,  // the new notice with its subject
  new_excluded_key = 23,  // ... and its required key
  new_class = 24,         // ... and its excluded key
  new_min_age = 26,       // ... and its class
  new_max_age = 27,       // ... and its minimum age
  new_sex = 28,           // ... and its maximum age
  new_kind = 48,          // ... and its sex bits
  new_attachment = 52,    // ... and its kind, E-mail
  new_category = 53,      // ... and its kind, System News
  new_repeat = 49,        // ... and its category (System News) or its kind (Logoff Message)
  new_expiry = 29,        // ... and its repeat bit or attachment; also while the editor runs on its body

  // D: the listing of a day, then the number of its notice to delete.
  delete_date = 12,    // as entering; the day's listing is built there
  delete_number = 32,  // the listing: posted_key the day's start key, posted_date the day,
                       // posted_time the list bound (rows listed + 1)

  // M: the listing of a day, the number of its notice to change, then the
  // chosen notice field by field.
  change_date = 13,    // as delete_date
  change_number = 33,  // the listing, as at delete_number
  field_menu = 34,     // the chosen notice as changed so far, fetched last by its posted key
                       // (the record X replaces); also while the editor runs on its body
  changed_required_key = 38,  // as field_menu
  changed_class = 39,         // as field_menu
  changed_subject = 40,       // as field_menu
  changed_min_age = 41,       // as field_menu
  changed_max_age = 42,       // as field_menu
  changed_sex = 43,           // as field_menu
  changed_expiry = 44,        // as field_menu
  changed_excluded_key = 45,  // as field_menu
  changed_kind = 46,          // as field_menu
  changed_repeat = 50,        // as field_menu
  changed_category = 54,      // as field_menu
};

// The number of the message that prompts for state's answer.
constexpr int prompt_message(input_state state) { return static_cast<int>(state); }

}  // namespace korvane
