// The host's mail: mail records (host_mail_record in host/host.h, the layout
// both the host and the modules use) kept in the data file email.dat, and
// the attachment references a module writes as "email\N.att". This folder
// reads and starts records; which file holds them and where the references
// are kept is the storage's, and the numbering counter is the account
// store's.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"

namespace korvane {

struct mail_message {
  uint32_t number = 0;
  std::string recipient, sender, topic, text;
  uint16_t date = 0, time = 0, flags = 0;
  std::string attachment;  // name from the reference file, when there is one
};

// The number of a stored mail record (0 when it is too short to have one).
uint32_t mail_number_of(std::string_view record);

// The attachment reference of a mail number, or none.
using reference_lookup = std::function<std::optional<std::string>(uint32_t number)>;

// The message a stored mail record holds; for one with host_mail_attachment
// set, the attachment's name from its reference (its first 63 bytes up to a
// NUL; empty when there is none). A short record gives empty fields.
mail_message read_mail(std::string_view record, const reference_lookup& reference);

// Whether name (a path inside the data directory, '/' between folders) is
// that of a mail's attachment reference, email/N.att, as a module names it;
// sets number when it is.
bool is_reference_name(std::string_view name, uint32_t& number);

// Starts a mail record: sets mail_number and number_key (the number as ten
// digits), leaving every other byte as it is.
void begin_mail_record(host_mail_record& record, uint32_t number);
// Addresses the record to recipient's user id (at most 29 characters, the
// rest of the field cleared).
void address_mail_record(host_mail_record& record, const account_record& recipient);

}  // namespace korvane
