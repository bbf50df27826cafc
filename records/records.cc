// Key texts and stored lengths of korvane.dat records. Numbers in keys are
// printed five wide, right-aligned with blanks, so text order is numeric order.
#include "records/records.h"

#include "host/host.h"

namespace korvane {

unsigned stored_length(const void* record) {
  auto* bytes = static_cast<const char*>(record);
  return static_cast<unsigned>(host_text_length(bytes + text_offset)) + fixed_part_length + 1;
}

const char* notice_key(uint16_t date, uint16_t time) {
  return host_format(notice_key_format, date, time);
}

const char* repeat_key(uint16_t expiry_date) {
  return host_format(repeat_key_format, expiry_date);
}

const char* day_start_key(uint16_t date) {
  return host_format(day_start_key_format, date);
}

const char* day_end_key(uint16_t date) {
  return host_format(day_end_key_format, date);
}

const char* reader_key(const char* user_id) {
  return host_format(reader_key_format, user_id);
}

const char* header_key(char category) {
  // The one-character text must stay valid while the second format runs:
  // the host keeps its last results.
  const char* category_text = host_format("%c", category);
  return host_format(header_key_format, category_text);
}

void set_key_field(char* field, const char* key_text) {
  host_copy_bounded(field, key_text, 30);
}

}  // namespace korvane
