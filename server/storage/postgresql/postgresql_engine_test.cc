// The PostgreSQL engine on a real server: the schema a board gets, data
// file names and the tables they map to, a password that never shows, two
// hosts on one database, a backend that stops answering, and a server
// stopped and started again under an open board.
#include "server/storage/postgresql/postgresql_engine.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server/datafiles/test_records.h"
#include "tests/support/postgresql_server.h"
#include "tests/support/storage_engines.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Every row of a query on the database of uri, columns joined by '|'.
std::vector<std::string> rows_of(const std::string& uri, const char* sql) {
  // This is a libpq connection of its own, apart from the engine's session, so the rows read here
  // are those the engine has committed.
  PGconn* conn = PQconnectdb(uri.c_str());
  std::vector<std::string> rows;
  PGresult* r = PQexec(conn, sql);
  // EXPECT rather than ASSERT, which needs a void function. After a failed query PQntuples is 0,
  // so the function still clears its result, closes the connection and returns no rows.
  EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQresultErrorMessage(r);
  for (int i = 0; i < PQntuples(r); ++i) {
    std::string row;
    // PQgetvalue gives an empty string for NULL, so a NULL and an empty text look alike in the
    // joined row. Columns 'a', NULL and 'b' come out as "a||b".
    for (int c = 0; c < PQnfields(r); ++c) row += (c ? "|" : "") + std::string(PQgetvalue(r, i, c));
    rows.push_back(row);
  }
  PQclear(r);
  PQfinish(conn);
  return rows;
}

// Gives each test its own data directory and database. Tests keep their engines as locals, which
// are gone before TearDown runs; this matters because PostgreSQL refuses a plain DROP DATABASE
// while a session is still connected to it.
class postgresql_engine_fixture : public ::testing::Test, protected temporary_data_dir {
 protected:
  void SetUp() override {
    make_data_dir();
    uri_ = test_postgresql::create_database();
  }
  void TearDown() override {
    test_postgresql::drop_database(uri_);
    remove_data_dir();
  }
  std::string uri_;
};

TEST_F(postgresql_engine_fixture, a_board_gets_one_table_a_file_beside_its_accounts) {
  postgresql_engine engine(uri_, dir_);
  engine.open_keyed_file(dir_ / "test.dat", dir_ / "test.keys", 300).reset();
  engine.open_account_store().reset();
  engine.open_mail_references().reset();
  EXPECT_EQ(rows_of(uri_,
                    "SELECT table_name, column_name, data_type, is_nullable FROM information_schema.columns"
                    " WHERE table_schema = 'public' AND table_name IN ('records_test_dat', 'data_files')"
                    " ORDER BY table_name, ordinal_position"),
            (std::vector<std::string>{
                "data_files|name|text|NO", "data_files|table_name|text|NO", "data_files|format|integer|NO",
                "data_files|key0_offset|integer|NO", "data_files|key0_length|integer|NO",
                "data_files|key1_offset|integer|NO", "data_files|key1_length|integer|NO",
                "data_files|max_length|integer|NO", "records_test_dat|id|bigint|NO",
                "records_test_dat|key0|bytea|NO", "records_test_dat|key1|bytea|NO",
                "records_test_dat|data|bytea|NO"}));
  EXPECT_EQ(rows_of(uri_, "SELECT indexdef FROM pg_indexes WHERE tablename = 'records_test_dat' ORDER BY indexname"),
            (std::vector<std::string>{
                "CREATE INDEX records_test_dat_key0 ON public.records_test_dat USING btree (key0, id)",
                "CREATE INDEX records_test_dat_key1 ON public.records_test_dat USING btree (key1, id)",
                "CREATE UNIQUE INDEX records_test_dat_pkey ON public.records_test_dat USING btree (id)"}));
  EXPECT_EQ(rows_of(uri_, "SELECT * FROM data_files"),
            std::vector<std::string>{"test.dat|records_test_dat|1|0|30|30|30|300"});
  EXPECT_EQ(rows_of(uri_,
                    "SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY tablename"),
            (std::vector<std::string>{"accounts", "counters", "data_files", "logon_networks", "mail_references",
                                      "records_test_dat", "ssh_keys"}));
}

