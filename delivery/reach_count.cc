// How many accounts each notice reached, kept in the reader records. A
// reader record's text (empty before counts were kept) lists the notices
// that reached its user, in order of posting, each as a mark of 12 hex
// digits: the posted date, the posted time and how often the notice was
// shown or filed to the user (saturating at 0xFFFF). The logon and logoff
// routines add their deliveries in the update of the reader record they
// make anyway, so counting costs no write of its own, and an account counts
// once however often a repeating notice meets it. The host's tools add the
// readers' marks up through reader_reached.
//
// The text holds at most max_body_length characters. When a new mark does
// not fit, the marks of notices the file no longer holds are dropped (one
// fetch per mark, once per routine call); a mark that still does not fit is
// not kept, and that account goes uncounted. A text that is not marks (a
// record some other program wrote) is left as it is and not counted into.
#include <atomic>

#include "delivery/delivery.h"
#include "module/module.h"

namespace korvane {

namespace {

constexpr unsigned mark_length = 12;
// The most marks any reader text can hold (a text of 65535 characters).
constexpr unsigned most_marks = 65535 / mark_length;

struct reach_mark {
  uint16_t date, time, showings;
};

// Module-wide, as the reader buffer is: nothing in them survives a call.
seen_listing delivered[most_marks];
unsigned delivered_count = 0;
reach_mark marks[most_marks + 1];

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool read_hex4(const char* text, uint16_t& value) {
  unsigned v = 0;
  for (int i = 0; i < 4; ++i) {
    int d = hex_digit(text[i]);
    if (d < 0) return false;
    v = v << 4 | static_cast<unsigned>(d);
  }
  value = static_cast<uint16_t>(v);
  return true;
}

void write_hex4(char* text, uint16_t value) {
  static const char digits[] = "0123456789abcdef";
  for (int i = 3; i >= 0; --i) {
    text[i] = digits[value & 0xF];
    value = static_cast<uint16_t>(value >> 4);
  }
}

bool read_mark(const char* text, reach_mark& m) {
  return read_hex4(text, m.date) && read_hex4(text + 4, m.time) && read_hex4(text + 8, m.showings);
}

uint32_t moment_of(uint16_t date, uint16_t time) { return static_cast<uint32_t>(date) << 16 | time; }

// True when text (length characters) is a list of marks, and then
// count set to how many; false for any other text.
bool is_marks(const char* text, size_t length, unsigned& count) {
  if (length % mark_length != 0 || length / mark_length > most_marks) return false;
  reach_mark m{};
  for (size_t at = 0; at < length; at += mark_length)
    if (!read_mark(text + at, m)) return false;
  count = static_cast<unsigned>(length / mark_length);
  return true;
}

// The first mark not before moment, in marks sorted by moment.
unsigned lower_bound(unsigned count, uint32_t moment) {
  unsigned low = 0, high = count;
  while (low < high) {
    unsigned mid = (low + high) / 2;
    if (moment_of(marks[mid].date, marks[mid].time) < moment)
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

// Drops the marks whose notice the selected file no longer holds; the
// number kept. Fetches into the scratch area, so the channel's record
// fetched last is no longer the reader record.
unsigned drop_gone(unsigned count) {
  unsigned kept = 0;
  const notice_record* probe = work_notice(scratch_area);
  for (unsigned i = 0; i < count; ++i) {
    if (host_fetch_record(scratch_area, notice_key(marks[i].date, marks[i].time), 1, host_fetch_equal) &&
        probe->primary_key[0] == static_cast<char>(notice_type))
      marks[kept++] = marks[i];
  }
  return kept;
}

}  // namespace

void begin_counting() { delivered_count = 0; }

void count_delivery(uint16_t posted_date, uint16_t posted_time, delivered_as kind) {
  uint64_t& deliveries = kind == delivered_as::news   ? host_deliveries.news
                         : kind == delivered_as::mail ? host_deliveries.mail
                                                      : host_deliveries.logoff;
  std::atomic_ref<uint64_t>(deliveries).fetch_add(1, std::memory_order_relaxed);
#ifndef KORVANE_UNCOUNTED
  if (delivered_count < most_marks) delivered[delivered_count++] = {posted_date, posted_time};
#else
  (void)posted_date;
  (void)posted_time;
#endif
}

bool keep_counts(reader_record* reader, unsigned room) {
  if (delivered_count == 0) return true;
  char* text = reader->text;
  unsigned count = 0;
  if (!is_marks(text, host_text_length(text), count)) return true;
  for (unsigned i = 0; i < count; ++i) read_mark(text + i * mark_length, marks[i]);
  const unsigned limit = room / mark_length;
  bool dropped = false;
  for (unsigned d = 0; d < delivered_count; ++d) {
    const uint32_t moment = moment_of(delivered[d].date, delivered[d].time);
    unsigned at = lower_bound(count, moment);
    if (at < count && moment_of(marks[at].date, marks[at].time) == moment) {
      if (marks[at].showings < 0xFFFF) ++marks[at].showings;
      continue;
    }
    if (count >= limit) {
      if (dropped) continue;
      count = drop_gone(count);
      dropped = true;
      if (count >= limit) continue;
      at = lower_bound(count, moment);
    }
    for (unsigned i = count; i > at; --i) marks[i] = marks[i - 1];
    marks[at] = {delivered[d].date, delivered[d].time, 1};
    ++count;
  }
  delivered_count = 0;
  // The update replaces the record fetched last: after drop_gone's fetches
  // that must be the reader record again. Into the scratch area, as the
  // reader buffer holds the record as it is to be stored.
  if (dropped && !host_fetch_record(scratch_area, reader_key(current_account->user_id), 0, host_fetch_equal))
    return false;
  for (unsigned i = 0; i < count; ++i) {
    write_hex4(text + i * mark_length, marks[i].date);
    write_hex4(text + i * mark_length + 4, marks[i].time);
    write_hex4(text + i * mark_length + 8, marks[i].showings);
  }
  text[count * mark_length] = '\0';
  return true;
}

bool reader_reached(const void* reader, size_t length, uint16_t date, uint16_t time, uint32_t* showings) {
  if (showings) *showings = 0;
  if (length <= text_offset) return false;
  const char* text = static_cast<const char*>(reader) + text_offset;
  size_t text_length = 0;
  while (text_offset + text_length < length && text[text_length] != '\0') ++text_length;
  unsigned count = 0;
  if (!is_marks(text, text_length, count)) return false;
  // A binary search over the text itself: the tools call this from any
  // thread of theirs, and the module-wide marks are the routines'.
  const uint32_t moment = moment_of(date, time);
  unsigned low = 0, high = count;
  while (low < high) {
    unsigned mid = (low + high) / 2;
    reach_mark m{};
    read_mark(text + mid * mark_length, m);
    const uint32_t at = moment_of(m.date, m.time);
    if (at == moment) {
      if (showings) *showings = m.showings;
      return true;
    }
    if (at < moment)
      low = mid + 1;
    else
      high = mid;
  }
  return false;
}

}  // namespace korvane
