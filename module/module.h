// The module-wide values of KORVANE and the routines its descriptor names.
// Everything here is shared by all channels; per-user progress lives only in
// the user's user_substate and the channel's work area.
#pragma once

#include <cstdint>

#include "host/host.h"
#include "module/message_table.h"

namespace korvane {

extern module_descriptor descriptor;
extern int16_t module_number;
extern host_data_file* data_file;
extern host_message_file* message_file;
extern uint8_t show_all_categories;  // option 4: deliver every category at logon
extern uint16_t max_body_length;     // host_text_room - 384
// The shared reader record buffer. A reader record is 252 bytes, but a fetch
// copies whatever record it finds, up to the file's longest (max_body_length
// + 252, and max_body_length is 16-bit): a damaged file holding a longer
// record under a reader key must not write past the buffer.
constexpr unsigned reader_buffer_size = 65535u + 252u;
extern unsigned char reader_buffer[reader_buffer_size];

// Descriptor routines.
int16_t logon_routine();     // delivery/logon.cc
int16_t input_routine();     // input/input_routine.cc
int16_t logoff_routine();    // delivery/logoff.cc
void midnight_routine();     // delivery/midnight.cc
void shutdown_routine();     // module/init.cc

}  // namespace korvane

extern "C" __attribute__((visibility("default"))) void _INIT__KORVANE();
// The module's rules for the host's tools (modify/notice_tools.cc).
extern "C" __attribute__((visibility("default"))) const module_notice_tools _NOTICES__KORVANE;
