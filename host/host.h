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

// Notices the modules delivered, for the board's /metrics: a module adds one
// to a field as each notice reaches a caller (shown and not dropped, or
// filed as mail). Both sides reach a field only through std::atomic_ref
// (relaxed), as the host reads them when asked, on a thread of its own.
struct host_delivery_record {
  alignas(8) uint64_t news;    // "System News" notices shown at logon
  alignas(8) uint64_t mail;    // "E-mail" notices filed at logon
  alignas(8) uint64_t logoff;  // "Logoff Message" notices shown at logoff
};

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
// Before it calls a module's routine or an editor callback, the host serves
// one channel: these point at that channel's records. At start-up, midnight
// and shutdown no user is served; they then point at a system channel of the
// host's (current_channel -1, no keys held, output shown nowhere).
//   RECORD            WHAT IT HOLDS
//   current_user      the served user (user_state, user_substate, user_flags)
//   current_account   the served user's account, as it was at logon
//   current_channel   the served channel's number, for host_flush_output and
//                     host_set_input_limit; -1 for the system channel
//   work_area         the served channel's own work area, kept between calls:
//                     at least the largest size any module declared, and room
//                     for a mail record at host_mail_record_offset with a text
//                     of host_text_room characters
//   scratch_area      shared by all channels, as large as a work area; holds
//                     nothing from one call to the next
//   input_word_count  the words of the served channel's line as last split
//   input_words       (by the host before the input routine, or by
//                     host_reparse_input, host_rejoin_input); at most 256, each
//                     NUL-terminated; the entries from the count on are ""
//   host_text_room    the room the host's editor gives a text; fixed at start
//   attachment_buffer 64 bytes, shared; holds nothing from one call to the next
//   host_statistics   the board's counters; modules add to mail_filed
//   host_deliveries   the notices delivered, by kind (host_delivery_record)
//   mail_data_file    the host's mail file, email.dat: select it and insert a
//                     mail record to file it (see host_mail_record)
extern user_record* current_user;
extern account_record* current_account;
extern int current_channel;
extern unsigned char* work_area;
extern unsigned char* scratch_area;
extern int16_t input_word_count;
extern char* input_words[];
extern uint16_t host_text_room;
extern char attachment_buffer[];
extern host_statistics_record host_statistics;
extern host_delivery_record host_deliveries;
extern host_data_file* mail_data_file;

// ---- modules --------------------------------------------------------------
// What a module calls about itself while its _INIT_ runs, and the host
// routines it names or calls without relying on what they do.
//   host_register_module(descriptor)  keeps the descriptor's address for as
//       long as the module is loaded; the result is the module's number (1,
//       2, ... in load order), the user_state of a user inside the module.
//   host_module_title(file)  the text after "title:" in the description file
//       (a name inside the data directory), blanks around it dropped; "" when
//       the file has none. A file that cannot be read stops the module's
//       start, reported after its _INIT_. The text is kept in the ring of
//       results (see host_format_values).
//   host_declare_area_size(bytes)  every work area gets at least the largest
//       size any module declared (see work_area).
//   host_default_slot3, host_op_113  do nothing.
//   host_op_137  clears bit 0x800 of current_user->user_flags.
int16_t host_register_module(module_descriptor* descriptor);
const char* host_module_title(const char* description_file);
void host_default_slot3();
void host_declare_area_size(unsigned bytes);
void host_op_113();
void host_op_137();

// ---- message files and options --------------------------------------------
// One message file is selected for all modules; messages and options come
// from it. There is no stack: each routine selects its own file at entry.
//   host_open_message_file(name)  the compiled file name inside the data
//       directory; its source (the same name ending in .msg) is compiled
//       first when it is newer, and checked against the module being
//       initialised (see module_messages). The file opened becomes the
//       selected one. Null when it cannot be opened or has errors; that stops
//       the module's start, reported after its _INIT_.
//   host_select_message_file(file)  makes file (or null: none) selected.
//   host_close_message_file(file)  frees it; when it was selected, none is.
//       Null, or a file not open, is ignored.
//   host_option_yes_no(n)  nonzero when option n of the selected file is a
//       yes/no option set to yes; 0 when it is no, missing, of another kind,
//       or no file is selected.
//   host_has_option_key(n)  nonzero when option n is a key option and the
//       served user holds that key.
//   host_has_key(name)  nonzero when the served user holds the key, its name
//       compared without case (ASCII letters only); 0 for the system channel.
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
// a warning. A message marked added_later came after the module's first
// message files were written: a file without it still starts the board, the
// text of the module's shipped message file standing in, with a warning. The
// table lives as long as the module is loaded.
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
  // Nonzero: a message file may lack it (see above). It sits in what was
  // padding, so a table built before it reads as 0 there.
  uint8_t added_later;
  module_message_value values[module_message_most_values];
  // How many of the last values a message file may leave without a
  // directive (a value added after boards wrote their files): such a file
  // shows the message without them. 0: every value has its directive.
  uint8_t optional_values;
};
static_assert(offsetof(module_message_use, added_later) == 17);
static_assert(offsetof(module_message_use, values) == 24);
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

