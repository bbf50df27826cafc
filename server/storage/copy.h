// `korvane-host storage copy --from STORAGE --to STORAGE`: a board copied
// whole from one storage to another, record for record: every data file
// (its keys, longest record and records in insertion order, so that equal
// keys keep their order), the accounts with their SSH keys, the counters and
// the mail references. A target that holds anything of a board is refused.
// What stays files in the data directory (wording, settings) is not copied.
#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "server/storage/storage_engine.h"

namespace korvane {

// A storage named on the command line: "sqlite:DIR" (the SQLite files of the
// data directory DIR) or a PostgreSQL connection URI. Throws config_error
// for any other text, data_file_error when the database cannot be reached.
struct named_storage {
  std::unique_ptr<storage_engine> engine;
  std::filesystem::path data_dir;  // where the engine's data files are named from
};
named_storage open_named_storage(const std::string& name);

// Copies everything of the board in from to to, telling out what was copied.
// Throws std::runtime_error (naming the storage and the cause) when to is
// not empty or when anything fails; a data file is copied whole or not at
// all, but what was copied before a failure stays.
void copy_board(named_storage& from, named_storage& to, std::ostream& out);

}  // namespace korvane