// Accounts made before they could be locked: the table gains the column,
// every account unlocked, and keeps a lock from then on.
TEST_F(postgresql_engine_fixture, accounts_without_the_locked_column_gain_it_unlocked) {
  {
    PGconn* conn = PQconnectdb(uri_.c_str());
    PGresult* r = PQexec(conn,
                         "CREATE TABLE accounts (user_key text COLLATE \"C\" PRIMARY KEY, user_id text NOT NULL,"
                         " id bigint GENERATED ALWAYS AS IDENTITY UNIQUE, password_hash text NOT NULL,"
                         " age integer NOT NULL, sex text NOT NULL, class text NOT NULL, keys text NOT NULL,"
                         " ansi integer NOT NULL, last_use_date integer NOT NULL);"
                         "INSERT INTO accounts (user_key, user_id, password_hash, age, sex, class, keys, ansi,"
                         " last_use_date) VALUES ('ann', 'Ann', '$argon2id$x', 40, 'F', 'staff', 'SYSOP', 1, 23650),"
                         " ('old', 'Old', '$argon2id$y', 120, 'M', '', '', 0, 23650)");
    // PQexec runs several statements as one transaction and returns the last result, or that of
    // the statement that failed, so this one check covers both the table and its rows.
    EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQresultErrorMessage(r);
    PQclear(r);
    PQfinish(conn);
  }
  // The first pass meets the old table and must find Ann unlocked; it then locks her. The second
  // pass opens the table again and must find the lock kept, which shows that a later opening does
  // not reset the column.
  for (int opening = 0; opening < 2; ++opening) {
    postgresql_engine engine(uri_, dir_);
    auto store = engine.open_account_store();
    // The stored user_key is 'ann', so this lookup also depends on the store ignoring the case of
    // the name it is given.
    auto ann = store->find("ANN");
    ASSERT_TRUE(ann);
    EXPECT_EQ(ann->user_id, "Ann");
    EXPECT_EQ(ann->keys, std::vector<std::string>{"SYSOP"});
    EXPECT_EQ(ann->locked, opening == 1);
    // And the terminal settings they had before there were any.
    EXPECT_EQ(ann->caller_charset, charset::utf8);
    EXPECT_TRUE(ann->paging);
    EXPECT_TRUE(ann->visited);
    EXPECT_EQ(store->find("old")->age, 99) << "ages once ran to 120";
    ann->locked = true;
    store->save(*ann);
  }
  // The default lives in the table itself, so an INSERT that does not name the column, like the
  // one above, still makes an unlocked account.
  EXPECT_EQ(rows_of(uri_, "SELECT column_default FROM information_schema.columns WHERE table_name = 'accounts'"
                          " AND column_name = 'locked'"),
            std::vector<std::string>{"0"});
}