// ---- the audience a module's records name ----------------------------------
// Beside _INIT__NAME a module may export _AUDIENCE__NAME, a
// module_audience_rule, so that the host's tools can count whom a record's
// audience reaches by the module's own rule. in_audience answers nonzero when
// the user served (current_account, and the keys host_has_key answers for)
// belongs to the audience of the record in the work area. It calls no host
// operation but host_has_key, host_same_text and host_text_length and changes
// nothing, so it may be called on a module whose entry never ran. A key or
// class text shorter than shortest_restricting_text restricts nobody.
struct module_audience_rule {
  int (*in_audience)();
  uint8_t shortest_restricting_text;
};

// ---- what the host's tools do to a module's records ------------------------
// Beside _INIT__NAME a module may export _NOTICES__NAME, a
// module_notice_tools, so that the host's tools post, change and count the
// module's records by the module's own rules, with no copy of them. Like the
// audience rule, none of these needs the module's entry to have run: each
// works on the work area of the channel served and on the data file
// selected, and reads host_text_room for the longest text.
//   begin_new()  a new record in the work area, as the module starts one.
//   set_field(field, value, changing)  the field's rule applied to value (a
//       text as typed; "" for an empty answer) on the record in the work
//       area: when changing is nonzero, as the record's change applies it,
//       else as a new record's. Null when taken; else, untouched record,
//       what is wrong, in words for the sysop ("is at most 50 characters").
//   check_new(field)  null when the new record in the work area is whole
//       (no field at odds with another); else what is wrong, with field set
//       to the one at fault.
//   stamp_new()  stamps the new record in the work area (its moment and
//       keys) as storing it now would, against the data file selected.
//   store_new()  stamps the new record in the work area and inserts it;
//       nonzero when stored.
//   store_changed()  updates the record fetched last with the work area's,
//       its listing key made its own first; nonzero when stored.
//   show()  the record in the work area as the user served meets it: the
//       message for the user's terminal and the record's kind. No flush.
//   reached(reader, length, date, time, showings)  nonzero when the reader
//       record (length bytes) counts the record posted at (date, time) as
//       reaching its user; showings is set to how often it was shown or
//       filed to that user.
// field is one of the module_field_ numbers.
enum module_field : int {
  module_field_subject = 1,
  module_field_kind,
  module_field_category,
  module_field_expires,
  module_field_repeat,
  module_field_required_key,
  module_field_excluded_key,
  module_field_class,
  module_field_min_age,
  module_field_max_age,
  module_field_sex,
  module_field_attachment,
  module_field_body,
  module_field_start,
};
struct module_notice_tools {
  void (*begin_new)();
  const char* (*set_field)(int field, const char* value, int changing);
  const char* (*check_new)(int* field);
  void (*stamp_new)();
  int (*store_new)();
  int (*store_changed)();
  void (*show)();
  int (*reached)(const void* reader, size_t length, uint16_t date, uint16_t time, uint32_t* showings);
};

