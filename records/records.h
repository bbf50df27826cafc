// Records of korvane.dat and the key texts built over them. Every record is a
// fixed part of 251 bytes followed at offset 251 by a NUL-terminated text, and
// is stored with length 252 + the length of that text. Key 0 is bytes 0-29,
// key 1 bytes 30-59, both NUL-terminated texts in unsigned byte order; the
// first byte of key 0 is the record's type (1 reader, 4 header, 5 notice), so
// in key-0 order readers come first, then headers, then notices.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane {

#pragma pack(push, 1)

// Notice record (type 0x05).
//   OFFSET  SIZE  FIELD
//        0    30  primary_key      listing key, see the listing key forms below
//       30    30  posted_key       "\x05%5u%5u" of posted_date, posted_time
//       60     2  posted_date      packed date the notice was stored
//       62     2  posted_time      packed time the notice was stored
//       64    51  subject          at most 50 characters
//      115    16  required_key     at most 15 characters; fewer than 3: no restriction
//      131    16  class_name       at most 15 characters; fewer than 3: no restriction
//      147     1  min_age          0 to 99
//      148     1  max_age          0 to 99
//      149     1  notice_flags     FLAG_* bits
//      150     2  expiry_date      packed date; purged once today is later
//      152    16  excluded_key     at most 15 characters; fewer than 3: no restriction
//      168     1  category         one character, '0' by default
//      169    78  attachment_name  at most 39 characters (E-mail notices)
//      247     2  start_date       with FLAG_START: the packed date it starts on
//      249     2  start_time       with FLAG_START: the packed time it starts at
//      251     -  body             NUL-terminated, at most max_body_length characters
// The start lies in the last bytes of the room an attachment name of at most
// 39 characters leaves unused; without FLAG_START they mean nothing, so a
// record stored before starts were kept reads as it always did.
//
// Listing key forms of primary_key:
//   1. ordinary:                    "\x05%5u%5u" posted_date, posted_time
//   2. repeating as written:        "\x05%5u%5u" expiry_date + 1 (16-bit), posted_time
//   3. switched to repeating:       "\x05%5u99999" expiry_date
//   4. switched back to ordinary:   form 1
// An ordinary notice with FLAG_START lists in forms 1 and 4 by its start in
// place of its posting: from then on it is met as if posted then.
struct notice_record {
  char primary_key[30];
  char posted_key[30];
  uint16_t posted_date;
  uint16_t posted_time;
  char subject[51];
  char required_key[16];
  char class_name[16];
  uint8_t min_age;
  uint8_t max_age;
  uint8_t notice_flags;
  uint16_t expiry_date;
  char excluded_key[16];
  char category;
  char attachment_name[78];
  uint16_t start_date;
  uint16_t start_time;
  char body[1];  // the text runs on past the fixed part
};
static_assert(offsetof(notice_record, primary_key) == 0);
static_assert(offsetof(notice_record, posted_key) == 30);
static_assert(offsetof(notice_record, posted_date) == 60);
static_assert(offsetof(notice_record, posted_time) == 62);
static_assert(offsetof(notice_record, subject) == 64);
static_assert(offsetof(notice_record, required_key) == 115);
static_assert(offsetof(notice_record, class_name) == 131);
static_assert(offsetof(notice_record, min_age) == 147);
static_assert(offsetof(notice_record, max_age) == 148);
static_assert(offsetof(notice_record, notice_flags) == 149);
static_assert(offsetof(notice_record, expiry_date) == 150);
static_assert(offsetof(notice_record, excluded_key) == 152);
static_assert(offsetof(notice_record, category) == 168);
static_assert(offsetof(notice_record, attachment_name) == 169);
static_assert(offsetof(notice_record, start_date) == 247);
static_assert(offsetof(notice_record, start_time) == 249);
static_assert(offsetof(notice_record, body) == 251);

// Reader record (type 0x01), one per user.
//   OFFSET  SIZE  FIELD
//        0    30  reader_key            "\x01%s" of the user_id
//       30     2  last_logon_time       packed time of the latest logon
//       32     2  last_logoff_time      packed time of the latest logoff
//       34     2  previous_logon_time   the last_logon_time the latest logon replaced
//       36    24  zero
//       60     4  logon_seen            newest listing of an ordinary notice a logon walk met
//       64     4  logoff_seen           newest listing of an ordinary notice a logoff walk met
//       68   183  zero
//      251     -  reach marks           NUL-terminated: the notices that reached the
//                                       user, 12 hex digits each (delivery/reach_count.cc);
//                                       empty in a record written before counts were
//                                       kept, so its stored length is 252 + the marks
// The time words lie inside the key-1 field: its key-1 value is their bytes up
// to the first zero byte. The two seen listings lie past both keys, so they
// change no key; each is the date and time of a listing key, and zero in a
// record written before they were kept means none (no date is 0).
struct seen_listing {
  uint16_t date;
  uint16_t time;
};
struct reader_record {
  char reader_key[30];
  uint16_t last_logon_time;
  uint16_t last_logoff_time;
  uint16_t previous_logon_time;
  uint8_t zero[24];
  seen_listing logon_seen;
  seen_listing logoff_seen;
  uint8_t zero_after[183];
  char text[1];
};
static_assert(offsetof(reader_record, last_logon_time) == 30);
static_assert(offsetof(reader_record, last_logoff_time) == 32);
static_assert(offsetof(reader_record, previous_logon_time) == 34);
static_assert(offsetof(reader_record, logon_seen) == 60);
static_assert(offsetof(reader_record, logoff_seen) == 64);
static_assert(offsetof(reader_record, text) == 251);
static_assert(sizeof(reader_record) == 252);

