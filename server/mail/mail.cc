// Mail records read and started; see mail.h.
#include "server/mail/mail.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <charconv>
#include <string>

namespace korvane {
namespace {

// A field that starts past the end is empty, and one cut by the end gives the bytes that are
// there. A field filled to its width without a NUL is taken whole, since find then returns npos.
std::string field_text(std::string_view record, size_t offset, size_t width) {
  if (offset >= record.size()) return {};
  std::string_view field = record.substr(offset, std::min(width, record.size() - offset));
  return std::string(field.substr(0, field.find('\0')));
}

// A number that is not whole in the record reads as 0, not as its first bytes alone. The bytes are
// copied out because nothing promises that record is aligned for T.
template <typename T>
T field_number(std::string_view record, size_t offset) {
  T value{};
  if (offset + sizeof value <= record.size()) std::memcpy(&value, record.data() + offset, sizeof value);
  return value;
}

}  // namespace

uint32_t mail_number_of(std::string_view record) {
  return field_number<uint32_t>(record, offsetof(host_mail_record, mail_number));
}

bool is_reference_name(std::string_view name, uint32_t& number) {
  constexpr std::string_view folder = "email/", suffix = ".att";
  // Longer than both parts together (6 + 4 characters), so at least one character stands between
  // them and the prefix and suffix cannot overlap.
  if (name.size() <= folder.size() + suffix.size() || name.substr(0, folder.size()) != folder ||
      name.substr(name.size() - suffix.size()) != suffix)
    return false;
  std::string_view digits = name.substr(folder.size(), name.size() - folder.size() - suffix.size());
  // from_chars refuses an empty or too large number but accepts "01", which the comparison with
  // the number written out again refuses. number may have been set by then, so it counts only when
  // the result is true.
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // The module prints the number with %ld: no sign, no leading zero.
  return error == std::errc() && end == digits.data() + digits.size() && digits == std::to_string(number);
}

mail_message read_mail(std::string_view record, const reference_lookup& reference) {
  mail_message m;
  m.number = mail_number_of(record);
  m.recipient = field_text(record, offsetof(host_mail_record, recipient), sizeof host_mail_record::recipient);
  m.sender = field_text(record, offsetof(host_mail_record, sender_name), sizeof host_mail_record::sender_name);
  m.topic = field_text(record, offsetof(host_mail_record, mail_topic), sizeof host_mail_record::mail_topic);
  m.date = field_number<uint16_t>(record, offsetof(host_mail_record, mail_date));
  m.time = field_number<uint16_t>(record, offsetof(host_mail_record, mail_time));
  m.flags = field_number<uint16_t>(record, offsetof(host_mail_record, mail_flags));
  // The text has no width of its own: it runs from the end of the fixed part to the first NUL or
  // the end of the record.
  m.text = field_text(record, host_mail_fixed_length, std::string::npos);
  if (m.flags == host_mail_attachment) {
    if (std::optional<std::string> bytes = reference(m.number)) {
      std::string_view name = std::string_view(*bytes).substr(0, 63);
      m.attachment = std::string(name.substr(0, name.find('\0')));
    }
  }
  return m;
}

void begin_mail_record(host_mail_record& record, uint32_t number) {
  record.mail_number = number;
  char digits[sizeof record.number_key + 1];
  // Padded with zeros to ten digits, as many as the largest 32-bit number has: 12 gives
  // 0000000012.
  std::snprintf(digits, sizeof digits, "%010u", number);
  std::memcpy(record.number_key, digits, sizeof record.number_key);
}

void address_mail_record(host_mail_record& record, const account_record& recipient) {
  // Cleared first, so that nothing of a longer earlier id stays behind the new one. The copy stops
  // one byte short of the field, which leaves a closing NUL even when user_id has none.
  std::memset(record.recipient, 0, sizeof record.recipient);
  std::memcpy(record.recipient, recipient.user_id, strnlen(recipient.user_id, sizeof record.recipient - 1));
}

}  // namespace korvane
