// korvane-host notices post, change and delete: a notice written, changed or
// removed from the command line, on a board that may be running meanwhile
// (on this host or another sharing its PostgreSQL storage). Every rule about
// a notice's fields, its stamp and its keys is the module's own, run through
// what the module exports for the host's tools (_NOTICES__NAME, host/host.h)
// on a channel of this desk's runtime; the desk only reads the options,
// finds notices by the moment they were posted, and says what happened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "server/modules/modules.h"
#include "server/runtime/runtime.h"

namespace korvane {

// A value given for a notice's field that its rule refuses, or a notice
// that cannot be found or stored. what() is the whole sentence for the
// sysop, naming the option ("--min-age is an age from 0 to 99, not \"150\"").
class notice_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One field as the sysop gave it: the module's field number, the option it
// came by (for the messages) and the text.
struct field_value {
  int field = 0;
  std::string option;
  std::string value;
};

// The option that sets a field ("--min-age"), for messages; "" for none.
std::string option_of_field(int field);

// A notice is named by the moment it was posted, the key its posted_key
// holds.
struct posting_moment {
  uint16_t date = 0, time = 0;
};
// "YYYY-MM-DD HH:MM:SS" (as notices --json shows "posted"), or "MM/DD/YY
// HH:MM:SS" (as the table shows it); nullopt for any other text, a moment
// the packed words cannot hold, or an odd second (the clock ticks in two).
std::optional<posting_moment> parse_posting_moment(std::string_view text);
// "YYYY-MM-DD HH:MM:SS".
std::string posting_moment_text(posting_moment m);

// The module's exported tools in library, or module_error naming the file.
const module_notice_tools& notice_tools_of(const module_library& library);

class notice_desk {
 public:
  // REQUIRES: rt is attached and its storage open; tools outlive the desk.
  // Opens korvane_dat (with its key definitions beside it) with the longest
  // record the board gives it. Throws data_file_error naming the file.
  notice_desk(runtime& rt, const module_notice_tools& tools, const std::filesystem::path& korvane_dat,
              unsigned longest_record);
  ~notice_desk();
  notice_desk(const notice_desk&) = delete;
  notice_desk& operator=(const notice_desk&) = delete;

  // A new notice from fields (each at most once, in any order) and stored,
  // unless dry. Returns the record as stored (or as it would be: a dry run
  // stamps nothing, and its keys are those of the moment now). Throws
  // notice_error for a refused value or a failed store.
  std::string post(const std::vector<field_value>& fields, bool dry);

  // The stored record of the notice posted at m; nullopt when there is none.
  std::optional<std::string> find(posting_moment m);
  // The notice posted at m changed by fields, as the field menu changes it,
  // and stored. Returns the record as stored. Throws notice_error ("no such
  // notice" included).
  std::string change(posting_moment m, const std::vector<field_value>& fields);
  // Deletes the notice posted at m. Throws notice_error.
  void remove(posting_moment m);

  // How record is shown to a user on a terminal of this kind: the bytes that
  // user's terminal receives, through the board's output path (ANSI
  // stripped for a plain terminal, the text in the caller's character set).
  // REQUIRES: a message file is selected in the runtime.
  std::string rendered(std::string_view record, bool ansi, charset caller_charset);

 private:
  // The channel's work area, served, holding record (or cleared).
  void serve(std::string_view record = {});
  // Serves the desk's channel, selects korvane.dat and fetches the notice
  // posted at m into the work area; false when there is none. The caller
  // restores the data file.
  bool select_notice(posting_moment m);
  std::string work_record() const;
  // fields applied by the module's rules; changing as the field menu does.
  void apply(const std::vector<field_value>& given, bool changing);

  runtime& rt_;
  const module_notice_tools& tools_;
  host_data_file* file_ = nullptr;
  channel* channel_ = nullptr;
  std::string output_;  // what the channel flushed
};

}  // namespace korvane