TEST_F(postgresql_engine_fixture, data_file_names_map_to_tables_and_a_clash_is_refused) {
  postgresql_engine engine(uri_, dir_);
  write_file(dir_ / "x.keys", "key 0 0 30\nkey 1 30 30\n");
  fs::create_directories(dir_ / "Sub");
  write_file(dir_ / "Sub" / "Mail.keys", "key 0 4 30\nkey 1 146 11\n");
  engine.open_keyed_file(dir_ / "email.dat", dir_ / "x.keys", 100).reset();
  // Letters are made small and every byte other than a letter or digit becomes '_': "Sub/Mail.dat"
  // gives "sub_mail_dat", and the prefix makes it records_sub_mail_dat.
  engine.open_keyed_file(dir_ / "Sub" / "Mail.dat", dir_ / "Sub" / "Mail.keys", 400).reset();
  // 'S' (0x53) sorts before 'e' (0x65) in byte order, whereas a language collation would usually
  // put email.dat first. The expected order, here and in files[0] below, therefore depends on the
  // collation of the test database.
  EXPECT_EQ(rows_of(uri_, "SELECT name, table_name FROM data_files ORDER BY name"),
            (std::vector<std::string>{"Sub/Mail.dat|records_sub_mail_dat", "email.dat|records_email_dat"}));
  auto files = engine.data_files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "Sub/Mail.dat");
  EXPECT_EQ(files[0].keys[1].offset, 146u);
  EXPECT_EQ(files[0].max_length, 400u);
  // The first name differs from email.dat, yet both map to records_email_dat. The last is one byte
  // over the limit of 48, which leaves room for the longest identifier: 8 bytes of "records_", 48
  // of name and 5 of "_key0" make 61, within PostgreSQL's 63.
  struct {
    fs::path file;
    std::string error;
  } refused[] = {
      {dir_ / "email_dat", "its table records_email_dat is that of the data file email.dat already"},
      {dir_.parent_path() / "elsewhere.dat", "not inside the board's data directory"},
      {dir_ / std::string(49, 'a'), "a data file's name must have 1 to 48 bytes"},
  };
  for (const auto& r : refused) {
    try {
      engine.open_keyed_file(r.file, dir_ / "x.keys", 100);
      ADD_FAILURE() << "opened " << r.file;
    } catch (const data_file_error& e) {
      std::string what = e.what();
      // rfind with position 0 can match only at the start, so this checks that the message begins
      // with the path of the file.
      EXPECT_EQ(what.rfind(r.file.string() + ": ", 0), 0u) << what;
      EXPECT_NE(what.find(r.error), std::string::npos) << what;
    }
  }
  // A refused opening must leave no catalogue row behind, so the two files opened above are still
  // the whole list.
  EXPECT_EQ(engine.data_files().size(), 2u);
}

TEST_F(postgresql_engine_fixture, a_password_in_the_uri_is_never_shown) {
  // The test server trusts its local users and ignores the password.
  std::string with_password = "postgresql://postgres:hunter2@/" + uri_.substr(uri_.find("@/") + 2);
  postgresql_engine engine(with_password, dir_);
  EXPECT_EQ(engine.name().find("hunter2"), std::string::npos) << engine.name();
  EXPECT_EQ(engine.name().rfind("postgresql://postgres@/t", 0), 0u) << engine.name();
  try {
    // libpq takes a host that begins with a slash as the directory of a Unix socket. No server
    // listens in the test's data directory, so the connection fails locally, without any network.
    postgresql_engine down("postgresql://korvane:hunter2@/board?host=" + dir_.string(), dir_);
    FAIL() << "connected to no server";
  } catch (const data_file_error& e) {
    std::string what = e.what();
    EXPECT_EQ(what.find("hunter2"), std::string::npos) << what;
    EXPECT_EQ(what.rfind("postgresql://korvane@/board?host=" + dir_.string() + ": cannot connect: ", 0), 0u) << what;
  }
  // A URI libpq cannot read is refused without being repeated.
  try {
    // "%zz" is not a valid percent escape, so libpq fails while parsing the URI, before it tries
    // to connect.
    open_storage("postgresql://korvane:hunter2@/board?%zz", dir_);
    FAIL() << "opened";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos) << e.what();
  }
}

