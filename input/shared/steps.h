// The shared steps with which every handler of the input routine ends, the
// answer rules its prompts share, and the start and end of every done-callback
// of the host's editor. A step ends the handler that calls it: the handler
// returns the step's pass_end straight to the dispatcher, which either runs
// another pass over the same line or returns to the host. They sit in
// input/shared/, below authoring/, modify/ and the rest of input/, because the
// handlers of all three end with them while input/'s dispatch table names the
// handlers of the other two: the steps below, the dispatcher on top, no circle.
#pragma once

#include <cstdint>

#include "host/host.h"
#include "input/shared/input_states.h"
#include "module/message_table.h"
#include "records/records.h"

namespace korvane {

// How a pass over the input line ended.
enum class pass_end {
  again,  // part of the line is left: another pass, with the substate as it is now
  stay,   // the line is used up and the output flushed: the user stays in the module
  leave,  // message 25 shown and flushed: the user leaves the module
};

using state_handler = pass_end (*)();

// An input state whose prompt message the message table declares with values
// of Kinds, in order; made at compile time from an input_state, so a state
// whose prompt is not in the table, or is shown with other values, does not
// compile (module/message_table.h).
template <host_value::kind_type... Kinds>
class state_prompt {
 public:
  consteval state_prompt(input_state state) : state_(state), message_(prompt_message(state)) {}
  constexpr input_state state() const { return state_; }
  constexpr message_number<Kinds...> message() const { return message_; }

 private:
  input_state state_;
  message_number<Kinds...> message_;
};
// The state of a prompt shown with no values: every one but field_menu.
using plain_prompt = state_prompt<>;

// host_command_scan_done() decides: again while input remains, else flush and stay.
pass_end end_command();
// user_substate = state and its prompt message, shown with args; the caller
// ends the pass.
template <typename... Args>
void show_prompt(std::type_identity_t<state_prompt<kind_of<Args>()...>> state, const Args&... args) {
  current_user->user_substate = static_cast<uint16_t>(state.state());
  host_emit_message(state.message(), args...);
}
// show_prompt(state), end_command.
pass_end prompt_state(plain_prompt state);
// The input limit first, then prompt_state(state): the prompt's answer is
// read under limit.
pass_end limit_then_prompt(int limit, plain_prompt state);
// Message number, end_command; the substate does not change.
pass_end show_message_step(plain_message message);
// The prompt of state again, end_command; the substate does not change.
pass_end show_message_step(plain_prompt prompt);
// The menu of the current user: operator_menu for an operator (option key
// 1), else user_menu.
plain_prompt menu_of_user();
// prompt_state(operator_menu) for an operator (option key 1), else
// prompt_state(user_menu).
pass_end return_to_menu();
// prompt_state(operator_menu) without looking at the key.
pass_end return_to_operator_menu();
// Later lines of this channel hold at most limit characters; end_command.
pass_end limit_and_end(int limit);
// Hands the work area's body (max_body_length characters and the NUL) to the
// host's editor with topic (or none), done and flag; end_command. The host
// calls done when the user leaves the editor.
pass_end start_text_editor(char* topic, host_editor_callback done, unsigned flag);
// Message 25, flush, leave.
pass_end leave_module();

// True when the current user holds the operator key of option 1.
bool is_operator();
// True when the answer is exactly one word equal to word, ignoring case.
bool answer_is(const char* word);
// True when the answer is exactly the one word "x" (either case).
bool answer_is_escape();

// What the answer to a date prompt came to: a day, or how the pass ends.
struct date_answer {
  bool is_date;
  uint16_t day;     // when is_date
  pass_end ending;  // when not
};
// The rule of every date prompt (reading_date, scan_date, delete_date,
// change_date): the rest of the line is split into words; "x" goes back to
// the menu (return_to_menu); one word that is no date shows message 14; no
// word or several show the prompt again; one word that is a date is the day.
// A refusal keeps the state.
date_answer read_date_answer(plain_prompt prompt);

// Message 56: a store or a delete failed, and nothing changed.
constexpr int store_failed_message = 56;
// Message 57: the end of a category's header, before what follows it.
constexpr int header_end_message = 57;
// Message 58: a body edited in the field menu is kept until X stores it.
constexpr int body_kept_message = 58;

// Every done-callback of the host's editor starts with resume_after_editor:
// the user was in the editor until now, so the module's message file is
// selected again and the user is back in the module (user_state is
// module_number).
void resume_after_editor();
// ... and ends with one of these, whose result the callback returns (1).
// The output goes out.
int16_t finish_editor_callback();
// Message 56 unless stored, then the operator menu; the output goes out.
int16_t finish_at_operator_menu(bool stored);

// The channel's record area seen as a notice.
notice_record* work();
// Zeroes the whole record area (fixed part and the longest text).
void clear_record_area();
// The record area's size: the longest record the notice file takes.
unsigned record_area_size();

}  // namespace korvane
