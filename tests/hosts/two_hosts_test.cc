// Several hosts, one board: two korvane-host serve processes, each with a
// data directory of its own and both with their storage in one PostgreSQL
// database, met by telnet callers. What one host stores reaches the other's
// callers; an account is on the board once, at whichever host, and is free
// again once that host dies (when the database has ended its session); the
// midnight routines run once between them; and a board whose database
// server stops and starts again under it tells its callers what it could
// not store and carries on.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/storage/postgresql/postgresql_engine.h"
#include "tests/support/board_process.h"
#include "tests/support/notice_records.h"
#include "tests/support/postgresql_server.h"
#include "tests/support/telnet_client.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
namespace ts = test_support;
using namespace std::chrono_literals;

const fs::path host_program = KORVANE_BINARY_DIR "/korvane-host";

// From the main menu, as an operator: writes a System News notice for
// everyone in category 0; the text that came back.
std::string write_news(ts::telnet_client& c, const std::string& subject, const std::string& body) {
  size_t from = c.text().size();
  c.send_line("a");
  EXPECT_TRUE(c.wait_for("Your choice: "));
  for (const std::string& answer : {std::string("W"), subject, std::string(), std::string(), std::string(),
                                    std::string(), std::string(), std::string(), std::string("1"), std::string(),
                                    std::string(), std::string("12/31/40"), body, std::string("/s")}) {
    c.send_line(answer);
  }
  EXPECT_TRUE(c.wait_for_one_of({"News of", "could not be stored"}) >= 0);
  EXPECT_TRUE(c.wait_for("Your choice: "));
  c.send_line("x");
  EXPECT_TRUE(c.wait_for("Your choice: "));
  return c.text_since(from);
}

// Runs sql on the database of uri; the first value it gives ("" when none).
std::string query(const std::string& uri, const std::string& sql) {
  PGconn* conn = PQconnectdb(uri.c_str());
  std::string value;
  if (PQstatus(conn) == CONNECTION_OK) {
    PGresult* r = PQexec(conn, sql.c_str());
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) value = PQgetvalue(r, 0, 0);
    PQclear(r);
  }
  PQfinish(conn);
  return value;
}

// The backend of the database server that held a host's session for the
// account of user_key ("" when none).
std::string backend_of(const std::string& uri, const std::string& user_key) {
  return query(uri, "SELECT backend_pid FROM presence WHERE user_key = '" + user_key + "'");
}