// Two hosts: each its own engine on the one database.
TEST_F(postgresql_engine_fixture, two_hosts_share_files_accounts_and_counters) {
  postgresql_engine first(uri_, dir_), second(uri_, dir_);
  auto a = first.open_keyed_file(dir_ / "test.dat", dir_ / "test.keys", 120);
  auto b = second.open_keyed_file(dir_ / "test.dat", dir_ / "test.keys", 120);
  ASSERT_TRUE(a->insert(make_record("k", "x", "from first")));
  std::string record;
  // Besides showing the other host's insert, this fetch gives channel 1 of b the record id that
  // update_last needs; without it the update would be refused.
  ASSERT_TRUE(b->fetch(1, 0, fetch_operation::equal, "k", record));
  EXPECT_EQ(tag_of(record), "from first");
  ASSERT_TRUE(b->update_last(1, make_record("k", "x", "from second")));
  // An equal fetch queries the table each time and is not served from rows read ahead, so a sees
  // b's update at once.
  ASSERT_TRUE(a->fetch(1, 0, fetch_operation::equal, "k", record));
  EXPECT_EQ(tag_of(record), "from second");

  auto accounts_a = first.open_account_store();
  auto accounts_b = second.open_account_store();
  std::vector<uint32_t> numbers;
  // Even steps ask the second host and odd ones the first. An unbroken 1 to 10 means that neither
  // store hands out numbers from a block of its own.
  for (int i = 0; i < 10; ++i) numbers.push_back((i % 2 ? accounts_a : accounts_b)->next_counter("mail"));
  EXPECT_EQ(numbers, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

  auto references_a = first.open_mail_references();
  auto references_b = second.open_mail_references();
  // The explicit length keeps the two trailing NULs, 9 bytes of name and 2 more, which a plain C
  // string would lose. The read must return all 11.
  references_a->write(7, std::string("notes.txt\0\0", 11));
  EXPECT_EQ(references_b->read(7), std::string("notes.txt\0\0", 11));
  EXPECT_EQ(references_b->numbers(), std::vector<uint32_t>{7});
  references_b->remove(7);
  EXPECT_EQ(references_a->read(7), std::nullopt);
}

// The last-use date commits without waiting for the server's disk, and only
// it: the setting that does so ends with the statement's transaction.
TEST_F(postgresql_engine_fixture, the_last_use_date_alone_commits_without_waiting_for_the_disk) {
  postgresql_engine engine(uri_, dir_);
  auto accounts = engine.open_account_store();
  account a;
  a.user_id = "Nina";
  accounts->save(a);
  accounts->set_last_use_date("nina", 101);
  // The setting belongs to a session, so it has to be asked on the engine's own; a connection from
  // rows_of would say nothing about it. If the relaxed setting outlasted its statement, later
  // writes through this session would no longer wait for the disk.
  EXPECT_EQ(engine.session().query_value("SHOW synchronous_commit"), "on");
  auto found = accounts->find("NINA");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->last_use_date, 101);
  EXPECT_TRUE(found->visited);
}

