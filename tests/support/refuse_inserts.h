// Test support: makes the real SQLite refuse every insert into a data file's
// records, the way a full disk or a damaged file would, so failure paths run
// without mocks.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "server/storage/sqlite/sqlite_handles.h"

namespace korvane {

inline void refuse_inserts(const std::filesystem::path& file) {
  try {
    sqlite::connection db(file, SQLITE_OPEN_READWRITE,
                          [](const std::string& message) { throw std::runtime_error(message); });
    db.exec(
        "CREATE TRIGGER refuse_inserts BEFORE INSERT ON records "
        "BEGIN SELECT RAISE(ABORT, 'insert refused by the test'); END;");
  } catch (const std::runtime_error& e) {
    FAIL() << e.what();
  }
}

}  // namespace korvane
