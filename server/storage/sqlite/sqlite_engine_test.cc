// The SQLite engine: the schemas that files written so far were made with
// (they must keep opening unchanged), errors that name the file in the
// owner's error type, a file that is no database left as it was, and the
// account store's kept statements leaving no read open.
#include "server/storage/sqlite/sqlite_engine.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "server/storage/dump.h"
#include "server/storage/sqlite/sqlite_handles.h"
#include "tests/support/storage_engines.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void raise_test_error(const std::string& message) { throw std::runtime_error(message); }

// Every row of a query on a database of its own connection, columns joined by '|'.
std::vector<std::string> rows_of(const fs::path& file, const char* sql) {
  sqlite::connection db(file, SQLITE_OPEN_READONLY, raise_test_error);
  sqlite::statement s = db.prepare(sql);
  std::vector<std::string> rows;
  while (s.step()) {
    std::string row;
    for (int c = 0; c < sqlite3_column_count(s.get()); ++c) row += (c ? "|" : "") + s.column_text(c);
    rows.push_back(row);
  }
  return rows;
}

class sqlite_engine_fixture : public ::testing::Test, protected temporary_data_dir {
 protected:
  void SetUp() override { make_data_dir(); }
  void TearDown() override { remove_data_dir(); }
};

TEST_F(sqlite_engine_fixture, new_files_have_the_schemas_of_every_board_so_far) {
  sqlite_engine engine(dir_);
  engine.open_keyed_file(dir_ / "test.dat", dir_ / "test.keys", 300).reset();
  engine.open_account_store().reset();
  const char* schema = "SELECT type, name, sql FROM sqlite_master ORDER BY type, name";
  EXPECT_EQ(rows_of(dir_ / "test.dat", schema),
            (std::vector<std::string>{
                "index|records_key0|CREATE INDEX records_key0 ON records (key0, id)",
                "index|records_key1|CREATE INDEX records_key1 ON records (key1, id)",
                "index|sqlite_autoindex_meta_1|",
                "table|meta|CREATE TABLE meta (name TEXT PRIMARY KEY, value INTEGER NOT NULL)",
                "table|records|CREATE TABLE records (id INTEGER PRIMARY KEY AUTOINCREMENT, key0 BLOB NOT NULL, "
                "key1 BLOB NOT NULL, data BLOB NOT NULL)",
                "table|sqlite_sequence|CREATE TABLE sqlite_sequence(name,seq)",
            }));
  EXPECT_EQ(rows_of(dir_ / "test.dat", "SELECT name, value FROM meta ORDER BY name"),
            (std::vector<std::string>{"format|1", "key0_length|30", "key0_offset|0", "key1_length|30",
                                      "key1_offset|30", "max_length|300"}));
  EXPECT_EQ(rows_of(dir_ / "board.db", schema),
            (std::vector<std::string>{
                "index|sqlite_autoindex_accounts_1|",
                "index|sqlite_autoindex_counters_1|",
                "index|sqlite_autoindex_logon_networks_1|",
                "index|sqlite_autoindex_ssh_keys_1|",
                "table|accounts|CREATE TABLE accounts ( user_id TEXT PRIMARY KEY COLLATE NOCASE, password_hash TEXT "
                "NOT NULL DEFAULT '', age INTEGER NOT NULL, sex TEXT NOT NULL, class TEXT NOT NULL DEFAULT '', keys "
                "TEXT NOT NULL DEFAULT '', ansi INTEGER NOT NULL, last_use_date INTEGER NOT NULL, locked INTEGER NOT "
                "NULL DEFAULT 0, charset TEXT NOT NULL DEFAULT 'UTF-8', paging INTEGER NOT NULL DEFAULT 1, visited "
                "INTEGER NOT NULL DEFAULT 1)",
                "table|counters|CREATE TABLE counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL)",
                "table|logon_networks|CREATE TABLE logon_networks (user_id TEXT NOT NULL COLLATE NOCASE, network "
                "TEXT NOT NULL, last_logon INTEGER NOT NULL, PRIMARY KEY (user_id, network))",
                "table|ssh_keys|CREATE TABLE ssh_keys (user_id TEXT NOT NULL COLLATE NOCASE, fingerprint TEXT NOT "
                "NULL, type TEXT NOT NULL, blob TEXT NOT NULL, comment TEXT NOT NULL, added INTEGER NOT NULL, PRIMARY "
                "KEY (user_id, fingerprint))",
            }));
  for (const char* file : {"test.dat", "board.db"})
    EXPECT_EQ(rows_of(dir_ / file, "PRAGMA journal_mode"), std::vector<std::string>{"wal"}) << file;
}