// Waits until the server has ended backend, and with it the locks it held:
// it does so a moment after the host's connection ends, once the backend
// notices. True when it is gone within limit.
bool backend_ended(const std::string& uri, const std::string& backend, std::chrono::seconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (query(uri, "SELECT 1 FROM pg_stat_activity WHERE pid = " + backend) == "1") {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A board host: its data directory, its node name, its process.
struct board_host {
  fs::path dir;
  std::unique_ptr<ts::board_process> process;

  board_host(const fs::path& root, const std::string& node, const std::string& storage,
             const std::vector<std::string>& env = {}) : dir(root / node) {
    fs::create_directories(dir);
    std::ofstream(dir / "korvane.toml") << ts::test_board_settings() << "node_name = \"" << node << "\"\n";
    std::vector<std::string> all = env;
    all.push_back("KORVANE_STORAGE=" + storage);
    process = std::make_unique<ts::board_process>(host_program, dir, root / (node + ".out"), all);
  }
  uint16_t port() const { return process->port(); }
};

class two_hosts : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/korvane-hosts-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    storage_ = test_postgresql::create_database();
  }
  void TearDown() override {
    east_.reset();
    west_.reset();
    test_postgresql::drop_database(storage_);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // Starts east, then west (east makes the board's operator).
  void start_both(const std::vector<std::string>& env = {}) {
    east_ = std::make_unique<board_host>(root_, "east", storage_, env);
    ASSERT_TRUE(east_->process->wait_until_listening()) << east_->process->output();
    west_ = std::make_unique<board_host>(root_, "west", storage_, env);
    ASSERT_TRUE(west_->process->wait_until_listening()) << west_->process->output();
  }
  void add_user(const std::string& id, const std::string& password) {
    auto r = ts::run_tool(host_program, {"user", "add", "--data", west_->dir.string(), id}, password + "\n",
                          {"KORVANE_STORAGE=" + storage_});
    ASSERT_TRUE(r.status.clean()) << r.output;
  }

  fs::path root_;
  std::string storage_;
  std::unique_ptr<board_host> east_, west_;
};

TEST_F(two_hosts, a_notice_written_at_one_host_reaches_a_caller_of_the_other) {
  start_both();
  add_user("Ann", "ann's old kettle");
  ts::telnet_client sysop(east_->port());
  ASSERT_TRUE(log_on(sysop, "Sysop", ts::sysop_password));
  std::string written = write_news(sysop, "Hall opens", "The hall opens at noon.");
  ASSERT_NE(written.find("News of"), std::string::npos) << written;

  // The sysop's tools at the other host read it from the database too.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"dump", "--decode", (west_->dir / "korvane.dat").string()},
        std::vector<std::string>{"notices", "--data", west_->dir.string()}}) {
    auto r = ts::run_tool(host_program, args, "", {"KORVANE_STORAGE=" + storage_});
    EXPECT_TRUE(r.status.clean()) << args[0] << ": " << r.output;
    EXPECT_NE(r.output.find("Hall opens"), std::string::npos) << args[0] << ": " << r.output;
  }

  ts::telnet_client ann(west_->port());
  ASSERT_TRUE(log_on(ann, "Ann", "ann's old kettle"));
  EXPECT_NE(ann.text().find("The hall opens at noon."), std::string::npos) << ann.text();
  // Who is online at west names both callers and their hosts.
  size_t from = ann.text().size();
  ann.send_line("w");
  ASSERT_TRUE(ann.wait_for("Who is online"));
  ASSERT_TRUE(ann.wait_for("Your choice: "));
  std::string list = ann.text_since(from);
  list = list.substr(0, list.find("Main menu"));
  EXPECT_NE(list.find("Host"), std::string::npos) << list;
  bool ann_at_west = false, sysop_at_east = false;
  for (size_t at = 0, end; (end = list.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string row = list.substr(at, end - at);
    ann_at_west = ann_at_west || (row.find("Ann ") != std::string::npos && row.find("west") != std::string::npos);
    sysop_at_east = sysop_at_east || (row.find("Sysop") != std::string::npos && row.find("the main menu") != std::string::npos &&
                                      row.find("east") != std::string::npos);
  }
  EXPECT_TRUE(ann_at_west) << list;
  EXPECT_TRUE(sysop_at_east) << list;
}

