// The mail section of host.h: starting and addressing the mail record a
// module composes in the served channel's work area. Numbers come from the
// account store's "mail" counter, so they stay unique across starts.
#include <spdlog/spdlog.h>

#include <exception>
#include <stdexcept>

#include "host/host.h"
#include "server/host_api/host_api.h"
#include "server/mail/mail.h"

namespace {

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
  }
  korvane::begin_mail_record(*record, number);
}

extern "C" void host_mail_address(const account_record* recipient) {
  host_mail_record* record = composed_record();
  if (!record || !recipient) return;
  korvane::address_mail_record(*record, *recipient);
}
