// Removing an account and what is kept for it alone.
#include "server/sysop/user_removal.h"

#include <cstddef>
#include <cstring>

#include "host/host.h"
#include "records/records.h"
#include "server/mail/mail.h"

namespace korvane {

namespace {

// Counts or deletes what the notices file, the mail file, the reference store and the account
// store hold for one account. Both entry points open the two files through open_files and find
// mail by the bare user id, but the reader record by a type byte in front of that id. remove_user
// passes one tally through two mail sweeps, and takes the account out only once the first sweep
// and the reader record are done.
struct board_files {
  std::unique_ptr<keyed_file> notices, mail;
};

board_files open_files(storage_engine& storage, const std::filesystem::path& data_dir, unsigned notice_max_length,
                       unsigned mail_max_length) {
  return {storage.open_keyed_file(data_dir / "korvane.dat", data_dir / "korvane.keys", notice_max_length),
          storage.open_keyed_file(data_dir / "email.dat", data_dir / "email.keys", mail_max_length)};
}

// The reader record's key: the type byte and the id as the account stores it.
std::string reader_key_of(const account& a) { return std::string(1, static_cast<char>(reader_type)) + a.user_id; }

bool has_reference(std::string_view record) {
  uint16_t flags = 0;
  // A record too short for the whole field leaves flags at 0 instead of being read past its end.
  if (record.size() >= offsetof(host_mail_record, mail_flags) + sizeof flags)
    std::memcpy(&flags, record.data() + offsetof(host_mail_record, mail_flags), sizeof flags);
  return flags == host_mail_attachment;
}

size_t count_references(const std::vector<std::string>& mail) {
  size_t n = 0;
  for (const auto& record : mail) n += has_reference(record);
  return n;
}

// Deletes the mail addressed to a and the references of those messages.
void sweep_mail(keyed_file& mail, mail_reference_store& references, const account& a, user_belongings& removed) {
  // Read before the deletion, because the message numbers in these records are needed afterwards
  // to remove the references.
  std::vector<std::string> records = mail.records_with_key(0, a.user_id);
  if (records.empty()) return;
  // A failure throws before this sweep has touched a reference or the tally.
  if (mail.delete_where(0, a.user_id, [](std::string_view) { return false; }) < 0)
    throw data_file_error("email.dat: the mail of " + a.user_id + " could not be deleted");
  for (const auto& record : records) {
    if (has_reference(record)) ++removed.references;
    references.remove(mail_number_of(record));  // one that has none is fine
  }
  removed.mail += records.size();
}

}  // namespace

user_belongings belongings_of(storage_engine& storage, const std::filesystem::path& data_dir, const account& a,
                              unsigned notice_max_length, unsigned mail_max_length) {
  board_files files = open_files(storage, data_dir, notice_max_length, mail_max_length);
  std::vector<std::string> mail = files.mail->records_with_key(0, a.user_id);
  return {mail.size(), count_references(mail), !files.notices->records_with_key(0, reader_key_of(a)).empty()};
}

user_belongings remove_user(storage_engine& storage, account_store& store, const std::filesystem::path& data_dir,
                            const account& a, unsigned notice_max_length, unsigned mail_max_length) {
  board_files files = open_files(storage, data_dir, notice_max_length, mail_max_length);
  auto references = storage.open_mail_references();
  user_belongings removed;
  sweep_mail(*files.mail, *references, a, removed);
  int readers = files.notices->delete_where(0, reader_key_of(a), [](std::string_view) { return false; });
  if (readers < 0) throw data_file_error("korvane.dat: the reader record of " + a.user_id + " could not be deleted");
  // Zero deleted is no error: there was no reader record to remove.
  removed.reader_record = readers > 0;
  store.remove(a.user_id);
  store.next_counter(account_changes_counter);
  // Adds to the same tally: 3 messages found before and 1 filed meanwhile give removed.mail 4.
  sweep_mail(*files.mail, *references, a, removed);
  return removed;
}

}  // namespace korvane
