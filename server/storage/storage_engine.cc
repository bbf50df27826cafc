// The choice of a board's storage engine.
#include "server/storage/storage_engine.h"

#include "server/storage/sqlite/sqlite_engine.h"

namespace korvane {

std::unique_ptr<storage_engine> open_storage(const std::filesystem::path& data_dir) {
  return std::make_unique<sqlite_engine>(data_dir);
}

}  // namespace korvane