// ---- keyed record files ---------------------------------------------------
// Files of records with two keys, each key the bytes of its field up to the
// first NUL, compared as unsigned bytes, a shorter prefix first; among equal
// keys, insertion order. The record operations act on the selected file,
// and update and delete on the record the served channel (current_channel)
// fetched last in it, whatever other channels fetched since.
//   host_open_data_file(name, longest)  name inside the data directory; the
//       file is made from the key definitions beside it (the same name ending
//       in .keys) when it is missing. Records may be at most longest bytes.
//       Null when it cannot be opened; that stops the module's start,
//       reported after its _INIT_.
//   host_select_data_file(file)  pushes file (null: nothing selected) on a
//       stack of selections; past 16 entries the oldest is dropped.
//   host_restore_data_file()  pops the stack, making the file selected before
//       current again, and ends any walk left open in the file it pops (the
//       next fetch of that walk reads the file afresh). An empty stack: nothing.
//   host_close_data_file(file)  closes it; where it is on the stack, the entry
//       stays as "nothing selected", so restores still pair with selects.
//   host_fetch_record(buffer, key, key_number, operation)  finds on key 0 or 1
//       the first record whose key is equal to (host_fetch_equal), greater
//       than (host_fetch_greater) or at least (host_fetch_greater_or_equal)
//       key, read up to its NUL and no further than the key's field, so a key
//       may lie in a fixed field without a NUL, or in buffer itself. Nonzero
//       when found: the record is copied into buffer, which must hold the
//       file's longest record.
//   host_insert_record(record, length), host_update_record(record, length)
//       length at most the file's longest record; durable when they return.
//   Each returns nonzero on success, 0 when refused (nothing selected, a
//   record too long, a record gone, a file that fails). What each leaves as
//   the channel's record fetched last:
//     OPERATION            SUCCEEDED            FAILED
//     host_fetch_record    the record found     none
//     host_insert_record   as it was            as it was
//     host_update_record   the same record      none when that record was
//                                               deleted meanwhile, else as it was
//     host_delete_record   none                 none
enum { host_fetch_equal = 5, host_fetch_greater = 8, host_fetch_greater_or_equal = 9 };
host_data_file* host_open_data_file(const char* name, unsigned longest_record);
void host_select_data_file(host_data_file* file);
void host_restore_data_file();
void host_close_data_file(host_data_file* file);
int host_fetch_record(void* buffer, const char* key, int key_number, int operation);
int host_insert_record(const void* record, unsigned length);
int host_update_record(const void* record, unsigned length);
int host_delete_record();

// ---- output ---------------------------------------------------------------
// Output is added to the served channel's and sent when flushed; for a user
// whose terminal takes no ANSI, escape sequences are dropped as it is sent.
// For the system channel it is shown nowhere.
//   host_emit_message_values(number, values, count)  message number of the
//       selected message file, formatted as host_format_values does. A
//       message the file does not have shows nothing (the host logs it once).
//   host_emit_text(text)  text, unchanged.
//   host_flush_output(channel)  sends what channel's output holds; a number
//       no open channel has: nothing.
//   host_output_dropped(channel)  nonzero while what channel is given to show
//       goes nowhere: its connection is gone or being cut off (it would not
//       take what it was sent), or its user stopped the output at a More
//       prompt, or more was given than the host holds for the user to page
//       through; the channel's next prompt ends that. Also nonzero for the
//       system channel and for a number no open channel has. A routine that
//       walks records to show them checks it at each step and ends the walk
//       (what it must still do for each record, such as filing mail, it goes
//       on with); its prompt after the walk is shown as usual.
void host_emit_message_values(int number, const host_value* values, size_t count);
void host_emit_text(const char* text);
void host_flush_output(int channel);
int host_output_dropped(int channel);

// ---- input ----------------------------------------------------------------
// The host loads each typed line of the served channel, cut to its input
// limit, and splits it into input_words before calling the input routine,
// which may then take command characters one by one and split the rest:
//   OPERATION                  EFFECT
//   host_begin_command_scan    starts a pass: no character taken in it yet
//   host_next_command_char     skips blanks and takes the next character,
//                              letters in upper case; 0 when none is left
//   host_reparse_input         splits the rest of the line (after what was
//                              taken) into input_words; the line is used up
//   host_rejoin_input          makes the part last split one word, without
//                              its outer blanks (count 0 when that is empty)
//   host_command_scan_done     nonzero when this pass took no character or
//                              only blanks remain; 0 while input remains
// host_set_input_limit(channel, limit)  every later line of channel holds at
// most limit characters (clamped to 1 to 255), until it is set again; the
// host's own prompts and its editor set limits of their own, and the editor
// puts the module's back when it ends. A number no open channel has: nothing.
void host_begin_command_scan();
int host_next_command_char();
void host_reparse_input();
void host_rejoin_input();
int host_command_scan_done();
void host_set_input_limit(int channel, int limit);