TEST_F(two_hosts, an_account_on_one_host_is_refused_at_the_other_until_that_host_dies) {
  start_both();
  add_user("Ann", "ann's old kettle");
  ts::telnet_client at_east(east_->port());
  ASSERT_TRUE(log_on(at_east, "Ann", "ann's old kettle"));

  ts::telnet_client at_west(west_->port());
  EXPECT_FALSE(log_on(at_west, "ann", "ann's old kettle"));
  EXPECT_NE(at_west.text().find("That account is already on the board."), std::string::npos) << at_west.text();

  // The host dies without a word; the database frees what its connection
  // held as soon as it has ended that connection's backend.
  std::string east_backend = backend_of(storage_, "ann");
  ASSERT_FALSE(east_backend.empty());
  east_->process->kill();
  ASSERT_TRUE(backend_ended(storage_, east_backend)) << "the server kept the dead host's session";
  EXPECT_TRUE(log_on(at_west, "Ann", "ann's old kettle")) << at_west.text();
  // Her first visit never ended (its host died), so this is still a welcome.
  EXPECT_NE(at_west.text().find("Welcome, Ann."), std::string::npos) << at_west.text();
  // And the account is held again: a second caller at west is refused.
  ts::telnet_client again(west_->port());
  EXPECT_FALSE(log_on(again, "Ann", "ann's old kettle"));
  EXPECT_NE(again.text().find("That account is already on the board."), std::string::npos) << again.text();
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The way to the database server of a URI for one host alone: a folder whose
// socket entry links to the server's, which the test can take away (the
// host then cannot connect) and put back.
class own_way_in {
 public:
  own_way_in(const fs::path& folder, const std::string& uri) : folder_(folder) {
    const std::string marker = "?host=";
    fs::path server_sockets = uri.substr(uri.find(marker) + marker.size());
    for (const auto& entry : fs::directory_iterator(server_sockets)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(".s.PGSQL.", 0) == 0 && name.find(".lock") == std::string::npos) socket_ = entry.path();
    }
    fs::create_directories(folder_);
    open();
    uri_ = uri.substr(0, uri.find(marker)) + marker + folder_.string();
  }
  const std::string& uri() const { return uri_; }
  void close() { fs::remove(folder_ / socket_.filename()); }
  void open() { fs::create_symlink(socket_, folder_ / socket_.filename()); }

 private:
  fs::path folder_, socket_;
  std::string uri_;
};

