// The host's mail service: mail records in email.dat (a keyed file of the
// host's layout) and attachment references under email/. Modules compose a
// record at offset 425 of the work area; host_mail_begin numbers it,
// host_mail_address names its recipient, and inserting it into
// mail_data_file files it.
//
// Mail record.
//   OFFSET  SIZE  FIELD
//        0     4  mail_number   set by host_mail_begin, persistent across starts
//        4    30  recipient     user id, set by host_mail_address (key 0)
//       34    60  sender        text
//       94    51  mail_topic    text
//      145     1  (zero)
//      146    11  number_key    mail_number as ten digits (key 1)
//      157    45  (host)
//      202     2  mail_date     packed date
//      204     2  mail_time     packed time
//      206     2  (zero)
//      208     2  mail_flags    0xE0: an attachment reference exists
//      210     5  (host)
//      215     -  mail_text     NUL-terminated
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

constexpr unsigned mail_record_offset = 425;  // in the work area
constexpr unsigned mail_text_offset = 215;    // in the record
constexpr uint16_t mail_attachment_flag = 0xE0;

struct mail_message {
  uint32_t number = 0;
  std::string recipient, sender, topic, text;
  uint16_t date = 0, time = 0, flags = 0;
  std::string attachment;  // name from the reference file, when there is one
};

// Opens DATA/email.dat (created from email.keys) as mail_data_file.
// Throws data_file_error.
void open_mail_file(unsigned text_room);
void close_mail_file();

// The mail addressed to user_id, oldest first.
std::vector<mail_message> mailbox_of(std::string_view user_id);
// Deletes mail number of user_id (and its reference file). False when the
// user has no such mail.
bool delete_mail(std::string_view user_id, uint32_t number);

}  // namespace korvane
