// Test support: makes the real storage refuse every insert into a data
// file's records, or every attachment reference written, the way a full
// disk or a damaged file would, so failure paths run without mocks. On
// SQLite a trigger in the file, on PostgreSQL a trigger on the file's table
// (the run's database is $KORVANE_STORAGE).
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "server/storage/sqlite/sqlite_handles.h"
#include "tests/support/test_storage.h"

namespace korvane {

// Runs sql on the database of the test's board.
inline void on_board_database(const std::string& sql) {
  PGconn* conn = PQconnectdb(std::getenv(storage_variable));
  PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
  PGresult* r = PQexec(conn, sql.c_str());
  bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  std::string cause = PQresultErrorMessage(r);
  PQclear(r);
  PQfinish(conn);
  ASSERT_TRUE(ok) << sql << ": " << cause;
}

// A trigger that refuses every insert into table.
inline void refuse_inserts_into_table(const std::string& table) {
  on_board_database(
      "CREATE OR REPLACE FUNCTION refuse_inserts() RETURNS trigger LANGUAGE plpgsql AS"
      " $$ BEGIN RAISE EXCEPTION 'insert refused by the test'; END $$;"
      "CREATE TRIGGER refuse_inserts BEFORE INSERT ON " + table +
      " FOR EACH ROW EXECUTE FUNCTION refuse_inserts()");
}

// The PostgreSQL table of the board's data file file, dir/NAME.dat.
inline std::string table_of(const std::filesystem::path& file) {
  std::string table = "records_";
  for (char c : file.filename().string())
    table += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : '_';
  return table;
}

// file: a data file of the board, dir/NAME.dat.
inline void refuse_inserts(const std::filesystem::path& file) {
  if (test_storage::on_postgresql()) return refuse_inserts_into_table(table_of(file));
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

// Makes every delete from the board's data file file fail.
inline void refuse_deletes(const std::filesystem::path& file) {
  if (test_storage::on_postgresql()) {
    return on_board_database(
        "CREATE OR REPLACE FUNCTION refuse_deletes() RETURNS trigger LANGUAGE plpgsql AS"
        " $$ BEGIN RAISE EXCEPTION 'delete refused by the test'; END $$;"
        "CREATE TRIGGER refuse_deletes BEFORE DELETE ON " + table_of(file) +
        " FOR EACH ROW EXECUTE FUNCTION refuse_deletes()");
  }
  try {
    sqlite::connection db(file, SQLITE_OPEN_READWRITE,
                          [](const std::string& message) { throw std::runtime_error(message); });
    db.exec(
        "CREATE TRIGGER refuse_deletes BEFORE DELETE ON records "
        "BEGIN SELECT RAISE(ABORT, 'delete refused by the test'); END;");
  } catch (const std::runtime_error& e) {
    FAIL() << e.what();
  }
}

// Undoes refuse_inserts.
inline void allow_inserts(const std::filesystem::path& file) {
  if (test_storage::on_postgresql()) return on_board_database("DROP TRIGGER refuse_inserts ON " + table_of(file));
  try {
    sqlite::connection db(file, SQLITE_OPEN_READWRITE,
                          [](const std::string& message) { throw std::runtime_error(message); });
    db.exec("DROP TRIGGER refuse_inserts");
  } catch (const std::runtime_error& e) {
    FAIL() << e.what();
  }
}

// Makes every update of a reader record (key 0 starting with 0x01) in the
// board's data file file fail, as a board killed between filing mail and
// storing the reader record would leave it; and undoes that.
inline void hold_reader_updates(const std::filesystem::path& file) {
  if (test_storage::on_postgresql()) {
    return on_board_database(
        "CREATE OR REPLACE FUNCTION hold_readers() RETURNS trigger LANGUAGE plpgsql AS"
        " $$ BEGIN RAISE EXCEPTION 'reader record held by the test'; END $$;"
        "CREATE TRIGGER hold_readers BEFORE UPDATE ON " + table_of(file) +
        " FOR EACH ROW WHEN (substring(OLD.key0 from 1 for 1) = '\\x01'::bytea) EXECUTE FUNCTION hold_readers()");
  }
  try {
    sqlite::connection db(file, SQLITE_OPEN_READWRITE,
                          [](const std::string& message) { throw std::runtime_error(message); });
    db.exec(
        "CREATE TRIGGER hold_readers BEFORE UPDATE ON records WHEN substr(old.key0, 1, 1) = x'01' "
        "BEGIN SELECT RAISE(ABORT, 'reader record held by the test'); END;");
  } catch (const std::runtime_error& e) {
    FAIL() << e.what();
  }
}

inline void release_reader_updates(const std::filesystem::path& file) {
  if (test_storage::on_postgresql()) return on_board_database("DROP TRIGGER hold_readers ON " + table_of(file));
  try {
    sqlite::connection db(file, SQLITE_OPEN_READWRITE,
                          [](const std::string& message) { throw std::runtime_error(message); });
    db.exec("DROP TRIGGER hold_readers");
  } catch (const std::runtime_error& e) {
    FAIL() << e.what();
  }
}

// Makes writing the attachment reference of mail number fail: a folder in
// the way of the file on SQLite, a refusing trigger on PostgreSQL.
inline void refuse_reference(const std::filesystem::path& data_dir, uint32_t number) {
  if (test_storage::on_postgresql()) return refuse_inserts_into_table("mail_references");
  std::filesystem::create_directories(data_dir / "email" / (std::to_string(number) + ".att"));
}

}  // namespace korvane
