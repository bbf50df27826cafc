// The module's whole view of the host: the records the host keeps current for
// the channel being served, and every host operation a module may call.
// A module includes this header and nothing else of the host. The host core
// (server/) defines each of these symbols with C linkage; the module's
// references to them are resolved when the host loads it.
//
// Texts are NUL-terminated byte strings. Dates and times are the host's packed
// 16-bit words (date = (year - 1980) << 9 | month << 5 | day; time = hour << 11
// | minute << 5 | second / 2), which grow with calendar time.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <type_traits>

extern "C" {

#pragma pack(push, 1)

// The channel's user: what the host tracks of the person on a channel.
//   OFFSET  SIZE  FIELD
//        0     6  (host)
//        6     2  user_state     module number of the module the user is in
//        8     2  user_substate  the module's own state for this user
//       10    10  (host)
//       20     4  user_flags     bit 0x400 cleared on module entry; 0x800 see host_op_137
//       24     8  (host)
struct user_record {
  uint8_t host_reserved0[6];
  uint16_t user_state;
  uint16_t user_substate;
  uint8_t host_reserved1[10];
  uint32_t user_flags;
  uint8_t host_reserved2[8];
};
static_assert(offsetof(user_record, user_state) == 6);
static_assert(offsetof(user_record, user_substate) == 8);
static_assert(offsetof(user_record, user_flags) == 20);
static_assert(sizeof(user_record) == 32);

// The channel's account: the stored settings of the user logged on.
//   OFFSET  SIZE  FIELD
//        0    30  user_id         at most 28 characters, NUL-terminated
//       30   178  (host)
//      208     1  terminal_flags  host_terminal_ansi: the terminal takes ANSI
//      209     3  (host)
//      212     1  age
//      213     1  sex             'M' or 'F' as stored
//      214     2  (host)
//      216     2  last_use_date   packed date of the user's previous visit
//      218    38  (host)
//      256    32  account_class   NUL-terminated class name
struct account_record {
  char user_id[30];
  uint8_t host_reserved0[178];
  uint8_t terminal_flags;
  uint8_t host_reserved1[3];
  uint8_t age;
  char sex;
  uint8_t host_reserved2[2];
  uint16_t last_use_date;
  uint8_t host_reserved3[38];
  char account_class[32];
};
static_assert(offsetof(account_record, user_id) == 0);
static_assert(offsetof(account_record, terminal_flags) == 208);
static_assert(offsetof(account_record, age) == 212);
static_assert(offsetof(account_record, sex) == 213);
static_assert(offsetof(account_record, last_use_date) == 216);
static_assert(offsetof(account_record, account_class) == 256);
static_assert(sizeof(account_record) == 288);

// Bit of terminal_flags: the user's terminal shows ANSI escape sequences.
constexpr uint8_t host_terminal_ansi = 0x01;

// Counters the host keeps for the whole board.
//   OFFSET  SIZE  FIELD
//        0   454  (host)
//      454     2  mail_filed  mail records filed by modules
//      456     8  (host)
struct host_statistics_record {
  uint8_t host_reserved0[454];
  uint16_t mail_filed;
  uint8_t host_reserved1[8];
};
static_assert(offsetof(host_statistics_record, mail_filed) == 454);

// Mail record: what a module composes at host_mail_record_offset of the work
// area and files by inserting it into mail_data_file. Both sides use this
// one layout: the module sets the fields marked "module", host_mail_begin
// and host_mail_address those marked "host"; the bytes marked (host) are
// whatever those two leave there.
//   OFFSET  SIZE  FIELD
//        0     4  mail_number   host: the message's number, unique and kept across starts
//        4    30  recipient     host: the user id it is addressed to (the file's key 0)
//       34    60  sender_name   module: who it is from, a text
//       94    51  mail_topic    module: a text
//      145     1  zero_byte     module: 0, written after host_mail_begin
//      146    11  number_key    host: mail_number as ten digits and a NUL (the file's key 1)
//      157    45  (host)
//      202     2  mail_date     module: packed date the mail carries
//      204     2  mail_time     module: packed time the mail carries
//      206     2  zero_word     module: 0
//      208     2  mail_flags    module: 0, or host_mail_attachment when a reference file exists
//      210     5  (host)
//      215     -  mail_text     module: the message, NUL-terminated
// Stored length: host_mail_fixed_length + length of mail_text + 1.
struct host_mail_record {
  uint32_t mail_number;
  char recipient[30];
  char sender_name[60];
  char mail_topic[51];
  uint8_t zero_byte;
  char number_key[11];
  uint8_t host_reserved0[45];
  uint16_t mail_date;
  uint16_t mail_time;
  uint16_t zero_word;
  uint16_t mail_flags;
  uint8_t host_reserved1[5];
  char mail_text[1];
};
static_assert(offsetof(host_mail_record, recipient) == 4);
static_assert(offsetof(host_mail_record, sender_name) == 34);
static_assert(offsetof(host_mail_record, mail_topic) == 94);
static_assert(offsetof(host_mail_record, zero_byte) == 145);
static_assert(offsetof(host_mail_record, number_key) == 146);
static_assert(offsetof(host_mail_record, mail_date) == 202);
static_assert(offsetof(host_mail_record, mail_time) == 204);
static_assert(offsetof(host_mail_record, zero_word) == 206);
static_assert(offsetof(host_mail_record, mail_flags) == 208);
static_assert(offsetof(host_mail_record, mail_text) == 215);

// Where in the work area host_mail_begin starts a mail record.
constexpr unsigned host_mail_record_offset = 425;
// Bytes of a mail record before its text.
constexpr unsigned host_mail_fixed_length = offsetof(host_mail_record, mail_text);
// mail_flags of a message that carries an attachment reference file.
constexpr uint16_t host_mail_attachment = 0xE0;

#pragma pack(pop)

// A module descriptor: a 25-byte description and nine routine slots. The host
// keeps the address it is given for as long as the module is loaded.
//   slot 1 logon, 2 input (1 stays, 0 leaves), 3 status (host_default_slot3),
//   4 unused, 5 logoff, 6 unused, 7 midnight, 8 unused, 9 shutdown.
struct module_descriptor {
  char description[25];
  int16_t (*logon_slot)();
  int16_t (*input_slot)();
  void (*status_slot)();
  void (*slot4)();
  int16_t (*logoff_slot)();
  void (*slot6)();
  void (*midnight_slot)();
  void (*slot8)();
  void (*shutdown_slot)();
};

// The date host_parse_date gives for a text that is no date.
constexpr uint16_t host_no_date = 0xFFFF;

// Opaque host handles.
struct host_message_file;
struct host_data_file;
struct host_file;

// A typed value handed to the formatting operations. Modules build these
// through host_format and host_emit_message below, never by hand.
struct host_value {
  enum kind_type : uint8_t { text, signed_number, unsigned_number, character };
  kind_type kind;
  union {
    const char* text_value;
    int64_t signed_value;
    uint64_t unsigned_value;
    char character_value;
  };
};

using host_editor_callback = int16_t (*)(int16_t status);

// ---- records the host keeps current for the channel being served ----------
extern user_record* current_user;
extern account_record* current_account;
extern int current_channel;
extern unsigned char* work_area;      // the channel's work area (see host_declare_area_size)
extern unsigned char* scratch_area;   // shared by all channels; holds nothing between calls
extern int16_t input_word_count;
extern char* input_words[];           // input_words[0] is "" when the count is 0
extern uint16_t host_text_room;       // room the host's editor gives a text
extern char attachment_buffer[];      // at least 64 bytes, shared
extern host_statistics_record host_statistics;
extern host_data_file* mail_data_file;  // the host's mail file, email.dat

// ---- modules --------------------------------------------------------------
int16_t host_register_module(module_descriptor* descriptor);
const char* host_module_title(const char* description_file);
void host_default_slot3();
void host_declare_area_size(unsigned bytes);

// ---- message files and options --------------------------------------------
host_message_file* host_open_message_file(const char* name);
void host_select_message_file(host_message_file* file);
void host_close_message_file(host_message_file* file);
int host_option_yes_no(int option);
int host_has_option_key(int option);
int host_has_key(const char* key_name);

// ---- the messages and options a module uses --------------------------------
// Beside _INIT__NAME a module may export _MESSAGES__NAME, a module_messages
// naming every message it shows, with the kind of each value it passes, in
// order, and every option it reads. The host checks a message file against it
// whenever it compiles one (at start-up and in korvane-host compile): a
// message or option the module uses that is missing, or whose directives do
// not take the values passed, is an error; an entry the module never uses is
// a warning. The table lives as long as the module is loaded.
enum { module_message_most_values = 16 };
enum module_option_kind : uint8_t { module_option_key = 0, module_option_yes_no = 1 };
struct module_message_value {
  host_value::kind_type kind;
  const char* name;          // what the value is, for the sysop ("subject")
};
struct module_message_use {
  int16_t number;
  const char* shown_for;     // when it is shown, for the sysop ("the user menu")
  uint8_t value_count;
  module_message_value values[module_message_most_values];
};
struct module_option_use {
  int16_t number;
  module_option_kind kind;
  const char* read_for;      // what the module reads it for
};
struct module_messages {
  const module_message_use* messages;
  uint32_t message_count;
  const module_option_use* options;
  uint32_t option_count;
};

// ---- keyed record files ---------------------------------------------------
enum { host_fetch_equal = 5, host_fetch_greater = 8, host_fetch_greater_or_equal = 9 };
host_data_file* host_open_data_file(const char* name, unsigned longest_record);
void host_select_data_file(host_data_file* file);
void host_restore_data_file();
void host_close_data_file(host_data_file* file);
// Nonzero when a record was found; it is copied into buffer and becomes the
// record this channel fetched last in the selected file.
int host_fetch_record(void* buffer, const char* key, int key_number, int operation);
// Each returns nonzero on success. Update and delete act on the record this
// channel fetched last in the selected file.
int host_insert_record(const void* record, unsigned length);
int host_update_record(const void* record, unsigned length);
int host_delete_record();

// ---- output ---------------------------------------------------------------
void host_emit_message_values(int number, const host_value* values, size_t count);
void host_emit_text(const char* text);
void host_flush_output(int channel);

// ---- input ----------------------------------------------------------------
void host_begin_command_scan();
int host_next_command_char();
void host_reparse_input();
void host_rejoin_input();
int host_command_scan_done();
void host_set_input_limit(int channel, int limit);

// ---- the text editor ------------------------------------------------------
enum { host_editor_existing_text = 0, host_editor_new_text = 8 };
void host_start_editor(unsigned size, char* buffer, unsigned topic_size, char* topic,
                       host_editor_callback done, unsigned flags);

// ---- texts, dates, times --------------------------------------------------
// The result lies in a rotating buffer: the last sixteen results stay valid.
const char* host_format_values(const char* format, const host_value* values, size_t count);
int host_same_text(const char* a, const char* b);
uint16_t host_today();
uint16_t host_now();
const char* host_format_date(uint16_t date);   // "MM/DD/YY"
const char* host_format_time(uint16_t time);   // "HH:MM:SS"
uint16_t host_parse_date(const char* text);    // host_no_date for a text that is no date

// Harmless host actions: host_op_113 does nothing; host_op_137 clears bit
// 0x800 of the current user's user_flags.
void host_op_113();
void host_op_137();

// ---- mail -----------------------------------------------------------------
void host_mail_begin();
void host_mail_address(const account_record* recipient);

// ---- runtime --------------------------------------------------------------
void host_copy_text(char* to, const char* from);
void host_copy_bounded(char* to, const char* from, size_t size);
size_t host_text_length(const char* text);
int16_t host_text_to_int(const char* text);
void host_fill(void* to, size_t count, int value);
void host_copy_bytes(const void* from, void* to, size_t count);
host_file* host_open_file(const char* name, const char* mode);
size_t host_write_file(const void* buffer, size_t size, size_t count, host_file* file);
int host_close_file(host_file* file);

}  // extern "C"