// A host that loses its database for a while loses the holds on its
// callers' accounts with it, and another host may log one of them on
// meanwhile. When the first connects again, that visit ends there: the
// caller is told, after the logoff routines. The break is logged once, and
// its end once.
TEST_F(two_hosts, an_account_taken_elsewhere_while_a_host_was_cut_off_is_logged_off_there) {
  own_way_in east_way(root_ / "east-way", storage_);
  east_ = std::make_unique<board_host>(root_, "east", east_way.uri());
  ASSERT_TRUE(east_->process->wait_until_listening()) << east_->process->output();
  west_ = std::make_unique<board_host>(root_, "west", storage_);
  ASSERT_TRUE(west_->process->wait_until_listening()) << west_->process->output();
  add_user("Ann", "ann's old kettle");
  {
    // A logoff notice, so that the logoff routines show.
    ts::telnet_client sysop(east_->port());
    ASSERT_TRUE(log_on(sysop, "Sysop", ts::sysop_password));
    sysop.send_line("a");
    ASSERT_TRUE(sysop.wait_for("Your choice: "));
    for (const char* answer : {"W", "Thanks for calling", "", "", "", "", "", "", "3", "", "12/31/40",
                               "Come back soon.", "/s"}) {
      sysop.send_line(answer);
    }
    ASSERT_TRUE(sysop.wait_for("Come back soon.")) << sysop.text();
    sysop.send_line("x");
    ASSERT_TRUE(sysop.wait_for("Your choice: "));
    sysop.send_line("g");
    ASSERT_TRUE(sysop.wait_for_close());
  }
  ts::telnet_client at_east(east_->port());
  ASSERT_TRUE(log_on(at_east, "Ann", "ann's old kettle")) << at_east.text();

  // East's connection ends, and it cannot make another.
  east_way.close();
  std::string east_backend = backend_of(storage_, "ann");
  ASSERT_FALSE(east_backend.empty());
  query(storage_, "SELECT pg_terminate_backend(" + east_backend + ")");
  // Gone with its locks (they go as the backend ends, after it says goodbye).
  ASSERT_TRUE(backend_ended(storage_, east_backend));
  auto east_says = [&](const std::string& text, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (east_->process->output().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  };
  ASSERT_TRUE(east_says("the connection is lost", 10s)) << east_->process->output();

  // Meanwhile Ann logs on at west, which knows nothing of her visit at east.
  ts::telnet_client at_west(west_->port());
  ASSERT_TRUE(log_on(at_west, "Ann", "ann's old kettle")) << at_west.text();
  // East stays cut off until its poll of the accounts has met the break
  // (logged once, as counted below).
  ASSERT_TRUE(east_says("accounts: changes not looked at", 10s)) << east_->process->output();
  east_way.open();

  // East connects again at its next attempt, finds Ann taken and ends her visit there.
  const size_t before = at_east.text().size();
  EXPECT_TRUE(at_east.wait_for("on at another host. Goodbye.", 40s))
      << at_east.text_since(before) << east_->process->output();
  EXPECT_TRUE(at_east.wait_for_close());
  std::string farewell = at_east.text_since(before);
  EXPECT_LT(farewell.find("Come back soon."), farewell.find("your account was logged on at another host"))
      << "the logoff routines ran first:\n" << farewell;
  EXPECT_NE(east_->process->output().find("Ann logged off (channel"), std::string::npos);

  // Ann stays on at west, and only there.
  at_west.send_line("w");
  EXPECT_TRUE(at_west.wait_for("Your choice: ")) << at_west.text();
  ts::telnet_client again_at_east(east_->port());
  EXPECT_FALSE(log_on(again_at_east, "Ann", "ann's old kettle"));
  EXPECT_NE(again_at_east.text().find("That account is already on the board."), std::string::npos)
      << again_at_east.text();

  const std::string log = east_->process->output();
  EXPECT_EQ(count_of(log, "accounts: changes not looked at"), 1u) << log;
  EXPECT_EQ(count_of(log, "accounts: changes looked at again"), 1u) << log;
  EXPECT_EQ(west_->process->poll(), std::nullopt);
  EXPECT_EQ(east_->process->poll(), std::nullopt);
}

// A time zone in which local midnight comes seconds from now, for both hosts.
std::string zone_with_midnight_in(int seconds) {
  std::time_t now = std::time(nullptr);
  long utc_of_day = static_cast<long>(now % 86400);
  long wanted_local = 86400 - seconds;
  long offset = ((utc_of_day - wanted_local) % 86400 + 86400) % 86400;  // local = UTC - offset
  char zone[32];
  std::snprintf(zone, sizeof zone, "KVN+%02ld:%02ld:%02ld", offset / 3600, offset / 60 % 60, offset % 60);
  return zone;
}

// The day ("YYYY-MM-DD") stamped on the first line of a host's log holding
// what; "" when there is none.
std::string day_logged(const std::string& log, const std::string& what) {
  size_t at = log.find(what);
  if (at == std::string::npos) return "";
  size_t line = log.rfind('\n', at);
  line = line == std::string::npos ? 0 : line + 1;
  return log[line] == '[' ? log.substr(line + 1, 10) : "";
}

TEST_F(two_hosts, the_midnight_routines_run_once_with_both_hosts_up) {
  // A notice that expired long ago, for the purge to remove.
  {
    postgresql_engine engine(storage_, root_ / "east");
    fs::create_directories(root_ / "east");
    std::ofstream(root_ / "east" / "korvane.keys") << "key 0 0 30\nkey 1 30 30\n";
    auto notices = engine.open_keyed_file(root_ / "east" / "korvane.dat", root_ / "east" / "korvane.keys", 4252);
    ASSERT_TRUE(notices->insert(ts::notice_bytes({.subject = "Long gone",
                                                  .posted_date = pack_date(2019, 12, 1),
                                                  .posted_time = pack_time(9, 0, 0),
                                                  .expiry_date = pack_date(2020, 1, 1)})));
  }
  // Midnight well after both have started, however loaded the machine: a
  // host that starts after it waits for the next one.
  constexpr auto to_midnight = 15s;
  start_both({"TZ=" + zone_with_midnight_in(static_cast<int>(to_midnight.count()))});
  auto ran = [&](board_host& h) { return h.process->output().find("midnight: running the midnight routines"); };
  auto passed = [&](board_host& h) { return h.process->output().find("midnight: the routines of today ran on another host"); };
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    bool east_done = ran(*east_) != std::string::npos || passed(*east_) != std::string::npos;
    bool west_done = ran(*west_) != std::string::npos || passed(*west_) != std::string::npos;
    if (east_done && west_done) break;
    std::this_thread::sleep_for(50ms);
  }
  // Each host's log, stamped in its local time, says it was listening the
  // day before its midnight line.
  for (board_host* h : {east_.get(), west_.get()}) {
    const std::string log = h->process->output();
    EXPECT_LT(day_logged(log, "[info] listening on "), day_logged(log, "midnight: "))
        << "the hosts were not up before midnight\n" << log;
  }
  int runs = (ran(*east_) != std::string::npos) + (ran(*west_) != std::string::npos);
  int passes = (passed(*east_) != std::string::npos) + (passed(*west_) != std::string::npos);
  EXPECT_EQ(runs, 1) << east_->process->output() << west_->process->output();
  EXPECT_EQ(passes, 1);
  postgresql_engine engine(storage_, root_ / "east");
  int left = 0;
  engine.list_records(root_ / "east" / "korvane.dat", [&](const stored_record&) { ++left; });
  EXPECT_EQ(left, 0) << "the expired notice was not purged";
}

