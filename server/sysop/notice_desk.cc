// Posting, changing and deleting notices through the module's own rules.
#include "server/sysop/notice_desk.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <cstring>

#include "records/records.h"
#include "server/charset/charset.h"
#include "server/dates/dates.h"
#include "server/host_api/host_api.h"
#include "server/text/text.h"

namespace korvane {

namespace {

// Carries out a sysop's notice commands by running the module's exported functions on a channel
// that belongs to the desk. An operation first serves that channel with a cleared or filled work
// area, then lets the module fill, check, store or show the record there, and copies the result
// out. The work area, the selected data file and output_ are shared between the steps, so their
// order matters. Operations that select the data file restore it before they return or throw a
// notice_error. The free functions translate between what the sysop types and the field numbers,
// keys and packed moments used inside.
struct field_option {
  int field;
  const char* option;
};
// Needed where the module names a fault by field number alone, as check_new does. The body has no
// option, so its entry is worded to begin a message.
constexpr field_option field_options[] = {
    {module_field_subject, "--subject"},       {module_field_kind, "--kind"},
    {module_field_category, "--category"},     {module_field_expires, "--expires"},
    {module_field_repeat, "--repeat"},         {module_field_required_key, "--key"},
    {module_field_excluded_key, "--not-key"},  {module_field_class, "--class"},
    {module_field_min_age, "--min-age"},       {module_field_max_age, "--max-age"},
    {module_field_sex, "--sex"},               {module_field_attachment, "--attachment"},
    {module_field_body, "the body"},           {module_field_start, "--start"},
};

std::string quoted_value(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Without the cast, a byte such as 0xc3 would be negative where char is signed and be escaped
    // as a control character; as it is, UTF-8 text passes through unchanged.
    auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || b == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", b);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string posted_key_text(posting_moment m) {
  char key[16];
  // Each number is padded with blanks to five places, enough for 65535, so the key is always 11
  // characters: date 21000 and time 9 give byte 5, "21000" and "    9". The lookup is for an equal
  // key, so the padding must match what is stored.
  std::snprintf(key, sizeof key, "\x05%5u%5u", static_cast<unsigned>(m.date), static_cast<unsigned>(m.time));
  return key;
}

bool two_digits(std::string_view text, size_t at, int& value) {
  // The length is tested first so that neither index runs past the end; value is left alone on
  // failure.
  if (at + 2 > text.size() || !std::isdigit(static_cast<unsigned char>(text[at])) ||
      !std::isdigit(static_cast<unsigned char>(text[at + 1])))
    return false;
  value = (text[at] - '0') * 10 + (text[at + 1] - '0');
  return true;
}

}  // namespace

std::string option_of_field(int field) {
  for (const auto& f : field_options)
    if (f.field == field) return f.option;
  return "";
}

std::optional<posting_moment> parse_posting_moment(std::string_view given) {
  const std::string text = trim_blanks(given);
  size_t blank = text.find(' ');
  if (blank == std::string::npos) return std::nullopt;
  // The split is at the first blank and the rest is trimmed again, so several blanks between date
  // and time are accepted.
  const std::string day = text.substr(0, blank), clock = trim_blanks(std::string_view(text).substr(blank));
  uint16_t date = parse_date(day);
  // Only the two full forms the tools show: a date such as 1/2/27 would be
  // read in a way a script's author might not mean.
  if (date == no_date || (day.size() != 10 && day.size() != 8)) return std::nullopt;
  int hour = 0, minute = 0, second = 0;
  // The clock must be exactly HH:MM:SS: colons at 2 and 5, digit pairs at 0, 3 and 6. So 9:05:00
  // is refused for its length.
  if (clock.size() != 8 || clock[2] != ':' || clock[5] != ':' || !two_digits(clock, 0, hour) ||
      !two_digits(clock, 3, minute) || !two_digits(clock, 6, second))
    return std::nullopt;
  // An odd second is refused rather than rounded, since 10:20:31 rounded to 10:20:30 could name a
  // different notice.
  if (hour > 23 || minute > 59 || second > 59 || second % 2 != 0) return std::nullopt;
  return posting_moment{date, pack_time(hour, minute, second)};
}

std::string posting_moment_text(posting_moment m) {
  civil_time c = unpack(m.date, m.time);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                c.second);
  return text;
}

const module_notice_tools& notice_tools_of(const module_library& library) {
  std::string symbol = "_NOTICES__" + ascii_upper(library.file().stem().string());
  // The table lies inside the loaded library, so the reference returned is valid only while the
  // library stays loaded.
  auto* tools = static_cast<const module_notice_tools*>(dlsym(library.native_handle(), symbol.c_str()));
  // Every function is checked here once, which lets the desk call them without testing for null.
  if (!tools || !tools->begin_new || !tools->set_field || !tools->check_new || !tools->stamp_new || !tools->store_new ||
      !tools->store_changed || !tools->show || !tools->reached)
    throw module_error(library.file().string() + ": the module exports no tools for its notices (" + symbol + ")");
  return *tools;
}

notice_desk::notice_desk(runtime& rt, const module_notice_tools& tools, const std::filesystem::path& korvane_dat,
                         unsigned longest_record)
    : rt_(rt), tools_(tools) {
  std::filesystem::path keys = korvane_dat;
  keys.replace_extension(".keys");
  file_ = rt_.open_data_file(korvane_dat, keys, longest_record, korvane_dat.filename().string());
  rt_.declare_area_size(longest_record);
  // The callback holds this, so the desk must not move; its copy operations are deleted. Text is
  // appended because one screen may arrive in several pieces.
  channel_ = &rt_.open_channel([this](std::string_view text) { output_.append(text); });
}

