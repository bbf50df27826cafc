// Scripted sessions: a text of commands (clock, advance, account, logon,
// enter, type, logoff, midnight, shutdown, expect) played against a real data
// directory through the same board code every door (telnet, SSH, the
// browser) drives, with a clock that moves only when told and no network.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>

namespace korvane {

struct script_result {
  bool ok = true;
  std::string error;  // "FILE:LINE: reason" when !ok
};

// Plays script (named script_name in errors) against data_dir, which is
// created and filled with the shipped defaults when new. The transcript goes
// to transcript. Loads the modules of the board's configuration. The board
// is shut down (shutdown routines run) when the script ends, unless the
// script said shutdown itself.
script_result run_script(const std::string& script, const std::string& script_name,
                         const std::filesystem::path& data_dir, std::ostream& transcript);

}  // namespace korvane
