// Network faults made for real: a PostgreSQL server and two board hosts, each
// in a network namespace of this test's own, joined by a bridge in a fourth
// one, with nftables in each host's namespace dropping or resetting its link
// to the database. Nothing reaches the machine's own network: the hosts
// listen on their namespace's loopback, and the test's callers are made
// there (a socket stays in the namespace it was made in). Needs root, ip and
// nft; without them every test says why and is skipped.
//
// What is held: a link dropped for a while logs nobody off, loses nothing a
// caller was told was stored, and the host is back within seconds of the
// link healing; a link reset under idle users logs nobody off, and after it
// each account is on one host only and free to the other once it is gone;
// a host whose machine vanishes has its accounts free at the other host
// within the dead-link figure. Each test prints what a caller saw meanwhile.
//
// KORVANE_NETWORK_LONG=1 adds a 90 s drop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/board_process.h"
#include "tests/support/postgresql_server.h"
#include "tests/support/telnet_client.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
namespace ts = test_support;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;
using ts::log_on;

const fs::path host_program = KORVANE_BINARY_DIR "/korvane-host";

// The shipped dead-link figure: what the README promises.
constexpr auto dead_link = 10s;

// Runs a shell command; its exit code.
int sh(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Why this machine cannot run the suite ("" when it can).
std::string cannot_run() {
  if (geteuid() != 0) return "the network tests make namespaces and need root";
  for (const char* tool : {"ip", "nft"})
    if (sh(std::string("command -v ") + tool + " >/dev/null 2>&1") != 0)
      return std::string("no ") + tool + " (scripts/setup installs iproute2 and nftables)";
  return {};
}

// Runs fn with the calling thread in network namespace name: sockets it
// makes, and processes it starts, are there.
void in_namespace(const std::string& name, const std::function<void()>& fn) {
  int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  int there = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(home, 0);
  ASSERT_GE(there, 0) << name;
  ASSERT_EQ(::setns(there, CLONE_NEWNET), 0) << name;
  fn();
  EXPECT_EQ(::setns(home, CLONE_NEWNET), 0);
  ::close(there);
  ::close(home);
}

// The namespaces, the bridge and the addresses of one test, removed when it
// goes (and any left by an earlier run that was killed, when it comes).
class private_network {
 public:
  static constexpr const char* prefix = "kvnf";
  private_network() : tag_(std::string(prefix) + std::to_string(getpid())) {
    remove_leftovers();
    for (const auto& n : {db(), east(), west(), switch_ns()}) run("ip netns add " + n);
    run("ip -n " + switch_ns() + " link add br0 type bridge");
    run("ip -n " + switch_ns() + " link set br0 up");
    int last = 1;
    for (const auto& n : {db(), east(), west()}) {
      std::string address = "10.254.7." + std::to_string(last++);
      run("ip -n " + n + " link set lo up");
      run("ip link add " + tag_ + "a type veth peer name " + tag_ + "b");
      run("ip link set " + tag_ + "a netns " + n + " name eth0");
      run("ip link set " + tag_ + "b netns " + switch_ns() + " name " + n.substr(tag_.size() + 1));
      run("ip -n " + n + " addr add " + address + "/24 dev eth0");
      run("ip -n " + n + " link set eth0 up");
      run("ip -n " + switch_ns() + " link set " + n.substr(tag_.size() + 1) + " master br0 up");
    }
    for (const auto& n : {east(), west()})
      run("ip netns exec " + n + " nft -f - <<'EOF'\n"
          "table inet korvane_fault {\n"
          "  chain out { type filter hook output priority 0; policy accept; }\n"
          "  chain in { type filter hook input priority 0; policy accept; }\n"
          "}\nEOF");
  }
  ~private_network() {
    for (const auto& n : {db(), east(), west(), switch_ns()}) sh("ip netns delete " + n + " 2>/dev/null");
  }
  private_network(const private_network&) = delete;
  private_network& operator=(const private_network&) = delete;

  std::string db() const { return tag_ + "-db"; }
  std::string east() const { return tag_ + "-east"; }
  std::string west() const { return tag_ + "-west"; }
  static std::string db_address() { return "10.254.7.1"; }

  // Every packet between host and the database is dropped, both ways.
  void drop(const std::string& host) {
    rules(host, "add rule inet korvane_fault out ip daddr " + db_address() + " drop\n"
                "add rule inet korvane_fault in ip saddr " + db_address() + " drop\n");
  }
  // The host's packets to the database are answered with a TCP reset at the
  // host, and nothing from the database reaches it: the host's end breaks at
  // once, the server hears nothing of it.
  void reset(const std::string& host) {
    rules(host, "add rule inet korvane_fault out ip daddr " + db_address() + " meta l4proto tcp reject with tcp reset\n"
                "add rule inet korvane_fault in ip saddr " + db_address() + " drop\n");
  }
  void heal(const std::string& host) {
    rules(host, "flush chain inet korvane_fault out\nflush chain inet korvane_fault in\n");
  }

 private:
  std::string switch_ns() const { return tag_ + "-sw"; }
  void run(const std::string& command) {
    if (sh(command) != 0) throw std::runtime_error("failed: " + command);
  }
  void rules(const std::string& host, const std::string& text) {
    run("ip netns exec " + host + " nft -f - <<'EOF'\n" + text + "EOF");
  }
  // Namespaces of a run whose process is gone.
  static void remove_leftovers() {
    if (!fs::exists("/run/netns")) return;
    for (const auto& entry : fs::directory_iterator("/run/netns")) {
      std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) != 0) continue;
      pid_t owner = std::atoi(name.c_str() + std::strlen(prefix));
      if (owner > 0 && owner != getpid() && ::kill(owner, 0) == 0) continue;
      sh("ip netns delete " + name + " 2>/dev/null");
    }
  }
  std::string tag_;
};