notice_desk::~notice_desk() {
  // Undone in the reverse order of the constructor. output_ still exists here, should closing the
  // channel flush text into it.
  rt_.close_channel(*channel_);
  rt_.close_data_file(file_);
}

void notice_desk::serve(std::string_view record) {
  serve_channel(rt_, *channel_);
  // Clearing comes first so that a short record is not followed by the tail of a longer one from
  // an earlier call.
  std::fill(channel_->work_area.begin(), channel_->work_area.end(), 0);
  // An empty record leaves the area cleared (memcpy may not be given a null source).
  if (!record.empty())
    std::memcpy(channel_->work_area.data(), record.data(), std::min(record.size(), channel_->work_area.size()));
}

std::string notice_desk::work_record() const {
  const auto* bytes = reinterpret_cast<const char*>(channel_->work_area.data());
  // The search for the end starts at text_offset because the fixed fields before it may hold zero
  // bytes. The closing NUL is included: a text of "Hi" gives text_offset + 3 bytes, and a text
  // without a NUL ends with the area.
  size_t end = text_offset;
  while (end < channel_->work_area.size() && bytes[end] != '\0') ++end;
  return std::string(bytes, std::min(end + 1, channel_->work_area.size()));
}

void notice_desk::apply(const std::vector<field_value>& given, bool changing) {
  // The start last: it is held to the expiry date, which may come with it.
  std::vector<field_value> fields;
  for (const auto& f : given)
    if (f.field != module_field_start) fields.push_back(f);
  for (const auto& f : given)
    if (f.field == module_field_start) fields.push_back(f);
  for (const auto& f : fields) {
    // A null result means the value was accepted. The first refusal ends the loop with some fields
    // already set, but only in the work area, as the callers store after this returns.
    if (const char* problem = tools_.set_field(f.field, f.value.c_str(), changing ? 1 : 0)) {
      std::string what = f.option + " " + problem;
      // A body is long and comes from a file: only its fault is said.
      if (f.field != module_field_body) what += ", not " + quoted_value(f.value);
      throw notice_error(what);
    }
  }
}

std::string notice_desk::post(const std::vector<field_value>& fields, bool dry) {
  serve();
  tools_.begin_new();
  apply(fields, false);
  int at_fault = 0;
  // Checked before the data file is selected, so a refusal here or in apply can throw with nothing
  // to restore.
  if (const char* problem = tools_.check_new(&at_fault)) throw notice_error(option_of_field(at_fault) + " " + problem);
  host_select_data_file(file_);
  if (dry) {
    // Stamped as a post would be now, and left out of the file.
    tools_.stamp_new();
    host_restore_data_file();
    rt_.end_reads();
    return work_record();
  }
  // The result is kept so that the file is restored before a failure is thrown.
  bool stored = tools_.store_new() != 0;
  host_restore_data_file();
  rt_.end_reads();
  if (!stored) throw notice_error("the notice could not be stored in " + rt_.data_dir().string() +
                                  "/korvane.dat (the log says why); nothing was posted");
  return work_record();
}

bool notice_desk::select_notice(posting_moment m) {
  serve();
  host_select_data_file(file_);
  std::string key = posted_key_text(m);
  // The key alone is not enough: the first byte must also mark the record as a notice, or a record
  // of another type under that key would be changed or deleted.
  return host_fetch_record(work_area, key.c_str(), 1, host_fetch_equal) != 0 && work_area[0] == notice_type;
}

std::optional<std::string> notice_desk::find(posting_moment m) {
  bool found = select_notice(m);
  host_restore_data_file();
  rt_.end_reads();
  if (!found) return std::nullopt;
  return work_record();
}

std::string notice_desk::change(posting_moment m, const std::vector<field_value>& fields) {
  if (!select_notice(m)) {
    host_restore_data_file();
    throw notice_error("no such notice: none was posted at " + posting_moment_text(m));
  }
  try {
    // The file stays selected during this call because store_changed works on the record just
    // fetched; hence the restore when a field is refused.
    apply(fields, true);
  } catch (...) {
    host_restore_data_file();
    throw;
  }
  bool stored = tools_.store_changed() != 0;
  host_restore_data_file();
  rt_.end_reads();
  if (!stored) throw notice_error("the notice of " + posting_moment_text(m) + " could not be stored (the log says " +
                                  "why, or it was deleted meanwhile); nothing was changed");
  return work_record();
}

void notice_desk::remove(posting_moment m) {
  if (!select_notice(m)) {
    host_restore_data_file();
    throw notice_error("no such notice: none was posted at " + posting_moment_text(m));
  }
  // Takes no key and deletes the record select_notice fetched, so no other fetch may come between
  // the two.
  bool deleted = host_delete_record() != 0;
  host_restore_data_file();
  rt_.end_reads();
  if (!deleted)
    throw notice_error("the notice of " + posting_moment_text(m) + " could not be deleted (the log says why)");
}

std::string notice_desk::rendered(std::string_view record, bool ansi, charset caller_charset) {
  serve(record);
  channel_->account.terminal_flags = ansi ? host_terminal_ansi : 0;
  channel_->caller_charset = caller_charset;
  // Drops whatever the channel sent during earlier operations, so the result holds this notice
  // alone.
  output_.clear();
  tools_.show();
  // Text still held by the channel reaches output_ only through this flush, so it must come before
  // the move.
  channel_->flush();
  std::string shown = std::move(output_);
  // A moved-from string has no specified content, so it is emptied for the next use.
  output_.clear();
  return caller_charset == charset::cp437 ? cp437_from_utf8(shown) : shown;
}

}  // namespace korvane
