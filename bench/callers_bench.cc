// Callers bench: N paced callers, each from a loopback address of its own
// (127.1.x.y), against a real korvane-host serve and against the plain echo
// server built beside it (bench/echo_server.cc), in one run, the two taking
// turns round by round in a shuffled order. Every caller sends one line a
// second, each at its own phase of the second; the figures, over a window
// once every caller is on, are the p50 and p99 of the time from a line to
// the end of its answer, the lines answered a second, the server's CPU (its
// whole process, as a share of one core) and its memory a channel (resident
// memory in the window less that before the first caller, over the callers
// on), each side by side with the echo server's and as a ratio board/echo.
//
// Modes: "read" (the default): a caller logs on, enters the notices module
// and asks, once a second, for today's notices (R and today's date: three
// short notices); "who": a caller at the main menu asks who is online (W)
// once a second, leaving the list at once when it offers more.
//
//   callers_bench [CALLERS] [--mode read|who] [--seconds S] [--rounds N]
//                 [--threads T] [--ramp PER_SECOND]
//   (KORVANE_HOST picks the board's binary, KORVANE_ECHO_SERVER the echo's)
//
// Each side needs a file descriptor a caller, and so does the bench: both
// raise their soft limit to the hard one, and the bench says so when the
// hard limit is too low for CALLERS (see the README for raising it).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "server/accounts/account_store.h"
#include "server/accounts/passwords.h"
#include "server/network/asio.h"
#include "server/storage/storage_engine.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using asio::ip::tcp;
using korvane::bench::figure;

const std::string operator_password = "operator-pass-7Qx";
const std::string user_password = "bench-password-7Qx";
const std::string menu_prompt = "Your choice: ";
// The who-is-online list's own prompt, when it has more than a page.
const std::string more_prompt = "X to go back: ";

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

long status_kib(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
  return -1;
}