// ---- the text editor ------------------------------------------------------
// host_start_editor(size, buffer, topic_size, topic, done, flags) hands the
// served channel to the host's line editor and returns at once. buffer has
// room for size - 1 bytes and a NUL; host_editor_new_text starts it
// empty, host_editor_existing_text shows the text it holds and adds to it.
// host_editor_kept_text, added to either, says that done does not store the
// text (it is kept with other changes stored later): the editor then says
// nothing of its own when the user saves, and done tells what becomes of it.
// topic (read up to topic_size characters, or null) heads the editor. While
// the user edits, user_state is the editor's (no module's number) and the
// input limit the editor's. When the user saves, done(0) is called, when the
// user abandons, done(1) with buffer as it was before the edit; either way
// with that channel served, the module's input limit back, and the user
// leaves the module unless done sets user_state back to its number. A user
// who logs off while editing loses the text (buffer as it was before) and
// done is not called.
enum { host_editor_existing_text = 0, host_editor_new_text = 8, host_editor_kept_text = 0x10 };
void host_start_editor(unsigned size, char* buffer, unsigned topic_size, char* topic,
                       host_editor_callback done, unsigned flags);

// ---- texts, dates, times --------------------------------------------------
// The texts host_format_values, host_format_date, host_format_time and
// host_module_title give are kept in one ring of sixteen: each stays valid
// until sixteen more have been made, so a module may hold a few at once (a
// date text, a time text and a key built from them) without copying.
//   host_format_values(format, values, count)  format with its directives
//       %s, %d, %u, %c (a '-' flag, a width, and l before d or u allowed) and
//       %% filled from values in order. A value of another kind than its
//       directive is converted (a number at %s shows its digits, a text at %d
//       the text, a number at %c that character), a directive left without a
//       value shows nothing, no value past count is read, and a malformed
//       directive is copied as it stands.
//   host_same_text(a, b)  nonzero when a and b are equal with ASCII letters
//       compared without case; null is "".
//   host_today(), host_now()  the host clock's date and time, packed.
//   host_format_date(date)  "MM/DD/YY"; host_format_time(time) "HH:MM:SS".
//   host_parse_date(text)  MM/DD/YY or M/D/YY (80-99 are 1980-1999, 00-79
//       2000-2079), MM/DD/YYYY or YYYY-MM-DD, the calendar checked; the packed
//       date, or host_no_date for any other text (null included).
const char* host_format_values(const char* format, const host_value* values, size_t count);
int host_same_text(const char* a, const char* b);
uint16_t host_today();
uint16_t host_now();
const char* host_format_date(uint16_t date);
const char* host_format_time(uint16_t time);
uint16_t host_parse_date(const char* text);

// ---- mail -----------------------------------------------------------------
// A module composes a mail record (host_mail_record) at
// host_mail_record_offset of the served channel's work area:
//   host_mail_begin()  numbers it: sets mail_number, the next of a counter
//       kept across starts (0 when the counter cannot be read, and the host
//       logs why), and number_key. Every other byte stays as it was.
//   host_mail_address(recipient)  writes recipient's user_id (at most 29
//       characters) into recipient, the rest of the field cleared.
//   host_mail_filed()  1 when the mail file holds a message to the composed
//       record's recipient with the same sender_name, mail_topic, mail_date
//       and mail_time (the bytes of those fields), 0 when it holds none, -1
//       when the mail file cannot be read (the host logs why). Reads the
//       recipient's whole mailbox.
// Inserting the record into mail_data_file files it.
void host_mail_begin();
void host_mail_address(const account_record* recipient);
int host_mail_filed();

// ---- runtime routines -----------------------------------------------------
//   ROUTINE                          CONTRACT
//   host_copy_text(to, from)         copies from and its NUL; the two may
//                                    overlap; a null from gives ""
//   host_copy_bounded(to, from, n)   at most n - 1 characters and a NUL;
//                                    n 0 writes nothing; null from gives ""
//   host_text_length(text)           the characters before the NUL; null is 0
//   host_text_to_int(text)           an optional sign and the digits right
//                                    after it (no blank skipped); 0 without
//                                    digits; past the range it saturates at
//                                    -32768 and 32767
//   host_fill(to, count, value)      count bytes of value
//   host_copy_bytes(from, to, count) FROM FIRST, unlike memcpy: count bytes
//                                    from "from" to "to", which may overlap
//   host_open_file(name, mode)       name inside the data directory, '\' a
//                                    folder separator, folders made for w
//                                    and a; mode r, w or a with at most one
//                                    each of t (means nothing), b and +;
//                                    null when refused or the open fails
//   host_write_file(buffer, size, count, file)  as fwrite; 0 for null
//   host_close_file(file)            closes and frees file; EOF for null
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
