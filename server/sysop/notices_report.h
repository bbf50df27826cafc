// korvane-host notices and korvane-host keys: the notices of a board's
// korvane.dat as notices (when posted, kind, repeating, category, expiry,
// audience in words, subject, and how many accounts the audience reaches),
// and the keys and classes the accounts hold, with every key or class a
// notice names that no account has. Both only read the board's files, so
// they may run while the board does.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/host.h"
#include "server/accounts/account_store.h"
#include "server/storage/storage_engine.h"
#include "server/sysop/notice_view.h"

namespace korvane {

// Whom a notice has reached: the accounts it was shown or filed to, each
// once, and how often in all (a repeating notice meets its readers again).
struct reach_tally {
  size_t accounts = 0;
  uint64_t showings = 0;
};

struct listed_notice {
  notice_view notice;
  std::string record;          // as stored
  std::optional<size_t> reach;  // accounts in its audience, when counted
  std::optional<reach_tally> reached;  // whom it reached, when counted
};

// Counts for each notice whom it reached, from the reader records of
// korvane_dat, by the module's own reading of them (tools.reached).
void count_reached(storage_engine& storage, const std::filesystem::path& korvane_dat,
                   const module_notice_tools& tools, std::vector<listed_notice>& notices);

// Every notice of the data file korvane_dat, by the time it was posted (ties
// in key-0 order). Throws data_file_error naming the file when it is missing
// or is no data file.
std::vector<listed_notice> read_notices(storage_engine& storage, const std::filesystem::path& korvane_dat);

enum class listing_form {
  lines,  // one notice a line, its fields separated by tabs, no heading
  table,  // aligned columns under a heading, for a terminal
  json,   // one JSON object a line
};

// One notice as a JSON object on one line, as the json form writes it.
std::string notice_json(const listed_notice& notice, unsigned shortest_restricting_text);

// Writes the notices in form; the reach column only when counted. The
// columns: posted date and time, kind, repeats, category, expires, audience,
// reach, subject.
void write_notices(const std::vector<listed_notice>& notices, listing_form form,
                   unsigned shortest_restricting_text, std::ostream& out);

// The keys held by accounts and the classes in use, with how many accounts
// each, to out (letter case ignored, as the board compares them); to
// warnings one line for each key or class that restricts a notice's
// audience and no account has. Returns the number of warnings.
size_t write_keys_report(const std::vector<account>& accounts, const std::vector<listed_notice>& notices,
                         unsigned shortest_restricting_text, std::ostream& out, std::ostream& warnings);

}  // namespace korvane