// The CPU time pid has used, user and system, in seconds.
double cpu_seconds(pid_t pid) {
  std::string text = read_text("/proc/" + std::to_string(pid) + "/stat");
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stoul(field);
    if (i == 15) {
      stime = std::stoul(field);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A server under test: the board or the echo server, its output to log.
struct server_process {
  pid_t pid = -1;
  uint16_t port = 0;
  fs::path log;

  bool start(const std::vector<std::string>& command, const fs::path& log_file, const std::vector<std::string>& env_add) {
    log = log_file;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string log_name = log.string();
    posix_spawn_file_actions_addopen(&actions, 1, log_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.insert(env_text.end(), env_add.begin(), env_add.end());
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> args = command;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    std::regex listening("listening on \\S+ port (\\d+)");
    auto deadline = clock_type::now() + std::chrono::seconds(60);
    while (clock_type::now() < deadline) {
      std::smatch m;
      std::string text = read_text(log);
      if (std::regex_search(text, m, listening)) {
        port = static_cast<uint16_t>(std::stoi(m[1]));
        return true;
      }
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // SIGTERM, and SIGKILL when it has not ended within grace: the board
  // logs every caller off on the way out, which the bench does not time.
  void stop(std::chrono::seconds grace) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    auto deadline = clock_type::now() + grace;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (clock_type::now() > deadline) {
        ::kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid = -1;
  }
};

// The loopback address of caller i: 127.1.x.y, one of its own.
asio::ip::address_v4 caller_address(size_t i) {
  return asio::ip::address_v4(
      static_cast<uint32_t>((127u << 24) | ((1u + i / 62500) << 16) | (((i % 62500) / 250) << 8) | (i % 250 + 1)));
}

std::string today_text() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char text[16];
  std::strftime(text, sizeof text, "%m/%d/%y", &local);
  return text;
}

enum class mode { read, who };

// What the callers of one thread measured; each thread keeps its own.
struct tally {
  std::vector<double> samples;  // ms, lines sent in the window
  size_t answered = 0;          // in the window
  size_t late = 0;              // a second went by with the answer still awaited
};

// What every caller shares: the window, and how many are on.
struct run_state {
  bool echo = false;
  mode what = mode::read;
  uint16_t port = 0;
  std::string paced_line;
  std::atomic<size_t> ready{0}, failed{0};
  std::atomic<bool> measuring{false}, over{false};
};

// One caller. Logs on (board) and then, once a second at its own phase,
// sends its line and waits for the answer's end.
class caller : public std::enable_shared_from_this<caller> {
 public:
  caller(asio::io_context& io, run_state& run, tally& t, size_t index, clock_type::time_point connect_at)
      : socket_(io), timer_(io), run_(run), tally_(t), index_(index), connect_at_(connect_at),
        random_(static_cast<unsigned>(index + 1)) {}

  void start() {
    auto self = shared_from_this();
    timer_.expires_at(connect_at_);
    timer_.async_wait([self](boost::system::error_code ec) {
      if (!ec) self->connect();
    });
  }
  void stop() {
    boost::system::error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
  }

 private:
  enum class step { user_id, password, menu, enter, ready, leave_list };

  void connect() {
    auto self = shared_from_this();
    boost::system::error_code ec;
    socket_.open(tcp::v4(), ec);
    if (!ec) socket_.bind(tcp::endpoint(caller_address(index_), 0), ec);
    if (ec) return fail();
    socket_.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), run_.port), [self](boost::system::error_code e) {
      if (e) return self->fail();
      boost::system::error_code ignored;
      self->socket_.set_option(tcp::no_delay(true), ignored);
      if (self->run_.echo) {
        self->become_ready();
      } else {
        self->step_ = step::user_id;
        self->waiting_for_ = "User id";
      }
      self->read_more();
    });
  }

  void read_more() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(buffer_), [self](boost::system::error_code ec, size_t n) {
      if (ec) return self->fail();
      self->received_.append(self->buffer_.data(), n);
      self->look_at_answer();
      self->read_more();
    });
  }

  void look_at_answer() {
    if (waiting_for_.empty()) {
      received_.clear();
      return;
    }
    size_t at = received_.find(waiting_for_);
    bool more_offered = step_ == step::ready && run_.what == mode::who && received_.find(more_prompt) != std::string::npos;
    if (at == std::string::npos && !more_offered) {
      // Keep only what may hold the start of the text waited for.
      if (received_.size() > 4096) received_.erase(0, received_.size() - 64);
      return;
    }
    received_.clear();
    waiting_for_.clear();
    switch (step_) {
      case step::user_id:
        return send_line("bench user " + std::to_string(index_), step::password, "Password: ");
      case step::password:
        return send_line(user_password, step::menu, menu_prompt);
      case step::menu:
        if (run_.what == mode::read) return send_line("a", step::enter, menu_prompt);
        return become_ready();
      case step::enter:
        return become_ready();
      case step::ready: {
        auto now = clock_type::now();
        if (counting_) {
          tally_.samples.push_back(std::chrono::duration<double, std::milli>(now - sent_at_).count());
          ++tally_.answered;
        }
        if (more_offered) return send_line("x", step::leave_list, menu_prompt);
        return;
      }
      case step::leave_list:
        step_ = step::ready;
        return;
    }
  }

  void become_ready() {
    step_ = step::ready;
    run_.ready.fetch_add(1);
    // The first line at a phase of its own within the second.
    std::uniform_int_distribution<long> phase(0, 999'999);
    next_tick_ = clock_type::now() + std::chrono::microseconds(phase(random_));
    tick();
  }

  void tick() {
    auto self = shared_from_this();
    timer_.expires_at(next_tick_);
    timer_.async_wait([self](boost::system::error_code ec) {
      if (ec || self->run_.over.load(std::memory_order_relaxed)) return;
      self->next_tick_ += std::chrono::seconds(1);
      if (!self->waiting_for_.empty()) {
        if (self->counting_) ++self->tally_.late;
      } else {
        self->counting_ = self->run_.measuring.load(std::memory_order_relaxed);
        self->sent_at_ = clock_type::now();
        self->send_line(self->run_.paced_line, step::ready,
                        self->run_.echo ? self->run_.paced_line + "\r\n" : menu_prompt);
      }
      self->tick();
    });
  }

  void send_line(const std::string& line, step next, const std::string& until) {
    step_ = next;
    waiting_for_ = until;
    out_ = line + "\r\n";
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(out_), [self](boost::system::error_code ec, size_t) {
      if (ec) self->fail();
    });
  }

  void fail() {
    if (failed_ || run_.over.load()) return;
    failed_ = true;
    run_.failed.fetch_add(1);
    stop();
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  run_state& run_;
  tally& tally_;
  size_t index_;
  clock_type::time_point connect_at_, next_tick_, sent_at_;
  std::mt19937 random_;
  std::array<char, 16384> buffer_{};
  std::string received_, waiting_for_, out_;
  step step_ = step::user_id;
  bool counting_ = false;
  bool failed_ = false;
};

