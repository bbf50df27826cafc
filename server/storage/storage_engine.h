// Where a board keeps what it stores: its data files (keyed files), its
// accounts and counters. A storage engine opens each of them; everything
// that depends on how or where they are kept stays behind this interface,
// so the rest of the host works on keyed_file and account_store alone.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "server/accounts/account_store.h"
#include "server/datafiles/keyed_file.h"

namespace korvane {

// One record as a data file holds it: the key values it was stored under and
// its bytes. Valid only during the visit it is handed to.
struct stored_record {
  std::string_view key0;
  std::string_view key1;
  std::string_view data;
};

// What an engine opens keeps what it needs, so it may outlive the engine.
class storage_engine {
 public:
  virtual ~storage_engine() = default;

  // Opens the data file named by file (a path inside the board's data
  // directory), creating it from the key definition file when it is missing.
  // Records may be at most max_length bytes. Throws data_file_error naming
  // the file and the cause; a file that could not be made leaves nothing.
  virtual std::unique_ptr<keyed_file> open_keyed_file(const std::filesystem::path& file,
                                                      const std::filesystem::path& definitions,
                                                      unsigned max_length) = 0;

  // Opens the board's accounts and counters, creating them when the board has
  // none yet. Throws account_error naming the store and the cause.
  virtual std::unique_ptr<account_store> open_account_store() = 0;
  // Whether the board's accounts were made (by the board's first start).
  virtual bool has_account_store() = 0;

  // Hands visit every record of the data file named by file, in key-0 order
  // (ties in insertion order), changing nothing. Throws data_file_error
  // naming the file when it is missing or is no data file.
  virtual void list_records(const std::filesystem::path& file,
                            const std::function<void(const stored_record& record)>& visit) = 0;
};

// The storage of the board whose data directory is data_dir: SQLite files in
// that directory.
std::unique_ptr<storage_engine> open_storage(const std::filesystem::path& data_dir);

}  // namespace korvane
