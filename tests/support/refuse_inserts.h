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

// Runs sql on the SQLite database file.
inline void on_sqlite_file(const std::filesystem::path& file, const std::string& sql) {
  try {
    sqlite::connection db(file, SQLITE_OPEN_READWRITE,
                          [](const std::string& message) { throw std::runtime_error(message); });
    db.exec(sql.c_str());
  } catch (const std::runtime_error& e) {
    FAIL() << e.what();
  }
}

// Which rows a refusing trigger refuses, in each engine's words (a WHEN
// condition over old/new on SQLite, OLD/NEW on PostgreSQL); empty: all.
struct refused_rows {
  std::string sqlite, postgresql;
};

// A trigger called name on the records of the board's data file file (say
// dir/korvane.dat) that makes every event (INSERT, UPDATE or DELETE) of the
// rows fail; allow_writes takes it away.
inline void refuse_writes(const std::filesystem::path& file, const std::string& name, const std::string& event,
                          const refused_rows& rows = {}) {
  if (test_storage::on_postgresql()) {
    return on_board_database("CREATE OR REPLACE FUNCTION " + name + "() RETURNS trigger LANGUAGE plpgsql AS"
                             " $$ BEGIN RAISE EXCEPTION '" + name + " by the test'; END $$;"
                             "CREATE TRIGGER " + name + " BEFORE " + event + " ON " + table_of(file) +
                             " FOR EACH ROW" + (rows.postgresql.empty() ? "" : " WHEN (" + rows.postgresql + ")") +
                             " EXECUTE FUNCTION " + name + "()");
  }
  on_sqlite_file(file, "CREATE TRIGGER " + name + " BEFORE " + event + " ON records" +
                           (rows.sqlite.empty() ? "" : " WHEN " + rows.sqlite) + " BEGIN SELECT RAISE(ABORT, '" +
                           name + " by the test'); END;");
}

inline void allow_writes(const std::filesystem::path& file, const std::string& name) {
  if (test_storage::on_postgresql()) return on_board_database("DROP TRIGGER " + name + " ON " + table_of(file));
  on_sqlite_file(file, "DROP TRIGGER " + name);
}

// Every insert into the board's data file file fails, as on a full disk;
// and again not.
inline void refuse_inserts(const std::filesystem::path& file) { refuse_writes(file, "refuse_inserts", "INSERT"); }
inline void allow_inserts(const std::filesystem::path& file) { allow_writes(file, "refuse_inserts"); }

// Every delete from the board's data file file fails.
inline void refuse_deletes(const std::filesystem::path& file) { refuse_writes(file, "refuse_deletes", "DELETE"); }

// Every update of a reader record (key 0 starting with 0x01) in the board's
// data file file fails, as a board killed between filing mail and storing
// the reader record would leave it; and again not.
inline void hold_reader_updates(const std::filesystem::path& file) {
  refuse_writes(file, "hold_readers", "UPDATE",
                {"substr(old.key0, 1, 1) = x'01'", "substring(OLD.key0 from 1 for 1) = '\\x01'::bytea"});
}
inline void release_reader_updates(const std::filesystem::path& file) { allow_writes(file, "hold_readers"); }

// Makes writing the attachment reference of mail number fail: a folder in
// the way of the file on SQLite, a refusing trigger on PostgreSQL.
inline void refuse_reference(const std::filesystem::path& data_dir, uint32_t number) {
  if (test_storage::on_postgresql()) return refuse_inserts_into_table("mail_references");
  std::filesystem::create_directories(data_dir / "email" / (std::to_string(number) + ".att"));
}

}  // namespace korvane