// ---- typed front ends of the formatting operations ------------------------
// host_format("\x05%5u%5u", date, time) and host_emit_message(15, a, b, c, d)
// pass every value with its kind, so the host can tell a text from a number
// whatever the message's directives say.

inline host_value host_argument(const char* text) {
  host_value v{};
  v.kind = host_value::text;
  v.text_value = text ? text : "";
  return v;
}
inline host_value host_argument(char c) {
  host_value v{};
  v.kind = host_value::character;
  v.character_value = c;
  return v;
}
template <std::integral T>
  requires(!std::same_as<T, char> && !std::same_as<T, bool>)
inline host_value host_argument(T n) {
  host_value v{};
  if constexpr (std::is_signed_v<T>) {
    v.kind = host_value::signed_number;
    v.signed_value = n;
  } else {
    v.kind = host_value::unsigned_number;
    v.unsigned_value = n;
  }
  return v;
}

template <typename... Args>
inline const char* host_format(const char* format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return host_format_values(format, nullptr, 0);
  } else {
    const host_value values[] = {host_argument(args)...};
    return host_format_values(format, values, sizeof...(Args));
  }
}

template <typename... Args>
inline void host_emit_message(int number, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    host_emit_message_values(number, nullptr, 0);
  } else {
    const host_value values[] = {host_argument(args)...};
    host_emit_message_values(number, values, sizeof...(Args));
  }
}
