// korvane-host user keys add | list | remove USER: the SSH public keys an
// account logs on with, for the sysop. add takes one line of a .pub file as
// an argument, from --file, or on standard input; list numbers the keys;
// remove names one by that number or by its fingerprint. A refused key ends
// the command with status 2 and one line saying why; the store failing, 1.
#pragma once

#include <iosfwd>
#include <string>

namespace korvane {

struct key_command_options {
  std::string data;
  std::string user_id;
  std::string key_line;  // add: the line itself ("" or "-": --file or standard input)
  std::string file;      // add: a file holding the line ("-": standard input)
  std::string which;     // remove: a number from list, or a fingerprint
};

// action is "add", "list" or "remove". Returns the exit status; in is
// standard input, out what the command prints, errors one line each.
int run_user_keys(const std::string& action, const key_command_options& o, std::istream& in, std::ostream& out,
                  std::ostream& errors);

}  // namespace korvane
