// Reading a notice record for the sysop's tools.
#include "server/sysop/notice_view.h"

#include <cstring>
#include <vector>

#include "records/records.h"
#include "server/sysop/shown_text.h"

namespace korvane {

// Decodes one stored notice into a notice_view and puts its flags and limits into words.
// read_notice copies the fields out, so the view owns its texts and does not depend on the record
// afterwards. The flag methods only test bits of flags; in kind the e-mail bit is tested first and
// so wins over the logoff bit. audience_words works from such a view and takes its last
// restriction from sex().
const char* notice_view::kind() const {
  if (flags & FLAG_EMAIL) return "E-mail";
  if (flags & FLAG_LOGOFF) return "Logoff Message";
  return "System News";
}

bool notice_view::repeats() const { return (flags & FLAG_REPEAT) != 0; }

const char* notice_view::sex() const {
  bool male = flags & FLAG_MALE, female = flags & FLAG_FEMALE;
  if (male && female) return "male or female";
  if (male) return "male";
  if (female) return "female";
  return "either";
}

std::optional<notice_view> read_notice(std::string_view record) {
  // The size test comes first, so an empty record is never indexed. It asks for more than
  // fixed_part_length because the copy below also takes the first byte of the text.
  if (record.size() <= fixed_part_length || static_cast<uint8_t>(record[0]) != notice_type) return std::nullopt;
  notice_record fixed;  // the fixed part and the text's first byte
  std::memcpy(&fixed, record.data(), sizeof fixed);
  notice_view n;
  n.posted_date = fixed.posted_date;
  n.posted_time = fixed.posted_time;
  n.expiry_date = fixed.expiry_date;
  n.subject = field_text(fixed.subject, sizeof fixed.subject);
  n.required_key = field_text(fixed.required_key, sizeof fixed.required_key);
  n.excluded_key = field_text(fixed.excluded_key, sizeof fixed.excluded_key);
  n.class_name = field_text(fixed.class_name, sizeof fixed.class_name);
  n.attachment = field_text(fixed.attachment_name, sizeof fixed.attachment_name);
  n.min_age = fixed.min_age;
  n.max_age = fixed.max_age;
  n.flags = fixed.notice_flags;
  n.category = fixed.category;
  n.has_start = (fixed.notice_flags & FLAG_START) != 0;
  if (n.has_start) {
    n.start_date = fixed.start_date;
    n.start_time = fixed.start_time;
  }
  // A body without a NUL runs to the record's end, since find then gives npos and substr clips it.
  std::string_view body = record.substr(text_offset);
  n.body_length = body.substr(0, body.find('\0')).size();
  return n;
}

std::string audience_words(const notice_view& notice, unsigned shortest_restricting_text) {
  std::vector<std::string> restricting, ignored;
  auto criterion = [&](const std::string& text, const char* what, const std::string& words) {
    if (text.empty()) return;
    // Length is counted in stored bytes, before shown_text lengthens anything, so an escaped
    // control byte still counts as one.
    if (text.size() >= shortest_restricting_text)
      restricting.push_back(words + shown_text(text));
    else
      ignored.push_back(std::string(what) + " \"" + shown_text(text) + "\" ignored (under " +
                        std::to_string(shortest_restricting_text) + " characters)");
  };
  criterion(notice.required_key, "key", "holding ");
  criterion(notice.excluded_key, "excluded key", "not holding ");
  criterion(notice.class_name, "class", "of class ");
  std::string ages = "aged " + std::to_string(notice.min_age) + "-" + std::to_string(notice.max_age);
  std::string sex = notice.sex();

  std::string words;
  auto add = [&](const std::string& part) { words += (words.empty() ? "" : ", ") + part; };
  // Ignored texts do not stop a notice from being for anyone. With a limit of 3 and only the key
  // AB, the result is: anyone aged 0-99, key "AB" ignored (under 3 characters).
  if (restricting.empty() && sex == "either") {
    words = "anyone " + ages;
  } else {
    for (const auto& part : restricting) add(part);
    add(ages);
    if (sex != "either") add(sex);
  }
  for (const auto& part : ignored) add(part);
  return words;
}

}  // namespace korvane