struct options {
  size_t callers = 2000;
  mode what = mode::read;
  double seconds = 20;
  int rounds = 2;
  unsigned threads = 4;
  double ramp = 500;  // callers connecting a second
};

// What one side measured in one round.
struct round_figures {
  double p50 = 0, p99 = 0, lines_per_second = 0, cpu_share = 0, kib_per_channel = 0;
  size_t on = 0, failed = 0, late = 0;
};

double percentile(std::vector<double>& s, double p) {
  if (s.empty()) return 0;
  size_t k = std::min(s.size() - 1, static_cast<size_t>(p * static_cast<double>(s.size())));
  std::nth_element(s.begin(), s.begin() + static_cast<long>(k), s.end());
  return s[k];
}

// Runs every caller against the server on port: the ramp, a second's
// settling, then the window.
round_figures run_callers(const options& o, bool echo, pid_t server, uint16_t port) {
  run_state run;
  run.echo = echo;
  run.what = o.what;
  run.port = port;
  run.paced_line = o.what == mode::who ? "w" : "r " + today_text();
  long rss_before = status_kib(server, "VmRSS:");

  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<tally> tallies(o.threads);
  for (unsigned t = 0; t < o.threads; ++t) loops.push_back(std::make_unique<asio::io_context>());
  std::vector<std::shared_ptr<caller>> callers;
  auto begin = clock_type::now() + std::chrono::milliseconds(100);
  for (size_t i = 0; i < o.callers; ++i) {
    auto at = begin + std::chrono::microseconds(static_cast<long>(static_cast<double>(i) * 1e6 / o.ramp));
    callers.push_back(std::make_shared<caller>(*loops[i % o.threads], run, tallies[i % o.threads], i, at));
  }
  for (auto& c : callers) c->start();
  std::vector<std::thread> threads;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  for (auto& l : loops) guards.push_back(asio::make_work_guard(*l));
  for (auto& l : loops) threads.emplace_back([&l] { l->run(); });

  // Everyone on (or thrice the ramp's time gone by, and half a minute).
  auto ramp_deadline = begin + std::chrono::microseconds(static_cast<long>(static_cast<double>(o.callers) * 3e6 / o.ramp)) +
                       std::chrono::seconds(30);
  while (run.ready.load() + run.failed.load() < o.callers && clock_type::now() < ramp_deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::seconds(2));

  round_figures f;
  // For a profiler: the window, and the server it measures.
  std::fprintf(stderr, "callers_bench: %s (pid %d): %zu on, the window begins\n", echo ? "echo server" : "board",
               static_cast<int>(server), run.ready.load());
  double cpu_start = cpu_seconds(server);
  auto window_start = clock_type::now();
  run.measuring = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(o.seconds * 1000)));
  run.measuring = false;
  std::fprintf(stderr, "callers_bench: the window ends\n");
  double window = std::chrono::duration<double>(clock_type::now() - window_start).count();
  f.cpu_share = (cpu_seconds(server) - cpu_start) / window;
  long rss = status_kib(server, "VmRSS:");
  // Answers still on their way to lines sent in the window.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  run.over = true;
  for (size_t i = 0; i < callers.size(); ++i) asio::post(*loops[i % o.threads], [c = callers[i]] { c->stop(); });
  guards.clear();
  for (auto& t : threads) t.join();

  std::vector<double> all;
  for (auto& t : tallies) {
    all.insert(all.end(), t.samples.begin(), t.samples.end());
    f.late += t.late;
    f.lines_per_second += static_cast<double>(t.answered);
  }
  f.lines_per_second /= window;
  f.on = run.ready.load();
  f.failed = run.failed.load();
  f.p50 = percentile(all, 0.50);
  f.p99 = percentile(all, 0.99);
  if (f.on > 0) f.kib_per_channel = static_cast<double>(rss - rss_before) / static_cast<double>(f.on);
  return f;
}

