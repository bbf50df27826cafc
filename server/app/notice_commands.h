// korvane-host notices post | change KEY | delete KEY | show KEY: the sysop's
// notices from the command line, for scripts and cron jobs as much as for a
// person at a terminal. A notice is named by the moment it was posted
// ("2027-01-08 18:00:00", what post prints). Values are held to the
// module's own rules (server/sysop/notice_desk.h); a refused one ends the
// command with exit status 2 and one line naming the option, anything else
// that goes wrong with status 1.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "server/sysop/notice_desk.h"

namespace korvane {

struct notice_command_options {
  std::string data = "board";
  std::string module_file;        // "" : korvane.so in the module directory
  bool json = false;              // print the notice as notices --json does
  bool dry_run = false;           // post: store nothing, show the reach and the renderings
  bool from_json = false;         // post: the whole notice as one JSON object on standard input
  bool yes = false;               // delete: without asking
  std::string key;                // change, delete, show: the posted moment
  std::string body_file;          // post, change: "-" for standard input
  std::vector<field_value> fields;  // in the order given
};

// The exit status; out gets what the command prints, errors one line each.
int run_notice_post(const notice_command_options& o, std::ostream& out, std::ostream& errors);
int run_notice_change(const notice_command_options& o, std::ostream& out, std::ostream& errors);
int run_notice_delete(const notice_command_options& o, std::ostream& out, std::ostream& errors);
int run_notice_show(const notice_command_options& o, std::ostream& out, std::ostream& errors);

// The module file the notices tools read with: named, or korvane.so in the
// module directory. Throws std::runtime_error when that is missing.
std::string notices_module_file(const std::string& named);

}  // namespace korvane