// Waits until check holds; false when it does not within limit.
template <typename Check>
bool eventually(Check check, std::chrono::seconds limit) {
  for (auto deadline = std::chrono::steady_clock::now() + limit; !check();) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Who is online on the other hosts, a page at a time: in order of user id
// ignoring case, after a name, among the names that begin with a search,
// and never a visit of the host that asks or one whose host is gone.
TEST_F(postgresql_engine_fixture, the_other_hosts_visits_come_a_page_at_a_time) {
  postgresql_engine east(uri_, dir_), west(uri_, dir_);
  auto accounts = east.open_account_store();
  for (const char* id : {"Cleo", "ann", "Bea", "Bill", "bo", "Dan", "Eve"}) {
    account a;
    a.user_id = id;
    accounts->save(a);
  }
  auto at_east = east.open_presence("east");
  auto at_west = west.open_presence("west");
  for (const char* id : {"Cleo", "ann", "Bea", "Bill", "bo"}) ASSERT_TRUE(at_east->claim(id, "telnet", "the main menu", 7));
  ASSERT_TRUE(at_west->claim("Dan", "ssh", "the mailbox", 9));
  {
    // A host whose connection ended: its rows stay, and count for nobody.
    postgresql_engine gone(uri_, dir_);
    ASSERT_TRUE(gone.open_presence("gone")->claim("Eve", "web", "the main menu", 1));
  }
  // The server ends the gone host's backend, and frees its lock, soon after.
  ASSERT_TRUE(eventually([&] { return at_west->elsewhere_count() == 5; }, std::chrono::seconds(20)));
  auto ids = [](const std::vector<visit>& page) {
    std::string out;
    for (const visit& v : page) out += (out.empty() ? "" : ",") + v.user_id;
    return out;
  };
  struct {
    const char* after;
    const char* search;
    size_t limit;
    const char* ids;
  } cases[] = {
      {"", "", 3, "ann,Bea,Bill"}, {"bill", "", 3, "bo,Cleo"}, {"", "b", 10, "Bea,Bill,bo"},
      {"bea", "b", 1, "Bill"},     {"", "bi", 10, "Bill"},      {"", "z", 10, ""},
      {"cleo", "", 10, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ids(at_west->elsewhere_page(c.after, c.search, c.limit)), c.ids) << c.after << " / " << c.search;
  EXPECT_EQ(at_west->elsewhere_count(), 5u);
  EXPECT_EQ(at_east->elsewhere_count(), 1u);
  std::vector<visit> dan = at_east->elsewhere_page("", "", 10);
  ASSERT_EQ(dan.size(), 1u);
  EXPECT_EQ(dan[0].node + " " + dan[0].door + " " + dan[0].where + " " + std::to_string(dan[0].since),
            "west ssh the mailbox 9");
}

// Holds a backend of the server stopped (SIGSTOP) until it goes: a server
// that has the host's connection and answers nothing on it.
class stopped_backend {
 public:
  explicit stopped_backend(int pid) : pid_(pid) { stopped_ = ::kill(pid_, SIGSTOP) == 0; }
  ~stopped_backend() { go_on(); }
  bool stopped() const { return stopped_; }
  void go_on() {
    if (stopped_) ::kill(pid_, SIGCONT);
    stopped_ = false;
  }

 private:
  int pid_;
  bool stopped_ = false;
};

// A backend that stops answering holds the host no longer than the
// statement timeout and the dead-link figure: the host gives the connection
// up and connects again. Its users' accounts are still held by that stuck
// backend of its own, which is not another host: nobody's visit ends, and
// each account is held again once the old backend is gone. Meanwhile the
// account is on no other host either.
TEST_F(postgresql_engine_fixture, an_account_held_by_this_hosts_stuck_backend_is_taken_again_not_lost) {
  using namespace std::chrono_literals;
  postgresql_engine east(uri_, dir_, pg::link_settings{2s, 1s, 2s});
  postgresql_engine west(uri_, dir_);
  auto accounts = east.open_account_store();
  account ann;
  ann.user_id = "Ann";
  accounts->save(ann);
  auto at_east = east.open_presence("east");
  auto at_west = west.open_presence("west");
  ASSERT_TRUE(at_east->claim("Ann", "telnet", "the main menu", 0));
  const int old_backend = east.session().backend_pid();
  auto holder = [&] {
    return rows_of(uri_,
                   "SELECT pid FROM pg_locks WHERE locktype = 'advisory' AND granted AND objsubid = 1"
                   " AND database = (SELECT oid FROM pg_database WHERE datname = current_database())");
  };
  ASSERT_EQ(holder(), std::vector<std::string>{std::to_string(old_backend)});

  stopped_backend stuck(old_backend);
  ASSERT_TRUE(stuck.stopped());
  EXPECT_THROW(at_east->elsewhere(), std::runtime_error) << "a statement with no answer ends";
  // The next statements find the new connection once it is made.
  ASSERT_TRUE(eventually(
      [&] {
        try {
          at_east->elsewhere();
          return true;
        } catch (const std::runtime_error&) {
          return false;
        }
      },
      20s));
  EXPECT_NE(east.session().backend_pid(), old_backend);
  EXPECT_EQ(east.session().previous_backend().pid, old_backend);
  EXPECT_EQ(at_east->lost_visits(), std::vector<std::string>{}) << "the host's own old backend is no other host";
  EXPECT_FALSE(at_west->claim("Ann", "telnet", "the main menu", 0));

  stuck.go_on();
  ASSERT_TRUE(eventually([&] { return holder() != std::vector<std::string>{std::to_string(old_backend)}; }, 20s));
  EXPECT_EQ(at_east->lost_visits(), std::vector<std::string>{});
  EXPECT_EQ(holder(), std::vector<std::string>{std::to_string(east.session().backend_pid())});
  EXPECT_FALSE(at_west->claim("Ann", "telnet", "the main menu", 0));
  at_east->release("Ann");
  EXPECT_TRUE(at_west->claim("Ann", "telnet", "the main menu", 0));
}

// The session tells the server its statement timeout, and keeps the lock
// wait the board sets, on the first connection and on every later one.
TEST_F(postgresql_engine_fixture, the_session_settings_hold_on_every_connection) {
  using namespace std::chrono_literals;
  postgresql_engine engine(uri_, dir_, pg::link_settings{5s, 7s, 10s});
  engine.set_lock_wait(1500ms);
  for (int connection = 0; connection < 2; ++connection) {
    EXPECT_EQ(engine.session().query_value("SHOW statement_timeout"), "7s");
    EXPECT_EQ(engine.session().query_value("SHOW lock_timeout"), "1500ms");
    EXPECT_EQ(engine.session().query_value("SHOW synchronous_commit"), "on");
    if (connection == 1) break;
    std::string backend = std::to_string(engine.session().backend_pid());
    rows_of(uri_, ("SELECT pg_terminate_backend(" + backend + ", 5000)").c_str());
    ASSERT_TRUE(eventually(
        [&] {
          try {
            return engine.session().query_value("SELECT 1") == "1";
          } catch (const pg::error&) {
            return false;
          }
        },
        std::chrono::seconds(20)));
    EXPECT_EQ(engine.session().connection_number(), 2u);
  }
}

// The server stops under an open board and comes back: what a write
// acknowledged stays, what it refused was not made, and the board goes on
// without being opened again.
class postgresql_restart : public ::testing::Test, protected temporary_data_dir {
 protected:
  void SetUp() override { make_data_dir(); }
  void TearDown() override { remove_data_dir(); }
  // The test stops and restarts its server, so it has one of its own instead of the server the
  // other fixture's databases are on.
  test_postgresql::private_server server_;
};

TEST_F(postgresql_restart, writes_fail_while_the_server_is_down_and_work_again_after) {
  postgresql_engine engine(server_.uri(), dir_);
  auto file = engine.open_keyed_file(dir_ / "test.dat", dir_ / "test.keys", 120);
  auto accounts = engine.open_account_store();
  ASSERT_TRUE(file->insert(make_record("a", "", "before")));
  std::string record;
  // Channel 1 now holds a record id. The update below therefore gets as far as the stopped server,
  // rather than being refused because nothing was fetched.
  ASSERT_TRUE(file->fetch(1, 0, fetch_operation::equal, "a", record));

  server_.halt();
  // Keyed files log a database error and report it as false, while the account store throws
  // account_error, hence the two kinds of check.
  EXPECT_FALSE(file->insert(make_record("b", "", "while down")));
  EXPECT_FALSE(file->update_last(1, make_record("a", "", "changed while down")));
  EXPECT_FALSE(file->fetch(2, 0, fetch_operation::equal, "a", record));
  EXPECT_THROW(accounts->next_counter("mail"), account_error);

  server_.resume();
  // The first attempt after the server is back may fall in the back-off.
  bool stored = false;
  // Tries for up to 20 seconds with a pause of 50 ms between attempts, and stops at the first
  // insert that succeeds, so "after" should be stored once.
  for (auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !stored && std::chrono::steady_clock::now() < give_up;) {
    stored = file->insert(make_record("c", "", "after"));
    if (!stored) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(stored);
  std::vector<std::string> tags;
  file->for_each(0, [&](std::string_view r) { tags.push_back(tag_of(std::string(r))); });
  // In key 0 order "a" comes before "c". The missing "b", the unchanged tag of "a" and the single
  // "after" show that no failed write left a trace.
  EXPECT_EQ(tags, (std::vector<std::string>{"before", "after"}));
  // The call that threw while the server was down used up no number, so the first successful one
  // gets 1.
  EXPECT_EQ(accounts->next_counter("mail"), 1u);
}

}  // namespace
}  // namespace korvane