// The board every round starts from: the accounts, hashed once, the
// operator made by a first start, and today's three notices.
fs::path prepare_board(const fs::path& work, const std::string& binary, size_t callers) {
  fs::path board = work / "template";
  fs::create_directories(board);
  fs::permissions(board, fs::perms::owner_all, fs::perm_options::replace);
  std::ofstream(board / "korvane.toml") << "port = 0\nmax_channels = " << callers + 16
                                        << "\nmax_logons_at_once = " << callers + 16
                                        << "\nidle_timeout_minutes = 0\n"
                                        << "password_cost = { ops_limit = 1, mem_limit = 8192 }\n";
  std::string out = (work / "prepare.log").string();
  {
    pid_t pid = -1;
    std::vector<std::string> args = {binary, "serve", "--data", board.string(), "--prepare"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string env_password = "KORVANE_SYSOP_PASSWORD=" + operator_password;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    env.push_back(env_password.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error("serve --prepare failed:\n" + read_text(out));
  }
  korvane::password_cost cheap{"custom", 1, 8192};
  std::string hash = korvane::hash_password(user_password, cheap);
  {
    auto store = korvane::open_storage(board)->open_account_store();
    for (size_t i = 0; i < callers; ++i) {
      korvane::account a;
      a.user_id = "bench user " + std::to_string(i);
      a.password_hash = hash;
      a.paging = false;
      store->save(a);
    }
  }
  // Three notices for everyone, posted today in category 0.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  uint16_t today = korvane::pack_date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  korvane::bench::record_loader load(board / "korvane.dat");
  for (int i = 0; i < 3; ++i) {
    korvane::bench::notice_draft d;
    d.posted_date = today;
    d.posted_time = korvane::pack_time(1, 0, i * 2);
    d.subject = "Bench notice " + std::to_string(i + 1);
    d.body_length = 160;
    load.add_notice(d);
  }
  load.commit();
  return board;
}

struct side {
  std::string name;
  figure p50, p99, lines_per_second, cpu_share, kib_per_channel, on;
  std::vector<std::string> failures;
};

void print_row(const char* what, const figure& board, const figure& echo, const char* format, bool ratio = true) {
  figure r = korvane::bench::ratio_of(board, echo);
  std::printf("  %-22s %-30s %-30s %s\n", what, board.text(format).c_str(), echo.text(format).c_str(),
              ratio ? (r.text() + "x").c_str() : "-");
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--mode") {
      std::string m = value();
      if (m != "read" && m != "who") {
        std::fprintf(stderr, "callers_bench: --mode is read or who, not '%s'\n", m.c_str());
        return 2;
      }
      o.what = m == "who" ? mode::who : mode::read;
    } else if (a == "--seconds") {
      o.seconds = std::max(1.0, std::strtod(value().c_str(), nullptr));
    } else if (a == "--rounds") {
      o.rounds = std::max(1, std::atoi(value().c_str()));
    } else if (a == "--threads") {
      o.threads = static_cast<unsigned>(std::max(1, std::atoi(value().c_str())));
    } else if (a == "--ramp") {
      o.ramp = std::max(10.0, std::strtod(value().c_str(), nullptr));
    } else {
      positional.push_back(a);
    }
  }
  if (!positional.empty()) o.callers = std::max<size_t>(1, std::strtoul(positional[0].c_str(), nullptr, 10));

  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_max < o.callers + 64) {
    std::fprintf(stderr,
                 "callers_bench: %zu callers need %zu file descriptors in the bench and in each server; the hard limit "
                 "is %llu (raise it with ulimit -Hn, or LimitNOFILE for a service)\n",
                 o.callers, o.callers + 64, static_cast<unsigned long long>(files.rlim_max));
    return 2;
  }

  const char* host_env = std::getenv("KORVANE_HOST");
  const char* echo_env = std::getenv("KORVANE_ECHO_SERVER");
  std::string binary = host_env ? host_env : KORVANE_BINARY_DIR "/korvane-host";
  std::string echo_binary = echo_env ? echo_env : KORVANE_BINARY_DIR "/bench/echo_server";
  fs::path work = fs::temp_directory_path() / ("korvane_callers_" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work);

  std::vector<side> sides = {{"board"}, {"echo"}};
  try {
    fs::path board = prepare_board(work, binary, o.callers);
    std::mt19937 random(11);
    for (int round = 0; round < o.rounds; ++round) {
      for (size_t which : korvane::bench::shuffled_sides(2, random)) {
        side& s = sides[which];
        server_process server;
        bool started;
        if (which == 0) {
          fs::path run_dir = work / "run";
          fs::remove_all(run_dir);
          fs::create_directories(run_dir);
          fs::copy(board, run_dir / "board", fs::copy_options::recursive);
          started = server.start({binary, "serve", "--data", (run_dir / "board").string()}, run_dir / "host.log", {});
        } else {
          started = server.start({echo_binary}, work / "echo.log", {});
        }
        if (!started) {
          std::fprintf(stderr, "callers_bench: the %s side did not start:\n%s\n", s.name.c_str(),
                       read_text(server.log).c_str());
          server.stop(std::chrono::seconds(5));
          fs::remove_all(work);
          return 1;
        }
        round_figures f = run_callers(o, which == 1, server.pid, server.port);
        server.stop(std::chrono::seconds(which == 0 ? 120 : 5));
        s.p50.add(f.p50);
        s.p99.add(f.p99);
        s.lines_per_second.add(f.lines_per_second);
        s.cpu_share.add(f.cpu_share * 100);
        s.kib_per_channel.add(f.kib_per_channel);
        s.on.add(static_cast<double>(f.on));
        if (f.on < o.callers)
          s.failures.push_back("round " + std::to_string(round + 1) + ": " + std::to_string(o.callers - f.on) + " of " +
                               std::to_string(o.callers) + " callers were not on when the window began (" +
                               std::to_string(f.failed) + " cut off or refused)");
        if (f.late > 0)
          s.failures.push_back("round " + std::to_string(round + 1) + ": " + std::to_string(f.late) +
                               " lines not sent, the previous answer still awaited a second on");
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "callers_bench: %s\n", e.what());
    fs::remove_all(work);
    return 1;
  }
  fs::remove_all(work);

  unsigned cores = std::thread::hardware_concurrency();
  std::printf("callers bench: %zu paced callers, one line a second each (%s), each from a loopback address of its own\n"
              "  %d round(s), board and echo server in shuffled order; a %.0f s window once all are on; %u client "
              "threads; %u cores; file limit %llu\n"
              "  figures are medians [lowest..highest] of the rounds; ratio board / echo, round by round\n\n",
              o.callers, o.what == mode::who ? "W, who is online, at the main menu" : "R today inside the module: three notices",
              o.rounds, o.seconds, o.threads, cores, static_cast<unsigned long long>(files.rlim_max));
  std::printf("  %-22s %-30s %-30s %s\n", "", "board", "echo server", "board / echo");
  print_row("callers on", sides[0].on, sides[1].on, "%.0f");
  print_row("answers/s", sides[0].lines_per_second, sides[1].lines_per_second, "%.0f");
  print_row("p50 ms", sides[0].p50, sides[1].p50, "%.3f");
  print_row("p99 ms", sides[0].p99, sides[1].p99, "%.3f");
  print_row("CPU, % of a core", sides[0].cpu_share, sides[1].cpu_share, "%.1f");
  print_row("KiB a channel", sides[0].kib_per_channel, sides[1].kib_per_channel, "%.1f", false);
  bool ok = true;
  for (const auto& s : sides)
    for (const auto& f : s.failures) {
      std::printf("%s: %s\n", s.name.c_str(), f.c_str());
      ok = false;
    }
  return ok ? 0 : 1;
}
