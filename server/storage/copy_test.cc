// Copying a board between storages: a board played on SQLite, copied into a
// PostgreSQL database and from there into a new data directory, comes back
// byte for byte (dumps, accounts with their SSH keys, counters, mail references), equal keys in
// their order; a target holding anything is refused and left as it was.
#include "server/storage/copy.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server/config/config.h"
#include "server/datafiles/test_records.h"
#include "server/script/script_runner.h"
#include "server/storage/dump.h"
#include "server/text/json.h"
#include "tests/support/postgresql_server.h"
#include "tests/support/storage_engines.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Everything a board holds, as text: each data file's dump, the accounts,
// the counters and the mail references.
std::string contents(named_storage& s) {
  // The tests compare this text whole, so two storages match only when they also list their files,
  // accounts, counters and references in the same order.
  std::ostringstream out;
  for (const auto& file : s.engine->data_files()) {
    out << "== " << file.name << " " << file.keys[0].offset << "/" << file.keys[0].length << " "
        << file.keys[1].offset << "/" << file.keys[1].length << " " << file.max_length << "\n";
    // The dump goes by key 0, with ties in insertion order. Two records that share only key 1 can
    // therefore swap their insertion order without changing this text; the round trip test fetches
    // by key 1 to see that.
    dump_data_file(*s.engine, s.data_dir / file.name, out);
  }
  auto accounts = s.engine->open_account_store();
  for (const auto& a : accounts->all()) {
    out << "account " << a.user_id << "|" << a.password_hash << "|" << a.age << "|" << a.sex << "|"
        << a.account_class << "|" << a.ansi << "|" << a.last_use_date << "|";
    for (const auto& k : a.keys) out << k << ",";
    out << "\n";
    for (const auto& k : accounts->ssh_keys(a.user_id))
      out << "ssh key " << k.type << " " << k.blob << " " << k.comment << " " << k.fingerprint << " " << k.added
          << "\n";
  }
  for (const auto& [name, value] : accounts->counters()) out << "counter " << name << " " << value << "\n";
  auto references = s.engine->open_mail_references();
  // A reference is bytes rather than text, so it is written as a JSON string of one character per
  // byte, which keeps control bytes and line ends visible on one line.
  for (uint32_t n : references->numbers()) out << "reference " << n << " " << json_string(*references->read(n), json_bytes::one_per_byte) << "\n";
  return out.str();
}

// Each test gets a data directory and a PostgreSQL database of its own, so what one test leaves
// behind cannot make copy_board refuse the target of another.
class copy_fixture : public ::testing::Test, protected temporary_data_dir {
 protected:
  // The storage variable is cleared because storage_setting prefers it to korvane.toml: left set,
  // it could send a board opened by its directory alone to another storage.
  void SetUp() override {
    make_data_dir();
    ::unsetenv(storage_variable);
    database_ = test_postgresql::create_database();
  }
  void TearDown() override {
    // The storages a test opens are its own locals, so their engines are gone by the time the
    // database is dropped.
    test_postgresql::drop_database(database_);
    remove_data_dir();
  }

  // A board played on SQLite in dir_/board: notices of every kind, mail with
  // an attachment reference, accounts; and a data file of its own whose
  // records share key values.
  void play_board() {
    std::ifstream in(fs::path(KORVANE_SOURCE_DIR) / "tests/sessions/delivery_flow.script");
    std::stringstream script;
    script << in.rdbuf();
    std::ostringstream transcript;
    script_result r = run_script(script.str(), "delivery_flow.script", dir_ / "board", transcript);
    ASSERT_TRUE(r.ok) << r.error;
    auto board = open_storage("sqlite", dir_ / "board");
    auto ties = board->open_keyed_file(dir_ / "board" / "ties.dat", dir_ / "test.keys", 100);
    // The records are chosen so that insertion order and key order disagree. On key 1, "same" is
    // shared by "first" (key 0 "b") and "second" (key 0 "a"), so a copy made in key-0 order would
    // put "second" ahead. On key 0, "a" is shared by "second" and "third".
    for (auto [k0, k1, tag] : {std::tuple{"b", "same", "first"}, {"a", "same", "second"}, {"a", "other", "third"}})
      ASSERT_TRUE(ties->insert(make_record(k0, k1, tag)));
    auto accounts = board->open_account_store();
    auto first = accounts->all().front();
    // Two keys go to one account, the second with an empty comment, so the copy must keep several
    // keys per account and empty fields too.
    ASSERT_TRUE(accounts->add_ssh_key(first.user_id, {"ssh-ed25519", "AAAAkey", "one", "SHA256:one", 7}));
    ASSERT_TRUE(accounts->add_ssh_key(first.user_id, {"ssh-rsa", "AAAAother", "", "SHA256:two", 9}));
  }

  std::string database_;
};

