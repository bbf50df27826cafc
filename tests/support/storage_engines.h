// Test support: the storage engines that engine-neutral suites run against,
// one row each, and a fixture with a fresh data directory and its engine. A
// suite over keyed files or accounts derives from engine_test, is
// instantiated with ::testing::ValuesIn(storage_engines()) and opens
// everything through engine_, so a new engine is one more row here.
#pragma once

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "server/storage/postgresql/postgresql_engine.h"
#include "server/storage/sqlite/sqlite_engine.h"
#include "server/storage/storage_engine.h"
#include "tests/support/postgresql_server.h"

namespace korvane {

struct engine_row {
  const char* name;
  // The engine of a board whose data directory is data_dir; opened again
  // for the same folder, the same board.
  std::unique_ptr<storage_engine> (*open)(const std::filesystem::path& data_dir);
  // Removes what the board of data_dir kept outside it (null: nothing).
  void (*remove)(const std::filesystem::path& data_dir);
};

inline const std::vector<engine_row>& storage_engines() {
  static const std::vector<engine_row> rows = {
      {"sqlite",
       [](const std::filesystem::path& data_dir) -> std::unique_ptr<storage_engine> {
         return std::make_unique<sqlite_engine>(data_dir);
       },
       nullptr},
      // A database of the test server for each board.
      {"postgresql",
       [](const std::filesystem::path& data_dir) -> std::unique_ptr<storage_engine> {
         return std::make_unique<postgresql_engine>(test_postgresql::database_for(data_dir), data_dir);
       },
       test_postgresql::forget_database_for},
  };
  return rows;
}

// Shows a row by its engine's name in test output.
inline void PrintTo(const engine_row& row, std::ostream* out) { *out << row.name; }

// Names each instantiated test after its engine.
inline std::string engine_name(const ::testing::TestParamInfo<engine_row>& info) { return info.param.name; }

inline void write_file(const std::filesystem::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

// A fresh folder dir_ holding test.keys (key 0 over 0-29, key 1 over
// 30-59), removed at the end; the host log is quiet meanwhile.
class temporary_data_dir {
 protected:
  void make_data_dir() {
    spdlog::set_level(spdlog::level::off);
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-datafile-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    write_file(dir_ / "test.keys", "# test keys\nkey 0 0 30\nkey 1 30 30\n");
  }
  void remove_data_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    spdlog::set_level(spdlog::level::info);
  }
  std::filesystem::path dir_;
};

// A temporary data directory and the row's engine over it.
class engine_test : public ::testing::TestWithParam<engine_row>, protected temporary_data_dir {
 protected:
  void SetUp() override {
    make_data_dir();
    engine_ = GetParam().open(dir_);
  }
  void TearDown() override {
    engine_.reset();
    if (GetParam().remove) GetParam().remove(dir_);
    remove_data_dir();
  }
  std::unique_ptr<storage_engine> engine_;
};

}  // namespace korvane