// Runs sql on the database of uri; the first value ("" when none).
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

double seconds_since(clock_type::time_point t) {
  return std::chrono::duration<double>(clock_type::now() - t).count();
}

const char* ann_password = "ann's old kettle";

class network_faults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = cannot_run(); !why.empty()) GTEST_SKIP() << why;
    char pattern[] = "/tmp/korvane-net-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    net_ = std::make_unique<private_network>();
    ::setenv("KORVANE_PG_LISTEN", private_network::db_address().c_str(), 1);
    in_namespace(net_->db(), [&] { server_ = std::make_unique<test_postgresql::private_server>(); });
    ::unsetenv("KORVANE_PG_LISTEN");
    local_uri_ = server_->uri();
    storage_ = "postgresql://postgres@" + private_network::db_address() + ":5432/postgres";
    east_ = start("east", net_->east());
    west_ = start("west", net_->west());
    auto r = ts::run_tool(host_program, {"user", "add", "--data", (root_ / "west").string(), "Ann"},
                          std::string(ann_password) + "\n", {"KORVANE_STORAGE=" + local_uri_});
    ASSERT_TRUE(r.status.clean()) << r.output;
  }
  void TearDown() override {
    east_.reset();
    west_.reset();
    server_.reset();
    net_.reset();
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }

  std::unique_ptr<ts::board_process> start(const std::string& node, const std::string& ns) {
    fs::create_directories(root_ / node);
    std::ofstream(root_ / node / "korvane.toml") << ts::test_board_settings() << "node_name = \"" << node << "\"\n";
    std::unique_ptr<ts::board_process> p;
    in_namespace(ns, [&] {
      p = std::make_unique<ts::board_process>(host_program, root_ / node, root_ / (node + ".out"),
                                              std::vector<std::string>{"KORVANE_STORAGE=" + storage_});
    });
    EXPECT_TRUE(p->wait_until_listening()) << p->output();
    return p;
  }
  // A caller of the host in namespace ns.
  std::unique_ptr<ts::telnet_client> call(const std::string& ns, const ts::board_process& host) {
    std::unique_ptr<ts::telnet_client> c;
    in_namespace(ns, [&] { c = std::make_unique<ts::telnet_client>(host.port()); });
    return c;
  }
  // True once text is in what host has logged, within limit.
  bool host_says(const ts::board_process& host, const std::string& text, std::chrono::seconds limit) {
    for (auto deadline = clock_type::now() + limit; host.output().find(text) == std::string::npos;) {
      if (clock_type::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  // Types one key at a time at c's prompt every 200 ms until done, and gives
  // the longest a key waited for its echo (each key is rubbed out again).
  static double longest_echo(ts::telnet_client& c, const std::function<bool()>& done) {
    double longest = 0;
    while (!done()) {
      auto sent = clock_type::now();
      c.send_keys("x");
      if (!c.wait_for("x", 120s)) return -1;
      longest = std::max(longest, seconds_since(sent));
      c.send_keys("\x7f");
      std::this_thread::sleep_for(200ms);
    }
    return longest;
  }
  // Who is online, from c at the main menu; the listing.
  static std::string who(ts::telnet_client& c, std::chrono::seconds limit) {
    size_t from = c.text().size();
    c.send_line("w");
    if (!c.wait_for("Who is online", limit)) return {};
    c.wait_for("Your choice: ", limit);
    return c.text_since(from);
  }

  fs::path root_;
  std::unique_ptr<private_network> net_;
  std::unique_ptr<test_postgresql::private_server> server_;
  std::string local_uri_, storage_;
  std::unique_ptr<ts::board_process> east_, west_;
};

class dropped_link : public network_faults, public ::testing::WithParamInterface<int> {};

// From the main menu, as an operator: writes a System News notice and says
// whether the board told it was stored (nullopt: it answered neither way).
std::optional<bool> write_news(ts::telnet_client& c, const std::string& subject, std::chrono::seconds limit) {
  std::string answers = "a\r\nW\r\n" + subject + "\r\n";
  for (const char* answer : {"", "", "", "", "", "", "1", "", "", "12/31/40", "Written while the link was down.", "/s"})
    answers += std::string(answer) + "\r\n";
  c.send_keys(answers);
  int told = c.wait_for_one_of({"News of", "could not be stored"}, limit);
  if (told < 0) return std::nullopt;
  c.wait_for("Your choice: ", limit);
  c.send_line("x");
  c.wait_for("Your choice: ", limit);
  return told == 0;
}

TEST_P(dropped_link, logs_nobody_off_loses_nothing_told_stored_and_is_back_soon_after) {
  const auto length = std::chrono::seconds(GetParam());
  if (length > 30s && !std::getenv("KORVANE_NETWORK_LONG")) GTEST_SKIP() << "KORVANE_NETWORK_LONG=1 runs the 90 s drop";
  auto ann = call(net_->west(), *west_);
  ASSERT_TRUE(log_on(*ann, "Ann", ann_password)) << ann->text();
  auto sysop = call(net_->east(), *east_);
  ASSERT_TRUE(log_on(*sysop, "Sysop", ts::sysop_password)) << sysop->text();
  auto probe = call(net_->east(), *east_);
  ASSERT_TRUE(probe->wait_for("User id (or NEW to register): "));

  net_->drop(net_->east());
  const auto dropped = clock_type::now();
  // A caller typing at east all along, and an operator storing a notice.
  double echo = 0;
  std::thread typing([&] { echo = longest_echo(*probe, [&] { return clock_type::now() - dropped >= length; }); });
  auto asked = clock_type::now();
  std::optional<bool> stored = write_news(*sysop, "During the drop", length + 60s);
  const double store_answered = seconds_since(asked);
  typing.join();
  net_->heal(net_->east());
  const auto healed = clock_type::now();

  // Back: east's who-is-online asks the database again, and lists Ann at west.
  bool back = false;
  double back_after = 0;
  for (auto deadline = healed + 5s; !back && clock_type::now() < deadline;) {
    std::string listing = who(*sysop, 5s);
    back = listing.find("cannot be asked") == std::string::npos && listing.find("west") != std::string::npos;
    back_after = seconds_since(healed);
    if (!back) std::this_thread::sleep_for(200ms);
  }
  std::printf("dropped link %llds: the notice was %s after %.1f s, a typed key waited up to %.1f s for its echo,"
              " back %.1f s after healing\n",
              static_cast<long long>(length.count()),
              !stored ? "not answered" : *stored ? "told stored" : "told not stored", store_answered, echo,
              back_after);
  EXPECT_TRUE(back) << "not back within 5 s of healing\n" << east_->output();
  EXPECT_GE(echo, 0) << "the probe's echo never came";
  ASSERT_TRUE(stored.has_value()) << sysop->text();
  const std::string kept = query(local_uri_,
                                 "SELECT count(*) FROM records_korvane_dat"
                                 " WHERE position(convert_to('During the drop', 'UTF8') in data) > 0");
  EXPECT_EQ(kept, *stored ? "1" : "0") << "what the operator was told is what the database has";

  // Nobody was logged off, and Ann's account is on west only.
  for (auto* c : {ann.get(), sysop.get()}) {
    EXPECT_FALSE(c->closed());
    EXPECT_EQ(c->text().find("logged on at another host"), std::string::npos) << c->text();
  }
  ann->send_line("w");
  EXPECT_TRUE(ann->wait_for("Your choice: ", 10s)) << ann->text();
  auto at_east = call(net_->east(), *east_);
  EXPECT_FALSE(log_on(*at_east, "Ann", ann_password));
  EXPECT_NE(at_east->text().find("already on the board"), std::string::npos) << at_east->text();
  EXPECT_EQ(east_->poll(), std::nullopt) << east_->output();
}

INSTANTIATE_TEST_SUITE_P(seconds, dropped_link, ::testing::Values(10, 30, 90),
                         [](const auto& row) { return std::to_string(row.param) + "s"; });

// A reset under idle callers: the host's end of the link breaks at once,
// the server hears nothing and keeps the host's old session with its locks.
// When the link heals the host ends that session, takes its accounts again,
// and logs nobody off; the account is on one host, and free to the other
// once its caller has gone.
TEST_F(network_faults, a_reset_link_logs_no_idle_caller_off_and_frees_the_account_once_gone) {
  auto ann = call(net_->east(), *east_);
  ASSERT_TRUE(log_on(*ann, "Ann", ann_password)) << ann->text();
  const std::string old_backend = query(local_uri_, "SELECT backend_pid FROM presence WHERE user_key = 'ann'");
  ASSERT_FALSE(old_backend.empty());

  net_->reset(net_->east());
  ASSERT_TRUE(host_says(*east_, "the connection is lost", 30s)) << east_->output();
  std::this_thread::sleep_for(10s);  // the fault's length: nothing to wait for but the clock
  net_->heal(net_->east());
  const auto healed = clock_type::now();
  ASSERT_TRUE(host_says(*east_, "connected again", 15s)) << east_->output();
  std::printf("reset link 10 s: connected again %.1f s after healing; the old session ended by %s\n",
              seconds_since(healed),
              east_->output().find("ended this host's previous session") != std::string::npos ? "the host"
                                                                                              : "the server");

  // The old session is gone (ended by the host, or by the server's
  // keepalives) and Ann's account is held by east's new one.
  std::string now_held;
  for (auto deadline = clock_type::now() + 15s; clock_type::now() < deadline; std::this_thread::sleep_for(100ms)) {
    now_held = query(local_uri_, "SELECT backend_pid FROM presence WHERE user_key = 'ann'");
    if (!now_held.empty() && now_held != old_backend) break;
  }
  EXPECT_NE(now_held, old_backend);
  EXPECT_EQ(query(local_uri_, "SELECT count(*) FROM pg_stat_activity WHERE pid = " + old_backend), "0");
  EXPECT_FALSE(ann->closed());
  EXPECT_EQ(ann->text().find("logged on at another host"), std::string::npos) << ann->text();
  ann->send_line("w");
  EXPECT_TRUE(ann->wait_for("Your choice: ", 10s)) << ann->text();

  // One host at a time: refused at west while on at east, admitted once gone.
  {
    auto at_west = call(net_->west(), *west_);
    EXPECT_FALSE(log_on(*at_west, "Ann", ann_password));
    EXPECT_NE(at_west->text().find("already on the board"), std::string::npos) << at_west->text();
  }
  ann->send_line("g");
  ASSERT_TRUE(ann->wait_for_close(15s));
  auto gone = clock_type::now();
  bool admitted = false;
  while (!admitted && clock_type::now() - gone < dead_link + 5s) {
    auto at_west = call(net_->west(), *west_);
    admitted = log_on(*at_west, "Ann", ann_password);
  }
  std::printf("reset link 10 s: admitted at west %.1f s after leaving east\n", seconds_since(gone));
  EXPECT_TRUE(admitted) << west_->output();
  EXPECT_EQ(east_->poll(), std::nullopt) << east_->output();
}

// East's machine vanishes: its link carries nothing more and the host dies
// without a word reaching the database. Its accounts are free at west within
// the dead-link figure.
TEST_F(network_faults, a_vanished_hosts_accounts_are_free_at_the_other_within_the_dead_link_figure) {
  auto ann = call(net_->east(), *east_);
  ASSERT_TRUE(log_on(*ann, "Ann", ann_password)) << ann->text();
  net_->drop(net_->east());
  east_->kill();
  const auto vanished = clock_type::now();
  bool admitted = false;
  while (!admitted && clock_type::now() - vanished < dead_link + 10s) {
    auto at_west = call(net_->west(), *west_);
    admitted = log_on(*at_west, "Ann", ann_password);
    if (!admitted) std::this_thread::sleep_for(500ms);
  }
  const double after = seconds_since(vanished);
  std::printf("vanished host: its account free at the other host after %.1f s\n", after);
  EXPECT_TRUE(admitted) << west_->output();
  EXPECT_LT(after, std::chrono::duration<double>(dead_link + 5s).count()) << "the dead-link figure is 10 s";
}

}  // namespace
}  // namespace korvane