// A board.db written before accounts could be locked opens unchanged: its
// accounts keep every field and are not locked, and the column they gain
// keeps a lock. Opening it again adds nothing more.
TEST_F(sqlite_engine_fixture, a_board_db_without_the_locked_column_gains_it_unlocked) {
  {
    sqlite::connection db(dir_ / "board.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, raise_test_error);
    db.exec("PRAGMA journal_mode=WAL");
    db.exec(
        "CREATE TABLE accounts ( user_id TEXT PRIMARY KEY COLLATE NOCASE, password_hash TEXT NOT NULL DEFAULT '',"
        " age INTEGER NOT NULL, sex TEXT NOT NULL, class TEXT NOT NULL DEFAULT '', keys TEXT NOT NULL DEFAULT '',"
        " ansi INTEGER NOT NULL, last_use_date INTEGER NOT NULL)");
    db.exec("CREATE TABLE counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL)");
    db.exec("INSERT INTO accounts VALUES ('Ann', '$argon2id$x', 40, 'F', 'staff', 'SYSOP,news', 0, 23650)");
    db.exec("INSERT INTO counters VALUES ('mail', 7)");
  }
  for (int opening = 0; opening < 2; ++opening) {
    sqlite_engine engine(dir_);
    auto store = engine.open_account_store();
    auto ann = store->find("ann");
    ASSERT_TRUE(ann);
    EXPECT_EQ(ann->password_hash, "$argon2id$x");
    EXPECT_EQ(ann->age, 40);
    EXPECT_EQ(ann->keys, (std::vector<std::string>{"SYSOP", "news"}));
    EXPECT_EQ(ann->last_use_date, 23650);
    EXPECT_EQ(ann->locked, opening == 1);
    EXPECT_EQ(store->next_counter("mail"), opening == 0 ? 8u : 9u);
    ann->locked = true;
    store->save(*ann);
  }
  EXPECT_EQ(rows_of(dir_ / "board.db", "SELECT name, dflt_value FROM pragma_table_info('accounts') WHERE name = "
                                       "'locked'"),
            std::vector<std::string>{"locked|0"});
}

// A board.db of the first schema, as every board wrote it before the terminal
// settings: its accounts read as they were, with UTF-8, paging on, a visit
// behind them, and an age over 99 as 99; it gains the columns once.
TEST_F(sqlite_engine_fixture, a_board_db_of_the_first_schema_opens_with_its_accounts_as_they_were) {
  {
    sqlite::connection db(dir_ / "board.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, raise_test_error);
    db.exec(
        "CREATE TABLE accounts ( user_id TEXT PRIMARY KEY COLLATE NOCASE, password_hash TEXT NOT NULL DEFAULT '',"
        " age INTEGER NOT NULL, sex TEXT NOT NULL, class TEXT NOT NULL DEFAULT '', keys TEXT NOT NULL DEFAULT '',"
        " ansi INTEGER NOT NULL, last_use_date INTEGER NOT NULL)");
    db.exec("CREATE TABLE counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL)");
    db.exec("INSERT INTO accounts VALUES ('Old Timer', 'hash', 120, 'F', 'staff', 'SYSOP,news', 0, 23073)");
    db.exec("INSERT INTO counters VALUES ('mail', 41)");
  }
  for (int open = 0; open < 2; ++open) {
    auto store = sqlite_engine(dir_).open_account_store();
    auto a = store->find("old timer");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->user_id, "Old Timer");
    EXPECT_EQ(a->password_hash, "hash");
    EXPECT_EQ(a->age, 99);
    EXPECT_EQ(a->sex, 'F');
    EXPECT_EQ(a->account_class, "staff");
    EXPECT_EQ(a->keys, (std::vector<std::string>{"SYSOP", "news"}));
    EXPECT_FALSE(a->ansi);
    EXPECT_EQ(a->last_use_date, 23073);
    EXPECT_EQ(a->caller_charset, charset::utf8);
    EXPECT_TRUE(a->paging);
    EXPECT_TRUE(a->visited);
    EXPECT_FALSE(a->locked);
    EXPECT_EQ(store->next_counter("mail"), 42u + static_cast<unsigned>(open));
  }
  EXPECT_EQ(rows_of(dir_ / "board.db", "SELECT count(*) FROM pragma_table_info('accounts')"),
            std::vector<std::string>{"12"});
}

TEST_F(sqlite_engine_fixture, file_that_is_no_data_file_is_an_error_naming_it_and_stays_as_it_was) {
  std::string text = "this is not a database, just text that is long enough to have a header";
  write_file(dir_ / "test.dat", text);
  sqlite_engine engine(dir_);
  try {
    engine.open_keyed_file(dir_ / "test.dat", dir_ / "test.keys", 120);
    FAIL() << "opened";
  } catch (const data_file_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind((dir_ / "test.dat").string() + ": ", 0), 0u) << e.what();
  }
  std::ostringstream out;
  EXPECT_THROW(dump_data_file(engine, dir_ / "test.dat", out), data_file_error);
  std::ifstream in(dir_ / "test.dat", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
}

// Each failure throws the error type of the one who opened the database,
// with a text that starts with the file's name.
TEST_F(sqlite_engine_fixture, failures_name_the_file_in_the_owners_error) {
  fs::path nowhere = dir_ / "no such folder";
  struct {
    const char* what;
    fs::path file;
    std::function<void()> open;
    bool data_file;  // data_file_error, else account_error
  } cases[] = {
      {"keyed file in a missing folder", nowhere / "test.dat",
       [&] { sqlite_engine(dir_).open_keyed_file(nowhere / "test.dat", dir_ / "test.keys", 120); }, true},
      {"keyed file that is a folder", dir_,
       [&] { sqlite_engine(dir_).open_keyed_file(dir_, dir_ / "test.keys", 120); }, true},
      {"accounts in a missing folder", nowhere / "board.db", [&] { sqlite_engine(nowhere).open_account_store(); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string message;
    try {
      c.open();
      ADD_FAILURE() << "opened";
    } catch (const data_file_error& e) {
      EXPECT_TRUE(c.data_file);
      message = e.what();
    } catch (const account_error& e) {
      EXPECT_FALSE(c.data_file);
      message = e.what();
    }
    EXPECT_EQ(message.rfind(c.file.string() + ": ", 0), 0u) << message;
    EXPECT_GT(message.size(), c.file.string().size() + 2) << "a cause follows the name";
  }
}

// The store keeps its statements prepared; each use must end its read, or
// the write-ahead log could never be emptied while the board runs. A find
// that meets a row is where a forgotten reset would show.
TEST_F(sqlite_engine_fixture, account_store_leaves_no_read_open_between_calls) {
  auto store = sqlite_engine(dir_).open_account_store();
  account a;
  a.user_id = "Alice";
  a.last_use_date = 7;
  sqlite::connection other(dir_ / "board.db", SQLITE_OPEN_READWRITE, raise_test_error);
  sqlite::statement checkpoint = other.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
  struct {
    const char* what;
    std::function<void()> call;
  } calls[] = {
      {"save", [&] { store->save(a); }},
      {"find", [&] { ASSERT_TRUE(store->find("alice")); }},
      {"all", [&] { ASSERT_EQ(store->all().size(), 1u); }},
      {"set_last_use_date", [&] { store->set_last_use_date("Alice", 7); }},
      {"next_counter", [&] { store->next_counter("mail"); }},
      {"find again", [&] { ASSERT_EQ(store->find("ALICE")->last_use_date, 7); }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.what);
    store->save(a);  // something in the log to empty
    c.call();
    sqlite::statement_scope scope(checkpoint);
    ASSERT_TRUE(checkpoint.step());
    EXPECT_EQ(checkpoint.column_int(0), 0) << "a reader held the log";
    EXPECT_EQ(fs::file_size(dir_ / "board.db-wal"), 0u);
  }
}

}  // namespace
}  // namespace korvane
