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

bool starts_after(const notice_record* notice, uint16_t date, uint16_t time) {
  if (!(notice->notice_flags & FLAG_START)) return false;
  // With the date in the high 16 bits, one comparison orders by date, then time. A start equal to
  // the given moment is not after it.
  const uint32_t start = static_cast<uint32_t>(notice->start_date) << 16 | notice->start_time;
  return start > (static_cast<uint32_t>(date) << 16 | time);
}

seen_listing listed_moment(const notice_record* notice) {
  if (notice->notice_flags & FLAG_START) return {notice->start_date, notice->start_time};
  return {notice->posted_date, notice->posted_time};
}

void set_key_field(char* field, const char* key_text) {
  host_copy_bounded(field, key_text, 30);
}

// Unpacks hour, minute and two-second count, carries by hand and packs again. From 23:59:58 (23,
// 59, 29) the carries give hour 24, packed as 49152, above every time of that day.
uint16_t next_tick(uint16_t time) {
  unsigned hour = time >> 11, minute = (time >> 5) & 0x3F, half_second = time & 0x1F;
  if (++half_second > 29) {
    half_second = 0;
    if (++minute > 59) {
      minute = 0;
      ++hour;
    }
  }
  // Hour 32 would need a sixth bit and wrap the 16-bit result to a low value, so a caller looking
  // for a later time can get the same one back.
  if (hour > 31) return time;
  return static_cast<uint16_t>(hour << 11 | minute << 5 | half_second);
}

int compare_keys(const char* a, const char* b) {
  for (unsigned i = 0; i < 30; ++i) {
    // Plain char may be signed, and bytes from 0x80 up would then sort below the ASCII ones.
    const auto x = static_cast<uint8_t>(a[i]), y = static_cast<uint8_t>(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

namespace {

// A number printed five wide with leading blanks; false when it is none.
bool five_wide(const char* field, unsigned long& value) {
  value = 0;
  bool digits = false;
  for (int i = 0; i < 5; ++i) {
    const char c = field[i];
    // Blanks pass only before the first digit; a later one fails the range test below, and five
    // blanks leave digits false.
    if (c == ' ' && !digits) continue;
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    digits = true;
  }
  return digits;
}

}  // namespace

bool key_fields(const char* key, uint32_t& date, uint32_t& time) {
  if (static_cast<uint8_t>(key[0]) != notice_type || host_text_length(key) != 11) return false;
  unsigned long d = 0, t = 0;
  // A day start key also has the type byte and 11 characters, but its 0x01 bytes fail here. date
  // and time are written only once both fields parse.
  if (!five_wide(key + 1, d) || !five_wide(key + 6, t)) return false;
  date = static_cast<uint32_t>(d);
  time = static_cast<uint32_t>(t);
  return true;
}

bool listing_of(const char* key, seen_listing& listing) {
  uint32_t date = 0, time = 0;
  // The limits keep the casts below from cutting a number short: 99999 would turn into 34463, a
  // plausible time.
  if (!key_fields(key, date, time) || date > 0xFFFF || time > 0xFFFF) return false;
  listing = {static_cast<uint16_t>(date), static_cast<uint16_t>(time)};
  return true;
}

}  // namespace korvane
