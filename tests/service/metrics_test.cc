// The admin door of a running board, asked over loopback by a real HTTP
// client: /healthz answers ok while the doors listen and the storage
// answers, and each of /metrics's counters and gauges moves when its event
// happens (a caller connects, logs on, types a wrong password, is locked out,
// is shown notices; the database goes away and comes back; the loop is held
// up; callers wait for their passwords to be checked).
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/board_process.h"
#include "tests/support/postgresql_server.h"
#include "tests/support/run_program.h"
#include "tests/support/telnet_client.h"
#include "tests/support/temp_dir.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;
using test_support::board_process;
using test_support::telnet_client;

const fs::path host = KORVANE_BINARY_DIR "/korvane-host";

struct answer {
  unsigned status = 0;
  std::string content_type;
  std::string body;
};

// GET path from 127.0.0.1:port, within a deadline; nullopt when it fails.
std::optional<answer> fetch(uint16_t port, const std::string& path) {
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  beast::flat_buffer buffer;
  http::request<http::empty_body> request(http::verb::get, path, 11);
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  http::response<http::string_body> response;
  bool ok = false;
  stream.expires_after(10s);
  stream.async_connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port),
                       [&](beast::error_code connected) {
                         if (connected) return;
                         http::async_write(stream, request, [&](beast::error_code written, size_t) {
                           if (written) return;
                           http::async_read(stream, buffer, response, [&](beast::error_code read, size_t) {
                             ok = !read;
                           });
                         });
                       });
  io.run();
  if (!ok) return std::nullopt;
  return answer{response.result_int(), std::string(response[http::field::content_type]), response.body()};
}

// The value of the sample named (with its labels) in a /metrics text, or -1.
double sample(const std::string& text, const std::string& name) {
  size_t at = 0;
  while ((at = text.find(name + " ", at)) != std::string::npos) {
    if (at == 0 || text[at - 1] == '\n') return std::stod(text.substr(at + name.size() + 1));
    at += name.size();
  }
  return -1;
}

