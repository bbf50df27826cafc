// The host's mail: mail records (host_mail_record in host/host.h, the layout
// both the host and the modules use) kept in the data file email.dat, and
// attachment reference files under email/. This folder reads and starts
// records; which file holds them is the runtime's, and the numbering counter
// is the account store's.
#pragma once

#include <cstdint>
#include <filesystem>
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

// The message a stored mail record holds; for one with host_mail_attachment
// set, the attachment's name from its reference file in email_dir (empty
// when the file is missing). A short record gives empty fields.
mail_message read_mail(std::string_view record, const std::filesystem::path& email_dir);

// The reference file of message number in email_dir: NUMBER.att.
std::filesystem::path reference_file(const std::filesystem::path& email_dir, uint32_t number);

// Starts a mail record: sets mail_number and number_key (the number as ten
// digits), leaving every other byte as it is.
void begin_mail_record(host_mail_record& record, uint32_t number);
// Addresses the record to recipient's user id (at most 29 characters, the
// rest of the field cleared).
void address_mail_record(host_mail_record& record, const account_record& recipient);

}  // namespace korvane
