// Mail filing: turns the "E-mail" notice in the work area into a message in
// the host's mail file, addressed to the user logging on. The mail record is
// composed inside the work area itself (from offset 425), so the notice is
// first saved to the scratch area and read from there; before returning, its
// primary_key goes back to offset 0 so the caller's walk can go on.
#include <cstddef>
#include <cstdint>

#include "delivery/delivery.h"
#include "host/host.h"
#include "module/module.h"
#include "records/records.h"

namespace korvane {

namespace {

#pragma pack(push, 1)

// Mail record, as exchanged with the host's mail service. The module sets only
// the fields named here, on an area it cleared; host_mail_begin and
// host_mail_address fill the host's bytes (the recipient among them).
//   OFFSET  SIZE  FIELD
//        0     4  mail_number   set by host_mail_begin
//        4    30  (host)        the recipient, set by host_mail_address
//       34    60  sender_name   "Bulk Mail"
//       94    51  mail_topic    the notice's subject
//      145     1  zero          written after host_mail_begin
//      146    56  (host)
//      202     2  posted_date   when the notice was stored, not when filed
//      204     2  posted_time
//      206     2  zero
//      208     2  mail_flags    0, or 0xE0 when an attachment reference exists
//      210     5  (host)
//      215     -  mail_text     the notice's body, NUL-terminated
// Stored length: 216 + length of mail_text.
struct mail_record {
  uint32_t mail_number;
  uint8_t host_reserved0[30];
  char sender_name[60];
  char mail_topic[51];
  uint8_t zero0;
  uint8_t host_reserved1[56];
  uint16_t posted_date;
  uint16_t posted_time;
  uint16_t zero1;
  uint16_t mail_flags;
  uint8_t host_reserved2[5];
  char mail_text[1];
};
static_assert(offsetof(mail_record, sender_name) == 34);
static_assert(offsetof(mail_record, mail_topic) == 94);
static_assert(offsetof(mail_record, zero0) == 145);
static_assert(offsetof(mail_record, posted_date) == 202);
static_assert(offsetof(mail_record, posted_time) == 204);
static_assert(offsetof(mail_record, zero1) == 206);
static_assert(offsetof(mail_record, mail_flags) == 208);
static_assert(offsetof(mail_record, mail_text) == 215);

#pragma pack(pop)

constexpr unsigned mail_record_offset = 425;
constexpr uint16_t attachment_flags = 0xE0;
constexpr size_t reference_length = 63;  // bytes of an attachment reference file

// An attachment name of 3 characters or fewer means "no attachment".
bool names_attachment(const notice_record* notice) {
  return host_text_length(notice->attachment_name) > 3;
}

// Writes the reference file "email\<mail_number>.att": the attachment name
// followed by NULs, 63 bytes in all. A file that will not open is skipped;
// the mail is filed all the same.
void write_attachment_reference(uint32_t mail_number, const notice_record* notice) {
  host_file* file = host_open_file(host_format("email\\%ld.att", static_cast<long>(mail_number)), "wt");
  if (!file) return;
  host_fill(attachment_buffer, reference_length + 1, 0);
  host_copy_bounded(attachment_buffer, notice->attachment_name, reference_length + 1);
  host_write_file(attachment_buffer, 1, reference_length, file);
  host_close_file(file);
}

}  // namespace

// REQUIRES: the work area holds the E-mail notice; current_account is its
// recipient; data_file is the selected data file. The work area must hold
// 641 + max_body_length bytes (the host gives every work area that room).
// Leaves the notice's primary_key at offset 0 of the work area and data_file
// selected again; true when the mail record was inserted.
bool post_mail_notice() {
  const unsigned record_area = max_body_length + 252u;
  host_copy_bytes(work_area, scratch_area, record_area);
  const notice_record* notice = work_notice(scratch_area);

  // The mail record reaches past the record area, and with a short longest
  // body (below 388) even its fixed part does: clearing only the record area
  // would file whatever an earlier mail on this channel, perhaps another
  // user's, left in the bytes the module does not set. So the whole room of
  // the mail record is cleared.
  host_fill(work_area, mail_record_offset + offsetof(mail_record, mail_text) + max_body_length + 1u, 0);
  host_mail_begin();
  auto* mail = reinterpret_cast<mail_record*>(work_area + mail_record_offset);
  mail->zero0 = 0;
  host_copy_bounded(mail->mail_topic, notice->subject, sizeof mail->mail_topic);
  mail->mail_flags = 0;
  if (names_attachment(notice)) {
    mail->mail_flags = attachment_flags;
    write_attachment_reference(mail->mail_number, notice);
  }
  host_mail_address(current_account);
  host_op_113();
  // Bounded by the longest body: a stored body never exceeds it, and the work
  // area has room for exactly that much after offset 640.
  host_copy_bounded(mail->mail_text, notice->body, max_body_length + 1u);
  host_copy_text(mail->sender_name, "Bulk Mail");
  mail->posted_date = notice->posted_date;
  mail->posted_time = notice->posted_time;
  mail->zero1 = 0;

  host_select_data_file(mail_data_file);
  unsigned length = 216u + static_cast<unsigned>(host_text_length(mail->mail_text));
  bool filed = host_insert_record(mail, length) != 0;
  host_restore_data_file();
  // A refused insert filed nothing; the board's count says so too.
  if (filed) ++host_statistics.mail_filed;

  set_key_field(work_notice(work_area)->primary_key, notice->primary_key);
  return filed;
}

}  // namespace korvane
