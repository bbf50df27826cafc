// Test support: the storage the board tests run on. The same suites run
// twice under ctest: on SQLite, and with KORVANE_TEST_STORAGE=postgresql
// (the tests named postgresql.*, label postgresql), where each board a test
// makes keeps its storage in a fresh database of the test server, chosen
// for the whole process through KORVANE_STORAGE, as a sysop would choose it.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "server/config/config.h"
#include "tests/support/postgresql_server.h"

namespace korvane::test_storage {

inline bool on_postgresql() {
  const char* chosen = std::getenv("KORVANE_TEST_STORAGE");
  return chosen && std::string(chosen) == "postgresql";
}

// What a test's data directory name ends with, so that both runs of one
// test may run at once.
inline std::string suffix() { return on_postgresql() ? "-postgresql" : ""; }

// Makes the board in data_dir keep its storage where the run says: nothing
// to do on SQLite, a fresh database on PostgreSQL.
inline void use_for(const std::filesystem::path& data_dir) {
  if (!on_postgresql()) return;
  ::setenv(storage_variable, test_postgresql::database_for(data_dir).c_str(), 1);
}

// Drops what use_for made for data_dir.
inline void forget(const std::filesystem::path& data_dir) {
  if (!on_postgresql()) return;
  ::unsetenv(storage_variable);
  test_postgresql::forget_database_for(data_dir);
}

}  // namespace korvane::test_storage
