// A notice's fields as the host's tools give them: one text per field, held
// to the limits and rules of the prompts that ask for it (W for a new
// notice, the field menu of M for a change). Where a prompt quietly turns an
// unexpected answer into a default ("ab" as a category, "maybe" as the
// repeat answer, "abc" as an age), a tool's value is refused instead: a
// script's typing slip must not post a notice other than the one meant.
// The words of each refusal are shown to the sysop by the host's tool, after
// the option's name.
#include "authoring/authoring.h"

#include "module/module.h"

namespace korvane {

namespace {

// The longest text of each free-text field, as the prompts limit them.
constexpr size_t subject_limit = 50;
constexpr size_t key_limit = 15;
constexpr size_t attachment_limit = 39;

// The longest body the notice file takes: host_text_room - 384, read here
// because a tool calls in without the module's entry having run.
size_t body_limit() { return host_text_room > 384 ? host_text_room - 384u : 0; }

bool same(const char* value, const char* word) { return host_same_text(value, word) != 0; }

bool has_blank(const char* value) {
  for (const char* c = value; *c; ++c)
    if (*c == ' ') return true;
  return false;
}

// 0 to 99 written in digits alone; "" gives default_age.
const char* age_value(const char* value, uint8_t default_age, uint8_t& age) {
  const size_t length = host_text_length(value);
  if (length == 0) {
    age = default_age;
    return nullptr;
  }
  if (length > 2) return "is an age from 0 to 99";
  for (const char* c = value; *c; ++c)
    if (*c < '0' || *c > '9') return "is an age from 0 to 99, in digits";
  age = static_cast<uint8_t>(host_text_to_int(value));
  return nullptr;
}

// A key or class name: the new-notice prompts take the whole answer, the
// field menu only its first word, which a tool must then give alone.
const char* name_value(char* field, size_t size, const char* value, bool changing) {
  if (host_text_length(value) > key_limit) return "is at most 15 characters";
  if (changing && has_blank(value)) return "is one word";
  copy_into_field(field, size, value);
  return nullptr;
}

// H:MM, HH:MM or HH:MM:SS into a packed time (an odd second is the tick
// before it); false for anything else.
bool clock_time(const char* text, uint16_t& time) {
  int fields[3] = {0, 0, 0}, count = 0, digits = 0;
  for (const char* c = text;; ++c) {
    if (*c >= '0' && *c <= '9' && digits < 2) {
      fields[count] = fields[count] * 10 + (*c - '0');
      ++digits;
    } else if ((*c == ':' || *c == '\0') && digits > 0 && count < 3) {
      if (count > 0 && digits != 2) return false;
      ++count;
      digits = 0;
      if (*c == '\0') break;
    } else {
      return false;
    }
  }
  if (count < 2 || fields[0] > 23 || fields[1] > 59 || fields[2] > 59) return false;
  time = static_cast<uint16_t>(fields[0] << 11 | fields[1] << 5 | fields[2] / 2);
  return true;
}

// A start: "DATE HH:MM[:SS]", the date in any form the date prompts take.
// "", "none" and "now" give none for a new notice, and start a changed one
// at once. A start reaches no one sooner, and is kept from the moment it
// is given only while it is still to come: one that has passed is history
// the listing key was built from.
const char* start_value(notice_record* notice, const char* value, bool changing) {
  const uint16_t today = host_today(), now = host_now();
  if (changing && !starts_after(notice, today, now))
    return "is only for a notice that has not started; this one reaches its readers already";
  const bool at_once = value[0] == '\0' || same(value, "none") || same(value, "now");
  uint16_t date = today, time = now;
  if (!at_once) {
    char text[40];
    host_copy_bounded(text, value, sizeof text);
    char* blank = text;
    while (*blank && *blank != ' ') ++blank;
    if (*blank != ' ' || host_text_length(value) >= sizeof text) return "is a date and a time: YYYY-MM-DD HH:MM";
    *blank = '\0';
    const char* clock = blank + 1;
    while (*clock == ' ') ++clock;
    date = host_parse_date(text);
    if (date == 0 || date == host_no_date || !clock_time(clock, time)) return "is a date and a time: YYYY-MM-DD HH:MM";
    if ((static_cast<uint32_t>(date) << 16 | time) <= (static_cast<uint32_t>(today) << 16 | now))
      return "is a moment still to come";
    if (notice->expiry_date != 0 && date > notice->expiry_date) return "is after the expiry date";
  }
  if (at_once && !changing) {
    notice->notice_flags &= static_cast<uint8_t>(~FLAG_START);
    notice->start_date = notice->start_time = 0;
    return nullptr;
  }
  notice->notice_flags |= FLAG_START;
  notice->start_date = date;
  notice->start_time = time;
  // A changed ordinary notice lists by its start at once; a repeating one
  // lists by its expiry whatever its start.
  if (changing && !(notice->notice_flags & FLAG_REPEAT)) set_listing_for_repeat(notice);
  return nullptr;
}

void set_kind_bits(notice_record* notice, uint8_t bits) {
  notice->notice_flags = static_cast<uint8_t>((notice->notice_flags & ~(FLAG_EMAIL | FLAG_LOGOFF)) | bits);
}

}  // namespace

void begin_tool_notice() {
  host_fill(work_area, body_limit() + 252u, 0);
  notice_record* notice = work_notice(work_area);
  notice->category = '0';
  notice->min_age = 0;
  notice->max_age = 99;
}

const char* set_tool_field(int field, const char* value, bool changing) {
  notice_record* notice = work_notice(work_area);
  if (!value) value = "";
  switch (field) {
    case module_field_subject:
      if (host_text_length(value) > subject_limit) return "is at most 50 characters (bytes: an accented letter takes 2)";
      copy_into_field(notice->subject, sizeof notice->subject, value);
      return nullptr;
    case module_field_kind:
      if (same(value, "news") || same(value, "1")) {
        set_kind_bits(notice, 0);
      } else if (same(value, "mail") || same(value, "2")) {
        set_kind_bits(notice, FLAG_EMAIL);
      } else if (same(value, "logoff") || same(value, "3")) {
        set_kind_bits(notice, FLAG_LOGOFF);
      } else {
        return "is news, mail or logoff";
      }
      return nullptr;
    case module_field_category:
      if (host_text_length(value) != 1 || value[0] == ' ') return "is one character";
      notice->category = value[0];
      return nullptr;
    case module_field_expires: {
      const uint16_t date = host_parse_date(value);
      if (date == 0 || date == host_no_date) return "is a date: MM/DD/YY, MM/DD/YYYY or YYYY-MM-DD";
      // The midnight purge would delete the notice the night it is stored.
      if (date < host_today()) return "is today or later";
      if ((notice->notice_flags & FLAG_START) && date < notice->start_date &&
          starts_after(notice, host_today(), host_now()))
        return "is before the notice's start";
      notice->expiry_date = date;
      return nullptr;
    }
    case module_field_repeat:
      if (same(value, "yes") || same(value, "y")) {
        notice->notice_flags |= FLAG_REPEAT;
      } else if (same(value, "no") || same(value, "n")) {
        notice->notice_flags &= static_cast<uint8_t>(~FLAG_REPEAT);
      } else {
        return "is yes or no";
      }
      // A change answers the repeat question as the field menu does: the
      // listing key follows at once. A new notice's is built when stored.
      if (changing) set_listing_for_repeat(notice);
      return nullptr;
    case module_field_required_key:
      return name_value(notice->required_key, sizeof notice->required_key, value, changing);
    case module_field_excluded_key:
      return name_value(notice->excluded_key, sizeof notice->excluded_key, value, changing);
    case module_field_class:
      return name_value(notice->class_name, sizeof notice->class_name, value, changing);
    case module_field_min_age:
      return age_value(value, 0, notice->min_age);
    case module_field_max_age:
      return age_value(value, 99, notice->max_age);
    case module_field_sex:
      if (same(value, "m") || same(value, "male")) {
        notice->notice_flags = static_cast<uint8_t>((notice->notice_flags & ~FLAG_FEMALE) | FLAG_MALE);
      } else if (same(value, "f") || same(value, "female")) {
        notice->notice_flags = static_cast<uint8_t>((notice->notice_flags & ~FLAG_MALE) | FLAG_FEMALE);
      } else if (same(value, "either") || value[0] == '\0') {
        notice->notice_flags &= static_cast<uint8_t>(~(FLAG_MALE | FLAG_FEMALE));
      } else {
        return "is m, f or either";
      }
      return nullptr;
    case module_field_attachment:
      if (host_text_length(value) > attachment_limit) return "is at most 39 characters";
      copy_into_field(notice->attachment_name, sizeof notice->attachment_name, value);
      return nullptr;
    case module_field_body: {
      const size_t limit = body_limit();
      if (host_text_length(value) > limit) {
        return host_format("is at most %u characters (bytes) on this board, as the editor takes",
                           static_cast<unsigned>(limit));
      }
      host_copy_bounded(notice->body, value, limit + 1);
      return nullptr;
    }
    case module_field_start:
      return start_value(notice, value, changing);
    default:
      return "is no field of a notice";
  }
}

const char* check_tool_notice(int& field) {
  const notice_record* notice = work_notice(work_area);
  // The new-notice prompts ask for these only on the path of the kind that
  // has them: an attachment for E-mail, a category for System News, the
  // repeat question for all but E-mail.
  const uint8_t kind = notice->notice_flags & (FLAG_EMAIL | FLAG_LOGOFF);
  if (notice->expiry_date == 0) {
    field = module_field_expires;
    return "is needed: a new notice has an expiry date";
  }
  if (kind != FLAG_EMAIL && host_text_length(notice->attachment_name) > 0) {
    field = module_field_attachment;
    return "is only for an E-mail notice (kind mail)";
  }
  if (kind != 0 && notice->category != '0') {
    field = module_field_category;
    return "is only for a System News notice (kind news)";
  }
  if (kind == FLAG_EMAIL && (notice->notice_flags & FLAG_REPEAT)) {
    field = module_field_repeat;
    return "is not asked of a new E-mail notice (a change can make one repeat)";
  }
  return nullptr;
}

}  // namespace korvane