// Asks /metrics until the sample has the value, within a deadline.
bool metric_reaches(uint16_t port, const std::string& name, double value, std::string& seen) {
  auto deadline = std::chrono::steady_clock::now() + 15s;
  do {
    if (auto a = fetch(port, "/metrics")) {
      seen = a->body;
      if (sample(a->body, name) == value) return true;
    }
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// Asks /metrics until the sample is at least value, within a deadline.
bool metric_at_least(uint16_t port, const std::string& name, double value, std::string& seen) {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  do {
    if (auto a = fetch(port, "/metrics")) {
      seen = a->body;
      if (sample(a->body, name) >= value) return true;
    }
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// Asks /healthz until it answers status, within a deadline; the last answer.
std::optional<answer> health_becomes(uint16_t port, unsigned status) {
  auto deadline = std::chrono::steady_clock::now() + 30s;
  std::optional<answer> last;
  do {
    last = fetch(port, "/healthz");
    if (last && last->status == status) return last;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return last;
}

// The admin door's port, once the board has printed it (a moment after
// the telnet door's, which is what the launcher waits for); 0 when it does
// not come within a deadline.
uint16_t admin_port_of(board_process& board) {
  static const std::regex admin_line("admin door on [^ ]+ port ([0-9]+)");
  auto deadline = std::chrono::steady_clock::now() + 20s;
  do {
    std::smatch m;
    std::string output = board.output();
    if (std::regex_search(output, m, admin_line)) return static_cast<uint16_t>(std::stoi(m[1]));
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < deadline && !board.poll());
  return 0;
}

// A board with its admin door on any free port, in a folder of its own,
// with settings as its korvane.toml (admin_port = 0 among them).
class admin_board {
 public:
  explicit admin_board(const std::string& settings, const std::vector<std::string>& env = {})
      : data_(dir_.path() / "board") {
    fs::create_directories(data_);
    std::ofstream(data_ / "korvane.toml") << settings;
    board_.emplace(host, data_, dir_.path() / "out", env);
    if (board_->wait_until_listening()) admin_ = admin_port_of(*board_);
  }
  // Listening, with the admin door's port known.
  bool started() const { return admin_ != 0; }
  board_process& board() { return *board_; }
  const fs::path& data() const { return data_; }
  uint16_t admin() const { return admin_; }
  std::string output() const { return board_->output(); }
  // SIGTERM; whether it ended cleanly, with what it said when not.
  ::testing::AssertionResult stops_cleanly() {
    auto status = board_->stop();
    if (status && status->clean()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << (status ? status->text() : "still running") << "\n" << output();
  }

 private:
  temp_dir dir_;
  fs::path data_;
  std::optional<board_process> board_;
  uint16_t admin_ = 0;
};

TEST(metrics, health_and_each_counter_moves_when_its_event_happens) {
  admin_board b(test_support::test_board_settings() + "admin_port = 0\nlockout_after_failures = 2\n");
  ASSERT_TRUE(b.started()) << b.output();
  board_process& board = b.board();
  const uint16_t admin = b.admin();

  auto health = fetch(admin, "/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200u);
  EXPECT_EQ(health->body, "ok\n");
  auto missing = fetch(admin, "/other");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404u);

  auto first = fetch(admin, "/metrics");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200u);
  EXPECT_EQ(first->content_type, "text/plain; version=0.0.4; charset=utf-8");
  const std::string& text = first->body;
  for (const char* family : {"# TYPE korvane_callers gauge", "# TYPE korvane_logons_total counter",
                             "# TYPE korvane_failed_logons_total counter", "# TYPE korvane_lockouts_total counter",
                             "# TYPE korvane_password_queue gauge", "# TYPE korvane_loop_lag_seconds gauge",
                             "# TYPE korvane_output_cut_offs_total counter"})
    EXPECT_NE(text.find(family), std::string::npos) << family << "\n" << text;
  EXPECT_EQ(sample(text, "korvane_callers{door=\"telnet\"}"), 0) << text;
  EXPECT_EQ(sample(text, "korvane_callers{door=\"ssh\"}"), 0) << text;
  EXPECT_EQ(sample(text, "korvane_logons_total"), 0) << text;
  EXPECT_EQ(sample(text, "korvane_failed_logons_total"), 0) << text;
  EXPECT_EQ(sample(text, "korvane_lockouts_total"), 0) << text;
  EXPECT_EQ(sample(text, "korvane_password_queue"), 0) << text;
  EXPECT_GE(sample(text, "korvane_loop_lag_seconds"), 0) << text;

  std::string seen;
  telnet_client sysop(board.port());
  ASSERT_TRUE(test_support::log_on(sysop, "Sysop", test_support::sysop_password)) << sysop.text();
  EXPECT_TRUE(metric_reaches(admin, "korvane_callers{door=\"telnet\"}", 1, seen)) << seen;
  EXPECT_TRUE(metric_reaches(admin, "korvane_logons_total", 1, seen)) << seen;

  // Two wrong passwords for one id from one address lock it out there.
  telnet_client guesser(board.port());
  EXPECT_FALSE(test_support::log_on(guesser, "Sysop", "not-the-password"));
  EXPECT_TRUE(metric_reaches(admin, "korvane_failed_logons_total", 1, seen)) << seen;
  EXPECT_TRUE(metric_reaches(admin, "korvane_callers{door=\"telnet\"}", 2, seen)) << seen;
  EXPECT_TRUE(metric_reaches(admin, "korvane_lockouts_total", 0, seen)) << seen;
  ASSERT_TRUE(guesser.send_line("Sysop"));
  ASSERT_TRUE(guesser.wait_for("Password: "));
  ASSERT_TRUE(guesser.send_line("still-not-it"));
  EXPECT_TRUE(metric_reaches(admin, "korvane_failed_logons_total", 2, seen)) << seen;
  EXPECT_TRUE(metric_reaches(admin, "korvane_lockouts_total", 1, seen)) << seen;
  EXPECT_TRUE(metric_reaches(admin, "korvane_logons_total", 1, seen)) << seen;

  guesser.close();
  EXPECT_TRUE(metric_reaches(admin, "korvane_callers{door=\"telnet\"}", 1, seen)) << seen;
  health = fetch(admin, "/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200u) << health->body;

  EXPECT_TRUE(b.stops_cleanly());
}

// Each kind of notice moves its own count as it reaches a caller: news
// shown and mail filed at the logon, a logoff message shown at the logoff.
// The notices are posted by the tool while the board runs.
TEST(metrics, notices_delivered_count_by_kind) {
  admin_board b(test_support::test_board_settings() + "admin_port = 0\n");
  ASSERT_TRUE(b.started()) << b.output();
  board_process& board = b.board();
  const uint16_t admin = b.admin();
  std::string seen;
  for (const char* kind : {"news", "mail", "logoff"})
    EXPECT_TRUE(metric_reaches(admin, std::string("korvane_notices_delivered_total{kind=\"") + kind + "\"}", 0, seen))
        << seen;

  std::ofstream(b.data().parent_path() / "body") << "Tonight at ten.\n";
  for (const char* kind : {"news", "mail", "logoff"}) {
    test_support::program_result posted = test_support::run_program(
        host.string(),
        {"notices", "post", "--data", b.data().string(), "--subject", std::string("A ") + kind, "--kind", kind,
         "--expires", "2030-01-01", "--body-file", (b.data().parent_path() / "body").string()},
        b.data().parent_path());
    ASSERT_EQ(posted.exit_code, 0) << posted.err;
  }
  telnet_client sysop(board.port());
  ASSERT_TRUE(test_support::log_on(sysop, "Sysop", test_support::sysop_password)) << sysop.text();
  EXPECT_TRUE(metric_reaches(admin, "korvane_notices_delivered_total{kind=\"news\"}", 1, seen)) << seen;
  EXPECT_TRUE(metric_reaches(admin, "korvane_notices_delivered_total{kind=\"mail\"}", 1, seen)) << seen;
  EXPECT_TRUE(metric_reaches(admin, "korvane_notices_delivered_total{kind=\"logoff\"}", 0, seen)) << seen;
  ASSERT_TRUE(sysop.send_line("g") && sysop.wait_for_close()) << sysop.text();
  EXPECT_TRUE(metric_reaches(admin, "korvane_notices_delivered_total{kind=\"logoff\"}", 1, seen)) << seen;
  EXPECT_TRUE(metric_reaches(admin, "korvane_notices_delivered_total{kind=\"news\"}", 1, seen)) << seen;

  EXPECT_TRUE(b.stops_cleanly());
}

// The database stops under the board: /healthz turns 503 naming the
// storage, the failed statements count as storage errors, and when it is
// back the board says ok again and counts the reconnect.
TEST(metrics, storage_trouble_moves_health_and_the_storage_counters) {
  test_postgresql::private_server server;
  admin_board b(test_support::test_board_settings() + "admin_port = 0\n", {"KORVANE_STORAGE=" + server.uri()});
  ASSERT_TRUE(b.started()) << b.output();
  board_process& board = b.board();
  const uint16_t admin = b.admin();
  auto health = health_becomes(admin, 200);
  ASSERT_TRUE(health && health->status == 200u) << board.output();
  std::string seen;
  EXPECT_TRUE(metric_reaches(admin, "korvane_storage_reconnects_total", 0, seen)) << seen;

  server.halt();
  health = health_becomes(admin, 503);
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 503u);
  EXPECT_NE(health->body.find("the storage has not answered"), std::string::npos) << health->body;
  EXPECT_TRUE(metric_at_least(admin, "korvane_storage_errors_total", 1, seen)) << seen;

  server.resume();
  health = health_becomes(admin, 200);
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200u) << health->body << board.output();
  EXPECT_TRUE(metric_at_least(admin, "korvane_storage_reconnects_total", 1, seen)) << seen;

  EXPECT_TRUE(b.stops_cleanly());
}

// A board held up (stopped for two and a half seconds, as a long handler
// would hold it) shows that much loop lag.
TEST(metrics, loop_lag_shows_a_loop_held_up) {
  admin_board b(test_support::test_board_settings() + "admin_port = 0\n");
  ASSERT_TRUE(b.started()) << b.output();
  board_process& board = b.board();
  const uint16_t admin = b.admin();

  std::string seen;
  EXPECT_TRUE(metric_at_least(admin, "korvane_loop_lag_seconds", 0, seen)) << seen;
  EXPECT_LT(sample(seen, "korvane_loop_lag_seconds"), 1.0) << seen;
  ASSERT_EQ(kill(board.pid(), SIGSTOP), 0);
  std::this_thread::sleep_for(2500ms);
  ASSERT_EQ(kill(board.pid(), SIGCONT), 0);
  EXPECT_TRUE(metric_at_least(admin, "korvane_loop_lag_seconds", 1.0, seen)) << seen;

  EXPECT_TRUE(b.stops_cleanly());
}

// Callers from many addresses typing their passwords at once show in the
// password queue while they wait for a worker (an address has one check
// at a time, so one address cannot fill it).
TEST(metrics, the_password_queue_shows_callers_waiting_for_a_worker) {
  // The shipped hashing cost, so that checks take a worker for a while; all
  // the callers at their prompts at once.
  admin_board b("port = 0\nadmin_port = 0\npassword_cost = \"interactive\"\nmax_logons_at_once = 24\n");
  ASSERT_TRUE(b.started()) << b.output();
  board_process& board = b.board();
  const uint16_t admin = b.admin();

  constexpr int caller_count = 24;
  const std::string password = "quiet-harbour-lantern-42";
  for (int i = 0; i < caller_count; ++i) {
    auto added = test_support::run_tool(host, {"user", "add", "--data", b.data().string(), "Caller" + std::to_string(i)},
                                        password + "\n");
    ASSERT_TRUE(added.status.clean()) << added.output;
  }
  std::vector<std::unique_ptr<telnet_client>> callers;
  for (int i = 0; i < caller_count; ++i) {
    callers.push_back(std::make_unique<telnet_client>(
        board.port(), telnet_client::options{.from = "127.0.1." + std::to_string(i + 1)}));
    telnet_client& c = *callers.back();
    ASSERT_TRUE(c.wait_for("User id (or NEW to register): ")) << c.text();
    ASSERT_TRUE(c.send_line("Caller" + std::to_string(i)));
    ASSERT_TRUE(c.wait_for("Password: ")) << c.text();
  }
  std::string seen;
  for (auto& c : callers) ASSERT_TRUE(c->send_line(password));
  EXPECT_TRUE(metric_at_least(admin, "korvane_password_queue", 1, seen)) << seen;
  EXPECT_TRUE(metric_reaches(admin, "korvane_logons_total", caller_count, seen)) << seen;
  EXPECT_TRUE(metric_reaches(admin, "korvane_password_queue", 0, seen)) << seen;

  EXPECT_TRUE(b.stops_cleanly());
}

}  // namespace
}  // namespace korvane
