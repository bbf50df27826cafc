// The host's process-wide state: where the board's files are, the clock, the
// module files currently selected, and which channel's records are current.
// One thread owns all of it; every host_ operation reads it through
// host_runtime(). Before calling into a module, the host makes a channel (or
// the system context of the midnight routine) current with serve_channel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/host.h"
#include "server/dates/dates.h"
#include "server/storage/storage_engine.h"

namespace korvane {

class channel;

// The channel number of the system context (midnight, shutdown, start-up).
constexpr int system_channel = -1;

struct runtime {
  std::filesystem::path data_dir;     // the board: data files, accounts, mail, sysop copies
  std::unique_ptr<storage_engine> storage;  // opens the board's data files and accounts
  host_clock clock;
  unsigned text_room = 4384;          // published to modules as host_text_room
  unsigned declared_area_size = 0;    // largest host_declare_area_size of any module

  host_message_file* selected_message_file = nullptr;
  std::vector<host_data_file*> data_file_selection;  // back() is current

  // Errors of start-up that a module cannot see (a message or data file that
  // would not open); the loader reports them after the module's _INIT_.
  std::vector<std::string> startup_errors;
  // The message table of the module whose _INIT_ is running, or null: the
  // message file it opens is checked against it.
  const module_messages* initialising_messages = nullptr;

  channel* serving = nullptr;         // channel whose records are current, or null
  std::unordered_map<int, channel*> channels;  // every open channel by number
  std::vector<unsigned char> system_work_area;  // the midnight routine's own
  user_record system_user{};
  account_record system_account{};

  // Size every work area gets: what the modules declared, and room for a
  // mail record composed at offset 425 with a body of the longest text.
  size_t work_area_size() const;
  // The scratch area is resized to at least the work-area size.
  void ensure_scratch_area();
  std::vector<unsigned char> scratch;
};

runtime& host_runtime();

// Makes channel c's records current (or the system context when c is null).
void serve_channel(channel* c);

// Resolves a name a module gives (a backslash is a folder separator) inside
// the data directory. Empty when the name is absolute or leaves the data
// directory.
std::filesystem::path resolve_data_name(const std::string& name);

}  // namespace korvane
