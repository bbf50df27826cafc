// The SQLite engine: each opener hands over to the file that knows its schema.
#include "server/storage/sqlite/sqlite_engine.h"

#include "server/storage/sqlite/sqlite_account_store.h"
#include "server/storage/sqlite/sqlite_keyed_file.h"

namespace korvane {

std::unique_ptr<keyed_file> sqlite_engine::open_keyed_file(const std::filesystem::path& file,
                                                           const std::filesystem::path& definitions,
                                                           unsigned max_length) {
  return open_sqlite_keyed_file(file, definitions, max_length);
}

std::unique_ptr<account_store> sqlite_engine::open_account_store() {
  return open_sqlite_account_store(data_dir_ / "board.db");
}

bool sqlite_engine::has_account_store() {
  std::error_code error;
  return std::filesystem::exists(data_dir_ / "board.db", error);
}

void sqlite_engine::list_records(const std::filesystem::path& file,
                                 const std::function<void(const stored_record& record)>& visit) {
  list_sqlite_records(file, visit);
}

}  // namespace korvane
