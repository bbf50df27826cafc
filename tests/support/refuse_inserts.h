// Test support: makes the real SQLite refuse every insert into a data file's
// records, the way a full disk or a damaged file would, so failure paths run
// without mocks.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace korvane {

inline void refuse_inserts(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK) << file;
  char* error = nullptr;
  int rc = sqlite3_exec(db,
                        "CREATE TRIGGER refuse_inserts BEFORE INSERT ON records "
                        "BEGIN SELECT RAISE(ABORT, 'insert refused by the test'); END;",
                        nullptr, nullptr, &error);
  std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

}  // namespace korvane
