// C: writing or rewriting a category's header text. The header is composed on
// a cleared record area, so its key-1 field is empty and it can never pass for
// a notice in the posting order; a store that fails says so (message 56).
#include "input/input.h"

#include "module/module.h"

namespace korvane {

namespace {

// The header record as it stands in the work area: key 0 and the text, every
// other byte of the fixed part zero.
void compose_header(const char* key) {
  host_fill(work_area, fixed_part_length, 0);
  set_key_field(work()->primary_key, key);
}

}  // namespace

pass_end read_header_category() {
  host_reparse_input();
  if (input_word_count != 1) return end_command();
  if (host_text_length(input_words[0]) != 1) return end_command();
  clear_record_area();
  const char* key = header_key(input_words[0][0]);
  set_key_field(work()->primary_key, key);
  if (host_fetch_record(work_area, work()->primary_key, 0, host_fetch_equal)) {
    // An old header may carry leftovers in its fixed part: store it clean.
    char stored_key[30];
    host_copy_bounded(stored_key, work()->primary_key, sizeof stored_key);
    compose_header(stored_key);
    return start_text_editor(nullptr, update_category_header, host_editor_existing_text);
  }
  clear_record_area();
  set_key_field(work()->primary_key, key);
  return start_text_editor(nullptr, insert_category_header, host_editor_new_text);
}

int16_t insert_category_header(int16_t status) {
  resume_after_editor();
  bool stored = true;
  if (status == 0) {
    host_select_data_file(data_file);
    // Another operator may have stored this category's header while this one
    // was in the editor: replace it rather than add a second, unreachable one.
    if (host_fetch_record(scratch_area, work()->primary_key, 0, host_fetch_equal))
      stored = host_update_record(work_area, stored_length(work_area)) != 0;
    else
      stored = host_insert_record(work_area, stored_length(work_area)) != 0;
  }
  return finish_at_operator_menu(stored);
}

int16_t update_category_header(int16_t status) {
  resume_after_editor();
  bool stored = true;
  if (status == 0) {
    host_select_data_file(data_file);
    stored = host_update_record(work_area, stored_length(work_area)) != 0;
  }
  return finish_at_operator_menu(stored);
}

}  // namespace korvane
