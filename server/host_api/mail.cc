// The mail section of host.h: starting and addressing the mail record a
// module composes in the served channel's work area. Numbers come from the
// account store's "mail" counter, so they stay unique across starts.
#include <spdlog/spdlog.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>

#include "host/host.h"
#include "server/host_api/host_api.h"
#include "server/mail/mail.h"

namespace {

// The fields by which a filed message is known again, beside its recipient
// (key 0 of the mail file): the sender and topic (adjacent), date and time.
// A mail record's number differs from copy to copy; these do not.
constexpr korvane::byte_range mail_identity[] = {
    {offsetof(host_mail_record, sender_name),
     offsetof(host_mail_record, zero_byte) - offsetof(host_mail_record, sender_name)},
    {offsetof(host_mail_record, mail_date), sizeof(uint16_t) * 2},
};

host_mail_record* composed_record() {
  return work_area ? reinterpret_cast<host_mail_record*>(work_area + host_mail_record_offset) : nullptr;
}

}  // namespace

extern "C" void host_mail_begin() {
  host_mail_record* record = composed_record();
  if (!record) return;
  uint32_t number = 0;
  try {
    korvane::account_store* accounts = korvane::attached_runtime().accounts();
    if (!accounts) throw std::runtime_error("the board has no accounts open");
    number = accounts->next_counter("mail");
  } catch (const std::exception& e) {
    spdlog::error("mail: cannot number a new message: {}", e.what());
    korvane::attached_runtime().count_storage_failure();
  }
  korvane::begin_mail_record(*record, number);
}

extern "C" void host_mail_address(const account_record* recipient) {
  host_mail_record* record = composed_record();
  if (!record || !recipient) return;
  korvane::address_mail_record(*record, *recipient);
}

extern "C" int host_mail_filed() {
  host_mail_record* record = composed_record();
  host_data_file* mail = korvane::attached_runtime().mail_file();
  if (!record || !mail || !mail->file) {
    spdlog::error("mail: no mail file to look in");
    return -1;
  }
  // The record's own bytes: fixed part and text, as far as the mail file
  // would store them.
  std::string_view bytes(reinterpret_cast<const char*>(record), host_mail_fixed_length + 1);
  std::optional<bool> held = mail->file->holds_alike(0, bytes, mail_identity);
  if (!held) return -1;
  return *held ? 1 : 0;
}