// Category header record (type 0x04), one per category.
//   OFFSET  SIZE  FIELD
//        0    30  header_key   "\x04%5s\x01\x01\x01\x01\x01" of the category character
//       30   221  zero         (composed on a cleared record area)
//      251     -  text         NUL-terminated header text
struct header_record {
  char header_key[30];
  uint8_t zero[221];
  char text[1];
};
static_assert(offsetof(header_record, text) == 251);

#pragma pack(pop)

// notice_flags bits.
constexpr uint8_t FLAG_MALE = 0x01;
constexpr uint8_t FLAG_FEMALE = 0x02;
constexpr uint8_t FLAG_EMAIL = 0x08;
constexpr uint8_t FLAG_LOGOFF = 0x10;
constexpr uint8_t FLAG_REPEAT = 0x20;
// The notice reaches no one before start_date and start_time (see above).
constexpr uint8_t FLAG_START = 0x40;

constexpr uint8_t reader_type = 0x01;
constexpr uint8_t header_type = 0x04;
constexpr uint8_t notice_type = 0x05;

// The fixed part before every record's text.
constexpr unsigned fixed_part_length = 251;
constexpr unsigned text_offset = 251;

// Key formats, printed with host_format.
constexpr const char* notice_key_format = "\x05%5u%5u";           // date, time
constexpr const char* repeat_key_format = "\x05%5u" "99999";      // expiry date
constexpr const char* day_start_key_format = "\x05%5u\x01\x01\x01\x01\x01";  // date
constexpr const char* reader_key_format = "\x01%s";               // user_id
constexpr const char* header_key_format = "\x04%5s\x01\x01\x01\x01\x01";  // category text
// Sorts below every notice's primary_key: the start of the purge walk.
constexpr const char* first_notice_key = "\x05\x01\x01\x01\x01\x01\x01\x01\x01\x01";
// A notice's posted_key is 0x05 followed by blanks and digits, all below ':'.
// So every notice posted on a date has a posted_key below its day end key,
// and every notice at all one below past_notices_key.
constexpr const char* day_end_key_format = "\x05%5u:";  // date
constexpr const char* past_notices_key = "\x05:";

// The record area of the work area, seen as each kind of record.
inline notice_record* work_notice(unsigned char* area) {
  return reinterpret_cast<notice_record*>(area);
}

// Stored length of a record whose text lies at offset 251 of record.
unsigned stored_length(const void* record);

// Key builders. Each returns a host_format result (rotating buffer).
const char* notice_key(uint16_t date, uint16_t time);
const char* repeat_key(uint16_t expiry_date);
const char* day_start_key(uint16_t date);
const char* day_end_key(uint16_t date);
const char* reader_key(const char* user_id);
const char* header_key(char category);

// True when notice has a start later than (date, time): it reaches no one yet.
bool starts_after(const notice_record* notice, uint16_t date, uint16_t time);
// The moment an ordinary notice lists by and is shown with: its start when
// it has one, else its posting.
seen_listing listed_moment(const notice_record* notice);

// Copies a key text into a 30-byte key field, always NUL-terminated.
void set_key_field(char* field, const char* key_text);

// The packed time one clock tick (two seconds) later; time itself when it
// has no later value. Past the day's last tick the hour field simply grows:
// a key made with it still sorts after the day's others.
uint16_t next_tick(uint16_t time);

// Room for a notice key text of the forms above and its NUL.
constexpr unsigned notice_key_size = 12;

// Compares two key texts as the file orders keys (unsigned bytes, up to the
// NUL, a shorter prefix first): below 0, 0 or above 0.
int compare_keys(const char* a, const char* b);

// The two number fields of a notice key text "\x05%5u%5u" (the time field
// of the switched form runs to 99999); false for any other text.
bool key_fields(const char* key, uint32_t& date, uint32_t& time);
// The same as a listing of a real date and time: false too for a time field
// above 65535 (the switched form).
bool listing_of(const char* key, seen_listing& listing);
// The switched form's time fields: 99999 is the first, and one counted down
// from it stays above every real time down to the last.
constexpr uint32_t first_switched_time = 99999;
constexpr uint32_t last_switched_time = 65536;

}  // namespace korvane
