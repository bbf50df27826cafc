// KORVANE's entry: fills and registers the descriptor, opens the message and
// data files, and fixes the longest body and the work-area size. Nothing here
// checks a host result: a file that will not open is the host's to report.
#include "module/module.h"

#include "records/records.h"

namespace korvane {

module_descriptor descriptor = {
    "",
    logon_routine,
    input_routine,
    host_default_slot3,
    nullptr,
    logoff_routine,
    nullptr,
    midnight_routine,
    nullptr,
    shutdown_routine,
};
int16_t module_number = 0;
host_data_file* data_file = nullptr;
host_message_file* message_file = nullptr;
uint8_t show_all_categories = 0;
uint16_t max_body_length = 0;
unsigned char reader_buffer[reader_buffer_size];

void shutdown_routine() {
  host_close_message_file(message_file);
  host_close_data_file(data_file);
}

namespace {

// Inside the namespace, so that option 4 is read through the message table's
// checked host_option_yes_no.
void initialise() {
  host_copy_bounded(descriptor.description, host_module_title("KORVANE.MDF"),
                    sizeof descriptor.description);
  module_number = host_register_module(&descriptor);
  message_file = host_open_message_file("korvane.mcv");
  show_all_categories = host_option_yes_no(4) ? 1 : 0;
  max_body_length = static_cast<uint16_t>(host_text_room - 384);
  host_declare_area_size(max_body_length + 252u);
  data_file = host_open_data_file("korvane.dat", max_body_length + 252u);
}

}  // namespace

}  // namespace korvane

extern "C" void _INIT__KORVANE() { korvane::initialise(); }