TEST_F(copy_fixture, a_board_goes_to_postgresql_and_back_byte_for_byte) {
  play_board();
  named_storage original = open_named_storage("sqlite:" + (dir_ / "board").string());
  std::string before = contents(original);
  // Two empty boards would also compare equal, so the original is first shown to hold data files
  // and a mail reference.
  ASSERT_NE(before.find("== email.dat"), std::string::npos);
  ASSERT_NE(before.find("== korvane.dat"), std::string::npos);
  ASSERT_NE(before.find("reference 1 \"rules.txt"), std::string::npos) << before;

  named_storage database = open_named_storage(database_);
  std::ostringstream report;
  copy_board(original, database, report);
  // Checked after the first leg as well as the second, so that a loss on the way into PostgreSQL
  // is not put down to the way back.
  EXPECT_EQ(contents(database), before);
  EXPECT_NE(report.str().find("copied ties.dat: 3 records\n"), std::string::npos) << report.str();
  EXPECT_NE(report.str().find("copied 2 SSH keys\n"), std::string::npos) << report.str();

  named_storage back = open_named_storage("sqlite:" + (dir_ / "back").string());
  copy_board(database, back, report);
  EXPECT_EQ(contents(back), before);
  // Of records with equal keys, the first inserted is still met first.
  auto ties = back.engine->open_keyed_file(dir_ / "back" / "ties.dat", dir_ / "none.keys", 100);
  std::string record;
  // Key 1 "same" matches "first" and "second"; "first" must come back although its key 0, "b",
  // sorts after "a".
  ASSERT_TRUE(ties->fetch(1, 1, fetch_operation::equal, "same", record));
  EXPECT_EQ(tag_of(record), "first");
  // Key 0 "a" matches "second" and "third", and "second" was inserted earlier.
  ASSERT_TRUE(ties->fetch(1, 0, fetch_operation::equal, "a", record));
  EXPECT_EQ(tag_of(record), "second");
}

// Each case puts a single kind of thing into an otherwise empty target, so every test that
// something_in makes is reached in turn. The text in what must be the words something_in returns,
// since it is looked for in the error.
TEST_F(copy_fixture, a_target_with_anything_of_a_board_is_refused_and_kept) {
  play_board();
  named_storage original = open_named_storage("sqlite:" + (dir_ / "board").string());
  struct {
    const char* what;
    // A plain function pointer takes only lambdas without captures, so the fixture's directory is
    // handed in as a parameter.
    void (*fill)(named_storage& target, const fs::path& dir);
  } cases[] = {
      {"the data file test.dat",
       [](named_storage& t, const fs::path& dir) {
         ASSERT_TRUE(t.engine->open_keyed_file(t.data_dir / "test.dat", dir / "test.keys", 100)->insert("x"));
       }},
      {"accounts", [](named_storage& t, const fs::path&) { t.engine->open_account_store()->save(account{"Zed"}); }},
      {"counters", [](named_storage& t, const fs::path&) { t.engine->open_account_store()->next_counter("mail"); }},
      {"mail references", [](named_storage& t, const fs::path&) { t.engine->open_mail_references()->write(9, "x"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new database for each case: something left from an earlier one would be found first and
    // named in place of this case's.
    std::string uri = test_postgresql::create_database();
    named_storage target = open_named_storage(uri);
    c.fill(target, dir_);
    // Taken after the fill and before the copy, so the comparison below shows whether the refused
    // copy changed anything.
    std::string held = contents(target);
    std::ostringstream report;
    try {
      copy_board(original, target, report);
      ADD_FAILURE() << "copied";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("holds ") + c.what + " already"), std::string::npos)
          << e.what();
    }
    // The refusal comes before the first "copied" line, so the report stays empty.
    EXPECT_EQ(report.str(), "");
    EXPECT_EQ(contents(target), held);
    // The target is still in scope here, so its engine is let go by hand first: PostgreSQL does
    // not normally drop a database that still has a connection.
    target.engine.reset();
    test_postgresql::drop_database(uri);
  }
}

TEST_F(copy_fixture, storages_are_named_sqlite_dir_or_a_uri) {
  // "sqlite" is a setting open_storage accepts, but it names no directory to copy, and "sqlite:"
  // has nothing after its seven characters. The others are neither form.
  for (const char* wrong : {"sqlite", "sqlite:", "board", "mysql://h/b", ""}) {
    SCOPED_TRACE(wrong);
    EXPECT_THROW(open_named_storage(wrong), config_error);
  }
  // No board to copy: nothing is made in the target.
  named_storage empty = open_named_storage("sqlite:" + (dir_ / "nothing").string());
  named_storage target = open_named_storage(database_);
  std::ostringstream report;
  // The target is empty and passes the first check, so what throws is the source having no account
  // store.
  EXPECT_THROW(copy_board(empty, target, report), std::runtime_error);
  EXPECT_TRUE(target.engine->data_files().empty());
}

}  // namespace
}  // namespace korvane
