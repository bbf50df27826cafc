// Mail filing: turns the "E-mail" notice in the work area into a message in
// the host's mail file, addressed to the user logging on. The mail record
// (host_mail_record in host/host.h) is composed inside the work area itself,
// from host_mail_record_offset, so the notice is first saved to the scratch
// area and read from there; before returning, its primary_key goes back to
// offset 0 so the caller's walk can go on.
#include <cstddef>
#include <cstdint>

#include "delivery/delivery.h"
#include "host/host.h"
#include "module/module.h"
#include "records/records.h"

namespace korvane {

namespace {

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

// Numbers the composed mail, writes its attachment reference and files it.
// False when it could not be filed: no number could be drawn (0, which the
// host logged), or the mail file refused it.
bool file_mail(host_mail_record* mail, const notice_record* notice) {
  host_mail_begin();
  if (mail->mail_number == 0) return false;
  mail->zero_byte = 0;
  if (names_attachment(notice)) {
    mail->mail_flags = host_mail_attachment;
    write_attachment_reference(mail->mail_number, notice);
  }
  host_op_113();
  host_select_data_file(mail_data_file);
  unsigned length = host_mail_fixed_length + 1u + static_cast<unsigned>(host_text_length(mail->mail_text));
  bool filed = host_insert_record(mail, length) != 0;
  host_restore_data_file();
  // A refused insert filed nothing; the board's count says so too.
  if (filed) ++host_statistics.mail_filed;
  return filed;
}

}  // namespace

// REQUIRES: the work area holds the E-mail notice; current_account is its
// recipient; data_file is the selected data file. The work area must hold
// 641 + max_body_length bytes (the host gives every work area that room).
// Leaves the notice's primary_key at offset 0 of the work area and data_file
// selected again; true when the recipient has the mail now.
bool post_mail_notice() {
  const unsigned record_area = max_body_length + 252u;
  host_copy_bytes(work_area, scratch_area, record_area);
  const notice_record* notice = work_notice(scratch_area);

  // The mail record reaches past the record area, and with a short longest
  // body (below 388) even its fixed part does: clearing only the record area
  // would file whatever an earlier mail on this channel, perhaps another
  // user's, left in the bytes the module does not set. So the whole room of
  // the mail record is cleared.
  host_fill(work_area, host_mail_record_offset + host_mail_fixed_length + max_body_length + 1u, 0);
  auto* mail = reinterpret_cast<host_mail_record*>(work_area + host_mail_record_offset);
  // Everything but the number first: a mail the recipient holds already is
  // known by its sender, topic, date and time, and draws no number.
  host_copy_bounded(mail->mail_topic, notice->subject, sizeof mail->mail_topic);
  mail->mail_flags = 0;
  host_mail_address(current_account);
  // Bounded by the longest body: a stored body never exceeds it, and the work
  // area has room for exactly that much after offset 640.
  host_copy_bounded(mail->mail_text, notice->body, max_body_length + 1u);
  host_copy_text(mail->sender_name, "Bulk Mail");
  // The date and time the notice was stored, not when it is filed.
  // As the notice is shown: from its start, when it has one.
  mail->mail_date = listed_moment(notice).date;
  mail->mail_time = listed_moment(notice).time;
  mail->zero_word = 0;

  // A notice that does not repeat is filed once: a logon cut short after
  // filing it (the board killed before the reader record was stored) is
  // walked again, and finds it filed.
  // A mailbox that cannot be read files nothing: the mail waits for the
  // next logon rather than be filed twice.
  bool filed;
  if (notice->notice_flags & FLAG_REPEAT) {
    filed = file_mail(mail, notice);
  } else {
    const int held = host_mail_filed();
    filed = held > 0 || (held == 0 && file_mail(mail, notice));
  }

  set_key_field(work_notice(work_area)->primary_key, notice->primary_key);
  return filed;
}

}  // namespace korvane
