// Decoding records field by field, from the packed layouts both the module
// and the host declare.
#include "server/sysop/record_fields.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "host/host.h"
#include "records/records.h"
#include "server/dates/dates.h"
#include "server/sysop/shown_text.h"
#include "server/text/json.h"

namespace korvane {

namespace {

// Members of one JSON object, in the order they are added.
class json_fields {
 public:
  void text(const char* name, const char* field, size_t width) {
    add(name, json_string(field_text(field, width), json_bytes::utf8));
  }
  // Differs from text only in the JSON encoding: each byte becomes one character instead of being
  // read as UTF-8. It too stops at the first NUL, or at width when there is none.
  void key(const char* name, const char* field, size_t width) {
    add(name, json_string(field_text(field, width), json_bytes::one_per_byte));
  }
  void number(const char* name, unsigned long value) { add(name, std::to_string(value)); }
  void date(const char* name, uint16_t packed) {
    civil_time c = unpack(packed, 0);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", c.year, c.month, c.day);
    add(name, json_string(text, json_bytes::utf8));
  }
  void time(const char* name, uint16_t packed) { add(name, json_string(format_time(packed), json_bytes::utf8)); }
  // A date and a time as "YYYY-MM-DD HH:MM:SS", or "" for the zero date (none).
  void moment(const char* name, uint16_t date, uint16_t time) {
    // add does no quoting, so the empty JSON string is passed with its quotes. The date alone
    // decides: a zero date gives "" whatever the time is.
    if (date == 0) return add(name, "\"\"");
    civil_time c = unpack(date, 0);
    char text[16];
    // The format ends in a space, so that the time can be appended directly.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d ", c.year, c.month, c.day);
    add(name, json_string(text + format_time(time), json_bytes::utf8));
  }
  // The text at the end of a record, up to its NUL or the record's end.
  void tail_text(const char* name, std::string_view record, size_t offset) {
    // substr throws if offset lies past the record's end, so callers run copy_fixed first to turn
    // short records away. A record that ends exactly at offset gives an empty text.
    std::string_view text = record.substr(offset);
    add(name, json_string(text.substr(0, text.find('\0')), json_bytes::utf8));
  }
  // json must already be a complete JSON value, such as the array from flag_names, because it is
  // inserted unchanged.
  void raw(const char* name, const std::string& json) { add(name, json); }

  std::string members() const { return members_; }