TEST(board_start, without_its_database_server_a_board_says_why_and_does_not_start) {
  char pattern[] = "/tmp/korvane-hosts-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  fs::path root = pattern;
  std::string nowhere = "postgresql://korvane:hunter2@/board?host=" + (root / "no-server").string();
  {
    board_host h(root, "alone", nowhere);
    auto status = h.process->wait(20s);
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->clean());
    std::string out = h.process->output();
    EXPECT_NE(out.find("postgresql://korvane@/board?host=" + (root / "no-server").string() + ": cannot connect"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
    EXPECT_EQ(h.process->output().find("listening"), std::string::npos);
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

// The database server stops under a running board and starts again.
TEST(database_restart, callers_are_told_what_was_not_stored_and_the_board_carries_on) {
  char pattern[] = "/tmp/korvane-hosts-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  fs::path root = pattern;
  {
    test_postgresql::private_server server;
    board_host h(root, "solo", server.uri());
    ASSERT_TRUE(h.process->wait_until_listening()) << h.process->output();
    ts::telnet_client sysop(h.port());
    ASSERT_TRUE(log_on(sysop, "Sysop", ts::sysop_password));
    std::string first = write_news(sysop, "Before", "Stored before the stop.");
    ASSERT_NE(first.find("News of"), std::string::npos) << first;

    server.halt();
    std::string refused = write_news(sysop, "During", "Written while the server is down.");
    EXPECT_NE(refused.find("That could not be stored: nothing was saved."), std::string::npos) << refused;
    // A caller arriving now is told, not cut off.
    ts::telnet_client newcomer(h.port());
    EXPECT_FALSE(log_on(newcomer, "Sysop", ts::sysop_password));
    EXPECT_NE(newcomer.text().find("cannot reach its accounts just now"), std::string::npos) << newcomer.text();

    server.resume();
    // The store after the board has its connection again is stored.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (h.process->output().find("connected again") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    std::string after = write_news(sysop, "After", "Stored after the restart.");
    EXPECT_NE(after.find("News of"), std::string::npos) << after;
    EXPECT_EQ(h.process->poll(), std::nullopt) << "the board ended: " << h.process->output();
    EXPECT_NE(h.process->output().find("connected again"), std::string::npos) << h.process->output();

    // What was acknowledged is there, what was refused is not.
    postgresql_engine engine(server.uri(), h.dir);
    std::vector<std::string> subjects;
    engine.list_records(h.dir / "korvane.dat", [&](const stored_record& r) {
      if (!r.data.empty() && r.data[0] == '\x05') subjects.emplace_back(r.data.data() + 64);
    });
    EXPECT_EQ(subjects, (std::vector<std::string>{"Before", "After"}));
    // A caller's next try works.
    sysop.send_line("g");
    ASSERT_TRUE(sysop.wait_for("Goodbye"));
    ts::telnet_client later(h.port());
    EXPECT_TRUE(log_on(later, "Sysop", ts::sysop_password)) << later.text();
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace korvane
