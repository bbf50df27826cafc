// Notice records built by hand for tests, byte for byte as the module stores
// them. Key texts are formatted here, not with the module's own builders, so
// a wrong key format in the module shows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "records/records.h"
#include "server/dates/dates.h"

namespace korvane::test_support {

inline std::string key_text(uint16_t date, uint16_t time) {
  char text[32];
  std::snprintf(text, sizeof text, "\x05%5u%5u", static_cast<unsigned>(date), static_cast<unsigned>(time));
  return text;
}

inline std::string repeat_key_text(uint16_t expiry) {
  char text[32];
  std::snprintf(text, sizeof text, "\x05%5u99999", static_cast<unsigned>(expiry));
  return text;
}

// The listing-key form a notice is stored with.
enum class listing { ordinary, repeat_as_written, switched_to_repeat };

struct notice_draft {
  std::string subject;
  uint16_t posted_date = 0;
  uint16_t posted_time = 0;
  listing form = listing::ordinary;
  uint8_t flags = 0;  // FLAG_REPEAT is added for the repeating forms
  char category = '0';
  uint16_t expiry_date = pack_date(2030, 1, 1);
  std::string required_key, excluded_key, class_name, attachment;
  uint8_t min_age = 0, max_age = 99;
  std::string body = "body";
};

// The record bytes a stored notice of draft has: fixed part, body, NUL.
inline std::string notice_bytes(const notice_draft& draft) {
  std::string bytes(252 + draft.body.size(), '\0');
  auto* n = reinterpret_cast<notice_record*>(bytes.data());
  std::string primary;
  uint8_t flags = draft.flags;
  switch (draft.form) {
    case listing::ordinary:
      primary = key_text(draft.posted_date, draft.posted_time);
      break;
    case listing::repeat_as_written:
      primary = key_text(static_cast<uint16_t>(draft.expiry_date + 1), draft.posted_time);
      flags |= FLAG_REPEAT;
      break;
    case listing::switched_to_repeat:
      primary = repeat_key_text(draft.expiry_date);
      flags |= FLAG_REPEAT;
      break;
  }
  std::memcpy(n->primary_key, primary.data(), primary.size());
  std::string posted = key_text(draft.posted_date, draft.posted_time);
  std::memcpy(n->posted_key, posted.data(), posted.size());
  n->posted_date = draft.posted_date;
  n->posted_time = draft.posted_time;
  std::memcpy(n->subject, draft.subject.data(), std::min<size_t>(draft.subject.size(), 50));
  std::memcpy(n->required_key, draft.required_key.data(), std::min<size_t>(draft.required_key.size(), 15));
  std::memcpy(n->class_name, draft.class_name.data(), std::min<size_t>(draft.class_name.size(), 15));
  n->min_age = draft.min_age;
  n->max_age = draft.max_age;
  n->notice_flags = flags;
  n->expiry_date = draft.expiry_date;
  std::memcpy(n->excluded_key, draft.excluded_key.data(), std::min<size_t>(draft.excluded_key.size(), 15));
  n->category = draft.category;
  std::memcpy(n->attachment_name, draft.attachment.data(), std::min<size_t>(draft.attachment.size(), sizeof n->attachment_name - 1));
  std::memcpy(bytes.data() + 251, draft.body.data(), draft.body.size());
  return bytes;
}

// A reader record with the given times, as the logon routine stores it.
// A date and time a reader record keeps of the listings its walks met
// (offsets 60 and 64); date 0 is none.
struct seen_at {
  uint16_t date = 0, time = 0;
};

// One mark of a reader record's text: a notice that reached the user, by
// its posted date and time, and how often it was shown to them.
inline std::string reach_mark(uint16_t posted_date, uint16_t posted_time, uint16_t showings) {
  char text[16];
  std::snprintf(text, sizeof text, "%04x%04x%04x", posted_date, posted_time, showings);
  return text;
}

// The marks a reader record's text holds (see reach_mark).
inline std::string reader_marks(const std::string& reader) {
  return reader.size() > 252 ? reader.substr(251, reader.size() - 252) : "";
}

// marks: the text of the notices that reached the user (see
// delivery/reach_count.cc), reach_mark after reach_mark.
inline std::string reader_bytes(const std::string& user_id, uint16_t last_logon, uint16_t last_logoff,
                                uint16_t previous_logon, seen_at logon_seen = {}, seen_at logoff_seen = {},
                                const std::string& marks = "") {
  std::string bytes(252 + marks.size(), '\0');
  std::memcpy(bytes.data() + 251, marks.data(), marks.size());
  bytes[0] = '\x01';
  std::memcpy(bytes.data() + 1, user_id.data(), user_id.size());
  std::memcpy(bytes.data() + 30, &last_logon, 2);
  std::memcpy(bytes.data() + 32, &last_logoff, 2);
  std::memcpy(bytes.data() + 34, &previous_logon, 2);
  std::memcpy(bytes.data() + 60, &logon_seen.date, 2);
  std::memcpy(bytes.data() + 62, &logon_seen.time, 2);
  std::memcpy(bytes.data() + 64, &logoff_seen.date, 2);
  std::memcpy(bytes.data() + 66, &logoff_seen.time, 2);
  return bytes;
}

}  // namespace korvane::test_support