 private:
  // Both parts go in as they are: name must need no escaping and json must be finished JSON.
  // Adding min_age 18 and then max_age 99 gives "min_age": 18, "max_age": 99, without the
  // surrounding braces.
  void add(const char* name, const std::string& json) {
    members_ += (members_.empty() ? "\"" : ", \"") + std::string(name) + "\": " + json;
  }
  std::string members_;
};

// Builds a JSON array with the names of the set bits in table order, followed by any set bit the
// table lacks as a hex string, so no set bit is lost. No flags at all give [].
std::string flag_names(uint8_t flags) {
  static constexpr struct {
    uint8_t bit;
    const char* name;
  } names[] = {{FLAG_MALE, "FLAG_MALE"},     {FLAG_FEMALE, "FLAG_FEMALE"}, {FLAG_EMAIL, "FLAG_EMAIL"},
               {FLAG_LOGOFF, "FLAG_LOGOFF"}, {FLAG_REPEAT, "FLAG_REPEAT"}, {FLAG_START, "FLAG_START"}};
  std::string out = "[";
  // The opening bracket alone has length 1, so a longer text means that a name is already there
  // and a comma is needed.
  auto add = [&](const std::string& name) { out += (out.size() > 1 ? ", \"" : "\"") + name + "\""; };
  uint8_t known = 0;
  for (const auto& n : names) {
    // Collected for every table entry, set or not, so that the loop below can tell which bits have
    // no name.
    known |= n.bit;
    if (flags & n.bit) add(n.name);
  }
  // bit is wider than the flags on purpose: in a uint8_t, shifting 0x80 would give 0 and the loop
  // would never end.
  for (unsigned bit = 1; bit < 0x100; bit <<= 1) {
    if ((flags & bit) && !(known & bit)) {
      char text[8];
      std::snprintf(text, sizeof text, "0x%02x", bit);
      add(text);
    }
  }
  return out + "]";
}

// The record's fixed part copied into the layout T, so that no field is read
// from an unaligned or short buffer. False when the record is shorter than T.
template <typename T>
bool copy_fixed(std::string_view record, T& fixed) {
  if (record.size() < sizeof fixed) return false;
  std::memcpy(&fixed, record.data(), sizeof fixed);
  return true;
}

std::string notice_fields(std::string_view record) {
  notice_record n;
  // An empty result means the record could not be decoded; described turns it into the unknown
  // kind. The other field functions keep the same rule.
  if (!copy_fixed(record, n)) return {};
  json_fields f;
  f.key("primary_key", n.primary_key, sizeof n.primary_key);
  f.key("posted_key", n.posted_key, sizeof n.posted_key);
  f.date("posted_date", n.posted_date);
  f.time("posted_time", n.posted_time);
  f.text("subject", n.subject, sizeof n.subject);
  f.text("required_key", n.required_key, sizeof n.required_key);
  f.text("class_name", n.class_name, sizeof n.class_name);
  f.number("min_age", n.min_age);
  f.number("max_age", n.max_age);
  f.raw("notice_flags", flag_names(n.notice_flags));
  f.date("expiry_date", n.expiry_date);
  f.text("excluded_key", n.excluded_key, sizeof n.excluded_key);
  // A single char with no terminator can pass as a field because field_text reads no further than
  // the width of 1.
  f.key("category", &n.category, 1);
  f.text("attachment_name", n.attachment_name, sizeof n.attachment_name);
  // The start is left out entirely unless its flag is set, so whatever the two fields then hold is
  // not reported.
  if (n.notice_flags & FLAG_START) f.moment("start", n.start_date, n.start_time);
  // The body is read from the whole record, since the fixed copy holds no more than its beginning.
  f.tail_text("body", record, text_offset);
  return f.members();
}

std::string reader_fields(std::string_view record) {
  reader_record r;
  if (!copy_fixed(record, r)) return {};
  json_fields f;
  f.key("reader_key", r.reader_key, sizeof r.reader_key);
  f.time("last_logon_time", r.last_logon_time);
  f.time("last_logoff_time", r.last_logoff_time);
  f.time("previous_logon_time", r.previous_logon_time);
  f.moment("logon_seen", r.logon_seen.date, r.logon_seen.time);
  f.moment("logoff_seen", r.logoff_seen.date, r.logoff_seen.time);
  // As stored: what the marks count is the module's to read (notices shows it).
  f.tail_text("reach_marks", record, text_offset);
  return f.members();
}

std::string header_fields(std::string_view record) {
  header_record h;
  if (!copy_fixed(record, h)) return {};
  json_fields f;
  f.key("header_key", h.header_key, sizeof h.header_key);
  f.tail_text("text", record, text_offset);
  return f.members();
}

std::string mail_fields(std::string_view record) {
  host_mail_record m;
  if (!copy_fixed(record, m)) return {};
  json_fields f;
  f.number("mail_number", m.mail_number);
  f.text("recipient", m.recipient, sizeof m.recipient);
  f.text("sender_name", m.sender_name, sizeof m.sender_name);
  f.text("mail_topic", m.mail_topic, sizeof m.mail_topic);
  f.key("number_key", m.number_key, sizeof m.number_key);
  f.date("mail_date", m.mail_date);
  f.time("mail_time", m.mail_time);
  f.number("mail_flags", m.mail_flags);
  // Mail has its own fixed part, so its text starts at a different constant from that of the
  // korvane.dat records.
  f.tail_text("mail_text", record, host_mail_fixed_length);
  return f.members();
}

std::string described(const char* kind, const std::string& fields) {
  // Empty fields decide the outcome, whatever kind says: a notice that is too short is reported as
  // unknown, not as a notice without fields. This is unambiguous because each layout that decodes
  // adds at least one member.
  if (fields.empty()) return ", \"record\": \"unknown\"";
  return std::string(", \"record\": \"") + kind + "\", \"fields\": {" + fields + "}";
}

}  // namespace

record_layouts layouts_of(const std::filesystem::path& file) {
  // Only the last part of the path counts, so a copy in another directory is accepted. The
  // comparison is exact, letter case included, and a renamed file is refused.
  std::string name = file.filename().string();
  if (name == "korvane.dat") return record_layouts::notice_file;
  if (name == "email.dat") return record_layouts::mail_file;
  throw std::runtime_error(file.string() + ": --decode knows the records of korvane.dat and email.dat only");
}

std::string decoded_fields(record_layouts layouts, std::string_view record) {
  // All mail records share one layout, so no type byte is looked at.
  if (layouts == record_layouts::mail_file) return described("mail", mail_fields(record));
  // An empty record must not be indexed. Whatever case 0 selects, it ends as unknown, because
  // copy_fixed rejects a record with no bytes.
  uint8_t type = record.empty() ? 0 : static_cast<uint8_t>(record[0]);
  switch (type) {
    case reader_type:
      return described("reader", reader_fields(record));
    case header_type:
      return described("header", header_fields(record));
    case notice_type:
      return described("notice", notice_fields(record));
    default:
      return described("unknown", {});
  }
}

}  // namespace korvane
