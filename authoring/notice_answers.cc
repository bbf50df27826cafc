// Answer rules that writing a new notice and changing a stored one share:
// ages, sex, expiry date, and bounded copies into the record's text fields.
#include "authoring/authoring.h"

namespace korvane {

bool read_age_answer(uint8_t default_age, uint8_t& age) {
  if (input_word_count == 0) {
    age = default_age;
    return true;
  }
  const int16_t value = host_text_to_int(input_words[0]);
  if (value < 0 || value > 99) return false;
  age = static_cast<uint8_t>(value);
  return true;
}

void apply_sex_answer(uint8_t& flags) {
  flags &= static_cast<uint8_t>(~(FLAG_MALE | FLAG_FEMALE));
  if (answer_is("m"))
    flags |= FLAG_MALE;
  else if (answer_is("f"))
    flags |= FLAG_FEMALE;
}

bool read_expiry_answer(uint16_t& date) {
  if (input_word_count == 0) return false;
  const uint16_t parsed = host_parse_date(input_words[0]);
  if (parsed == 0 || parsed == host_no_date) return false;
  // A day gone by cannot be meant: the midnight purge would delete the
  // notice that very night. The prompt's limit of 8 turns 12/31/2026 into
  // 12/31/20, for one.
  if (parsed < host_today()) return false;
  date = parsed;
  return true;
}

void copy_into_field(char* field, size_t size, const char* text) {
  host_copy_bounded(field, text, size);
}

void set_listing_for_repeat(notice_record* notice) {
  if (notice->notice_flags & FLAG_REPEAT)
    set_key_field(notice->primary_key, repeat_key(notice->expiry_date));
  else
    set_key_field(notice->primary_key, notice_key(listed_moment(notice).date, listed_moment(notice).time));
}

}  // namespace korvane
