// The shared steps with which every handler of the input routine ends, and the
// answer tests its prompts share. A step ends the handler that calls it: the
// handler returns the step's pass_end straight to the dispatcher, which either
// runs another pass over the same line or returns to the host.
#pragma once

#include <cstdint>

#include "host/host.h"
#include "records/records.h"

namespace korvane {

// How a pass over the input line ended.
enum class pass_end {
  again,  // part of the line is left: another pass, with the substate as it is now
  stay,   // the line is used up and the output flushed: the user stays in the module
  leave,  // message 25 shown and flushed: the user leaves the module
};

using state_handler = pass_end (*)();

// host_command_scan_done() decides: again while input remains, else flush and stay.
pass_end end_command();
// user_substate = state, message state, end_command.
pass_end prompt_state(uint16_t state);
// Message number, end_command; the substate does not change.
pass_end show_message_step(int message);
// prompt_state(6) for an operator (option key 1), else prompt_state(7).
pass_end return_to_menu();
// prompt_state(6) without looking at the key.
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

// The channel's record area seen as a notice.
notice_record* work();
// Zeroes the whole record area (fixed part and the longest text).
void clear_record_area();
// The record area's size: the longest record the notice file takes.
unsigned record_area_size();

}  // namespace korvane
