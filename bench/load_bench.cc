// Load bench: a real korvane-host serve on a loopback port and N concurrent
// telnet clients (500 by default), each from a loopback address of its own,
// logging on, entering the notices module, reading category 0 and today's
// notices, and logging off, while an operator stores a notice every second
// (a durable write). For each host: lines per second and the p50 and p99 of
// the time from a line's last byte to the first byte of its reply (past the
// echo), per line of the visit too, and the host's memory.
//
// Sides: ours, and, when given, the landed host built beside it (the
// baseline, --baseline BINARY or KORVANE_BASELINE_HOST); each round runs
// both on fresh copies of one prepared board, in a shuffled order, and the
// figures are the medians of the rounds with their lowest and highest.
// Phases of a round, on one host: one client alone; "loaded", all at once,
// each pausing 0.5-1.5 s between lines; "burst", all at once without pauses
// (the most lines per second).
//
// Password cost: a cheap one (ops 1, 8 KiB) by default, so that the rest of
// the visit is what is measured; --shipped uses the cost a board ships with
// ("interactive"), where the password line is the logon's own cost and is
// reported on its own (logons per second, its p50 and p99), with the host's
// memory at its start and at its peak.
//
//   load_bench [CLIENTS] [SECONDS_LIMIT] [--rounds N] [--baseline BINARY] [--shipped]
//   (KORVANE_HOST picks our binary)
//
// Bounded: every client has a fixed script of lines, every phase a time
// limit, and each host is stopped with SIGTERM at the end of its round.
#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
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
#include <functional>
#include <memory>
#include <random>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "server/accounts/account_store.h"
#include "server/accounts/passwords.h"
#include "server/config/config.h"
#include "server/network/asio.h"
#include "server/storage/storage_engine.h"
#include "tests/support/board_process.h"


namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using asio::ip::tcp;
using korvane::bench::figure;

const std::string operator_password = "operator-pass-7Qx";
const std::string user_password = "bench-password-7Qx";
const korvane::password_cost cheap_cost{"custom", 1, 8192};

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

long status_kib(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field) + 1);
  }
  return -1;
}

// The board of one side and round, started by the tests' launcher; its
// console goes to host.log beside the data directory.
struct host_process {
  fs::path log;
  std::optional<korvane::test_support::board_process> board;
  pid_t pid = -1;
  uint16_t port = 0;

  bool start(const std::string& binary, const fs::path& data) {
    log = data.parent_path() / "host.log";
    board.emplace(binary, data, log);
    if (!board->wait_until_listening(std::chrono::seconds(20))) return false;
    pid = board->pid();
    port = board->port();
    return true;
  }

  // SIGTERM; the exit status (128 + the signal's number when one ended it).
  int stop() {
    auto status = board->stop(std::chrono::seconds(120));
    if (!status) return -1;
    return status->exited ? status->code : 128 + status->code;
  }
};

// The loopback address of client i: 127.1.x.y, one of its own.
asio::ip::address_v4 client_address(size_t i) {
  return asio::ip::address_v4(static_cast<uint32_t>((127u << 24) | (1u << 16) | ((i / 250) << 8) | (i % 250 + 1)));
}

// One scripted telnet client. Each step sends a line and waits for the text
// that ends its reply; the time to the first byte past the line's echo is
// one latency sample.
class client : public std::enable_shared_from_this<client> {
 public:
  struct step {
    std::string line;
    std::string until;
    bool echoed = true;  // false for a password
  };

  client(asio::io_context& io, uint16_t port, asio::ip::address_v4 from, std::vector<step> steps,
         std::vector<double>& samples, double think_seconds, unsigned seed, std::function<void(bool)> done)
      : socket_(io), timer_(io), port_(port), from_(from), steps_(std::move(steps)), samples_(samples),
        think_seconds_(think_seconds), random_(seed), done_(std::move(done)) {}

  // Connects after a pause (spreading the arrivals), then plays the steps.
  void start() {
    auto self = shared_from_this();
    timer_.expires_after(think());
    timer_.async_wait([self](boost::system::error_code) { self->connect(); });
  }

  void connect() {
    auto self = shared_from_this();
    boost::system::error_code ec;
    socket_.open(tcp::v4(), ec);
    if (!ec) socket_.bind(tcp::endpoint(from_, 0), ec);
    if (ec) return finish(false);
    socket_.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_), [self](boost::system::error_code e) {
      if (e) return self->finish(false);
      boost::system::error_code ignored;
      self->socket_.set_option(tcp::no_delay(true), ignored);
      self->waiting_for_ = "User id";
      self->read_more();
    });
  }

  size_t lines_sent() const { return next_; }
  // Per line of the visit: the time to the first byte of its reply, and the
  // time to the end of its reply (the text it waits for), each a sample; and
  // when each reply ended.
  void record_steps(std::vector<std::vector<double>>* by_step, std::vector<std::vector<double>>* ends,
                    std::vector<std::vector<clock_type::time_point>>* ended_at) {
    by_step_ = by_step;
    ends_ = ends;
    ended_at_ = ended_at;
  }

 private:
  void read_more() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(buffer_), [self](boost::system::error_code ec, size_t n) {
      if (ec) {
        // The goodbye closes the connection: success when it was the last step.
        return self->finish(self->next_ == self->steps_.size() && self->waiting_for_.empty());
      }
      auto now = clock_type::now();
      self->received_.append(self->buffer_.data(), n);
      if (self->timing_ && self->received_.size() > self->reply_starts_at_) {
        double ms = std::chrono::duration<double, std::milli>(now - self->sent_at_).count();
        self->samples_.push_back(ms);
        if (self->by_step_) (*self->by_step_)[self->next_ - 1].push_back(ms);
        self->timing_ = false;
      }
      if (!self->waiting_for_.empty() && self->received_.find(self->waiting_for_, self->scan_from_) != std::string::npos) {
        if (self->next_ > 0 && self->ends_) {
          (*self->ends_)[self->next_ - 1].push_back(std::chrono::duration<double, std::milli>(now - self->sent_at_).count());
          (*self->ended_at_)[self->next_ - 1].push_back(now);
        }
        self->scan_from_ = self->received_.size();
        self->waiting_for_.clear();
        self->timer_.expires_after(self->think());
        self->timer_.async_wait([self](boost::system::error_code) { self->send_next(); });
      }
      self->read_more();
    });
  }

  void send_next() {
    if (next_ == steps_.size()) return;
    const step& s = steps_[next_++];
    out_ = s.line + "\r\n";
    reply_starts_at_ = received_.size() + (s.echoed ? out_.size() : 2);
    waiting_for_ = s.until;
    scan_from_ = received_.size();
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(out_), [self](boost::system::error_code ec, size_t) {
      if (ec) return self->finish(false);
      self->sent_at_ = clock_type::now();
      self->timing_ = true;
    });
  }

  // A user's pause before the next line: uniform in [0.5, 1.5] x think_seconds.
  std::chrono::microseconds think() {
    if (think_seconds_ <= 0) return std::chrono::microseconds(0);
    std::uniform_real_distribution<double> d(0.5 * think_seconds_, 1.5 * think_seconds_);
    return std::chrono::microseconds(static_cast<long>(d(random_) * 1e6));
  }

  void finish(bool ok) {
    if (finished_) return;
    finished_ = true;
    boost::system::error_code ignored;
    socket_.close(ignored);
    done_(ok);
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  uint16_t port_;
  asio::ip::address_v4 from_;
  std::vector<step> steps_;
  std::vector<double>& samples_;
  double think_seconds_;
  std::vector<std::vector<double>>* by_step_ = nullptr;
  std::vector<std::vector<double>>* ends_ = nullptr;
  std::vector<std::vector<clock_type::time_point>>* ended_at_ = nullptr;
  std::mt19937 random_;
  std::function<void(bool)> done_;
  std::array<char, 8192> buffer_{};
  std::string received_;
  std::string out_;
  std::string waiting_for_;
  size_t scan_from_ = 0;
  size_t next_ = 0;
  size_t reply_starts_at_ = 0;
  clock_type::time_point sent_at_;
  bool timing_ = false;
  bool finished_ = false;
};

std::string today_text() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char text[16];
  std::strftime(text, sizeof text, "%m/%d/%y", &local);
  return text;
}

const char* const step_names[] = {"id", "password", "enter", "category", "date", "leave", "goodbye"};
constexpr size_t password_step = 1;

std::vector<client::step> visit(const std::string& user_id) {
  const std::string menu = "Your choice: ";
  return {
      {user_id, "Password: "},
      {user_password, menu, false},
      {"a", menu},
      {"n0", menu},
      {"r " + today_text(), menu},
      {"x", menu},
      {"g", "Goodbye"},
  };
}

struct run_result {
  size_t clients_ok = 0, clients = 0, lines = 0, notices_stored = 0;
  double seconds = 0;
  std::vector<double> samples;
  std::vector<std::vector<double>> by_step = std::vector<std::vector<double>>(7);
  std::vector<std::vector<double>> step_ends = std::vector<std::vector<double>>(7);
  std::vector<std::vector<clock_type::time_point>> ended_at = std::vector<std::vector<clock_type::time_point>>(7);
  clock_type::time_point started;
  double lines_per_second() const { return seconds > 0 ? static_cast<double>(lines) / seconds : 0; }
  static double percentile_of(const std::vector<double>& samples, double p) {
    if (samples.empty()) return 0;
    std::vector<double> s = samples;
    std::sort(s.begin(), s.end());
    return s[std::min(s.size() - 1, static_cast<size_t>(p * static_cast<double>(s.size())))];
  }
  double percentile(double p) const { return percentile_of(samples, p); }
};

// count clients make their visit at once; with writer, the operator stores a
// notice every second meanwhile.
run_result run_load(uint16_t port, size_t count, bool writer, double think_seconds, double limit_seconds) {
  asio::io_context io;
  run_result result;
  result.clients = count;
  size_t remaining = count;
  std::vector<std::shared_ptr<client>> clients;
  for (size_t i = 0; i < count; ++i) {
    auto c = std::make_shared<client>(io, port, client_address(i), visit("bench user " + std::to_string(i)),
                                      result.samples, think_seconds, static_cast<unsigned>(i + 1), [&](bool ok) {
                                        if (ok) ++result.clients_ok;
                                        if (--remaining == 0) io.stop();
                                      });
    c->record_steps(&result.by_step, &result.step_ends, &result.ended_at);
    clients.push_back(c);
  }

  // The operator: logged on inside the module, one new notice a second.
  tcp::socket op(io);
  asio::steady_timer tick(io);
  std::string op_out;
  std::array<char, 8192> op_buffer{};
  std::string op_received;
  bool posting = false;
  std::function<void()> drain = [&] {
    op.async_read_some(asio::buffer(op_buffer), [&](boost::system::error_code ec, size_t n) {
      if (ec) return;
      op_received.append(op_buffer.data(), n);
      drain();
    });
  };
  std::function<void()> post_notice = [&] {
    tick.expires_after(std::chrono::seconds(1));
    tick.async_wait([&](boost::system::error_code ec) {
      if (ec) return;
      if (!posting) op_received.clear();  // what the logon showed is no confirmation
      posting = true;
      op_out.clear();
      for (const char* line : {"W", "Bench notice", "", "", "", "", "", "", "1", "", "", "12/31/40",
                               "A notice stored while the bench runs.", "/s"})
        op_out += std::string(line) + "\r\n";
      asio::async_write(op, asio::buffer(op_out), [&](boost::system::error_code, size_t) {});
      post_notice();
    });
  };
  if (writer) {
    op.open(tcp::v4());
    op.bind(tcp::endpoint(asio::ip::make_address_v4("127.2.0.1"), 0));
    op.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    std::string logon = "sysop\r\n" + operator_password + "\r\na\r\n";
    asio::write(op, asio::buffer(logon));
    drain();
    post_notice();
  }

  asio::steady_timer limit(io);
  limit.expires_after(std::chrono::milliseconds(static_cast<long>(limit_seconds * 1000)));
  limit.async_wait([&](boost::system::error_code ec) {
    if (!ec) io.stop();
  });

  auto start = clock_type::now();
  result.started = start;
  for (auto& c : clients) c->start();
  io.run();
  result.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  for (auto& c : clients) result.lines += c->lines_sent();
  for (size_t at = op_received.find("News of"); posting && at != std::string::npos;
       at = op_received.find("News of", at + 1))
    ++result.notices_stored;
  return result;
}

// What one side measured, a value a round.
struct side {
  std::string name, binary;
  figure lines_per_second[3], p50[3], p99[3];  // baseline (one client), loaded, burst
  figure step_p50[3][7], step_p99[3][7];
  figure logons_per_second;             // burst: logons completed a second, from the start to the last
  figure logon_p50, logon_p99;          // burst: password line to the main menu, ms
  figure start_kib, peak_kib;
  std::vector<std::string> failures;
};

const char* const phase_names[] = {"alone", "loaded", "burst"};

void add(side& s, int phase, const run_result& r) {
  s.lines_per_second[phase].add(r.lines_per_second());
  s.p50[phase].add(r.percentile(0.50));
  s.p99[phase].add(r.percentile(0.99));
  for (size_t i = 0; i < 7; ++i) {
    s.step_p50[phase][i].add(run_result::percentile_of(r.by_step[i], 0.50));
    s.step_p99[phase][i].add(run_result::percentile_of(r.by_step[i], 0.99));
  }
  const auto& logged_on = r.ended_at[password_step];
  if (phase == 2 && !logged_on.empty()) {
    // A logon is over when its main menu has come; the last one ends the
    // stretch the logons took.
    double stretch = std::chrono::duration<double>(*std::max_element(logged_on.begin(), logged_on.end()) - r.started).count();
    if (stretch > 0) s.logons_per_second.add(static_cast<double>(logged_on.size()) / stretch);
    s.logon_p50.add(run_result::percentile_of(r.step_ends[password_step], 0.50));
    s.logon_p99.add(run_result::percentile_of(r.step_ends[password_step], 0.99));
  }
  if (r.clients_ok != r.clients)
    s.failures.push_back(std::string(phase_names[phase]) + ": " + std::to_string(r.clients - r.clients_ok) + " of " +
                         std::to_string(r.clients) + " clients did not finish their visit");
}

// The board every run starts from: the accounts, hashed once, and the
// operator made by a first start.
fs::path prepare_board(const fs::path& work, const std::string& binary, size_t clients, bool shipped) {
  fs::path board = work / "template";
  fs::create_directories(board);
  fs::permissions(board, fs::perms::owner_all, fs::perm_options::replace);
  std::string cost = shipped ? "\"interactive\"" : "{ ops_limit = 1, mem_limit = 8192 }";
  // Every client may be at a prompt at once: the bench times the board's
  // work, not the bound on callers logging on together.
  std::ofstream(board / "korvane.toml") << "port = 0\nmax_channels = " << clients + 16
                                        << "\nmax_logons_at_once = " << clients + 16
                                        << "\nidle_timeout_minutes = 0\npassword_cost = " << cost << "\n";
  {
    korvane::test_support::child_process prepare({binary, "serve", "--data", board.string(), "--prepare"},
                                                 {"KORVANE_SYSOP_PASSWORD=" + operator_password},
                                                 work / "prepare.log");
    auto status = prepare.wait(std::chrono::seconds(120));
    if (!status || !status->clean())
      throw std::runtime_error("serve --prepare failed:\n" + read_text(work / "prepare.log"));
  }
  korvane::password_cost account_cost = shipped ? korvane::named_password_cost("interactive") : cheap_cost;
  // One hash for every account: the same password, and the cost of making
  // thousands of them is not what is measured.
  std::string hash = korvane::hash_password(user_password, account_cost);
  auto store = korvane::open_storage(board)->open_account_store();
  for (size_t i = 0; i < std::max<size_t>(clients, 1); ++i) {
    korvane::account a;
    a.user_id = "bench user " + std::to_string(i);
    a.password_hash = hash;
    // Reading on without More prompts: the operator's notices soon fill
    // more than a page at logon and in R, and the bench times the board,
    // not a caller's keys.
    a.paging = false;
    store->save(a);
  }
  return board;
}

void print_figure_row(const char* what, const side& ours, const side* base, const figure& o, const figure* b,
                      const char* format, bool higher_is_better) {
  std::printf("  %-22s %-28s", what, o.text(format).c_str());
  if (base && b) {
    figure r = korvane::bench::ratio_of(o, *b);
    std::printf(" %-28s %s", b->text(format).c_str(), (r.text() + "x").c_str());
    if (higher_is_better) std::printf(" (ours / landed; more is better)");
  }
  std::printf("\n");
  (void)ours;
}

}  // namespace

int main(int argc, char** argv) {
  size_t clients = 500;
  double limit = 60.0;
  int rounds = 3;
  bool shipped = false;
  const char* baseline_env = std::getenv("KORVANE_BASELINE_HOST");
  std::string baseline = baseline_env ? baseline_env : "";
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--baseline" && i + 1 < argc)
      baseline = argv[++i];
    else if (a == "--shipped")
      shipped = true;
    else
      positional.push_back(a);
  }
  if (positional.size() > 0) clients = std::strtoul(positional[0].c_str(), nullptr, 10);
  if (positional.size() > 1) limit = std::strtod(positional[1].c_str(), nullptr);
  const char* override_host = std::getenv("KORVANE_HOST");
  std::string binary = override_host ? override_host : KORVANE_BINARY_DIR "/korvane-host";

  fs::path work = fs::temp_directory_path() / ("korvane_load_" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  std::vector<side> sides = {{"ours", binary}};
  if (!baseline.empty()) sides.push_back({"landed", baseline});
  try {
    fs::path board = prepare_board(work, binary, clients, shipped);
    std::mt19937 random(11);
    for (int round = 0; round < rounds; ++round) {
      for (size_t which : korvane::bench::shuffled_sides(sides.size(), random)) {
        side& s = sides[which];
        fs::path run_dir = work / ("run-" + s.name);
        fs::remove_all(run_dir);
        fs::create_directories(run_dir);
        fs::copy(board, run_dir / "board", fs::copy_options::recursive);
        host_process host;
        if (!host.start(s.binary, run_dir / "board")) {
          std::fprintf(stderr, "load_bench: %s did not start:\n%s\n", s.binary.c_str(), read_text(host.log).c_str());
          fs::remove_all(work);
          return 1;
        }
        s.start_kib.add(static_cast<double>(status_kib(host.pid, "VmHWM:")));
        add(s, 0, run_load(host.port, 1, false, 0.05, 10));
        add(s, 1, run_load(host.port, clients, true, 1.0, limit));
        add(s, 2, run_load(host.port, clients, true, 0, limit));
        s.peak_kib.add(static_cast<double>(status_kib(host.pid, "VmHWM:")));
        int status = host.stop();
        if (status != 0) s.failures.push_back("host exit status after SIGTERM: " + std::to_string(status));
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "load_bench: %s\n", e.what());
    fs::remove_all(work);
    return 1;
  }

  const side& ours = sides[0];
  const side* landed = sides.size() > 1 ? &sides[1] : nullptr;
  std::printf("load bench: %zu concurrent clients on loopback, each from an address of its own; a durable notice\n"
              "  write every second; password cost %s; %d round(s), the sides in shuffled order\n",
              clients, shipped ? "as shipped (interactive: 2 passes over 64 MiB)" : "cheap (ops 1, 8 KiB)", rounds);
  std::printf("  baseline: %s; figures are medians [lowest..highest] of the rounds\n",
              landed ? ("the landed host " + landed->binary).c_str() : "none given (--baseline BINARY)");
  std::printf("  phases: alone (one client), loaded (all at once, 0.5-1.5 s pauses), burst (all at once, no pauses)\n\n");
  std::printf("  %-22s %-28s %-28s %s\n", "", "ours", landed ? "landed" : "", landed ? "ours / landed" : "");
  for (int phase = 0; phase < 3; ++phase) {
    std::printf(" %s\n", phase_names[phase]);
    print_figure_row("lines/s", ours, landed, ours.lines_per_second[phase], landed ? &landed->lines_per_second[phase] : nullptr,
                     "%.0f", true);
    print_figure_row("p50 ms", ours, landed, ours.p50[phase], landed ? &landed->p50[phase] : nullptr, "%.3f", false);
    print_figure_row("p99 ms", ours, landed, ours.p99[phase], landed ? &landed->p99[phase] : nullptr, "%.3f", false);
  }
  std::printf(" p99 by line, ms (loaded | burst)\n");
  for (size_t i = 0; i < 7; ++i) {
    std::printf("  %-10s loaded %9.3f burst %9.3f", step_names[i], ours.step_p99[1][i].median(),
                ours.step_p99[2][i].median());
    if (landed)
      std::printf("   landed: loaded %9.3f burst %9.3f", landed->step_p99[1][i].median(), landed->step_p99[2][i].median());
    std::printf("\n");
  }
  std::printf(" the password line in the burst, to the main menu (the logon's own cost)\n");
  print_figure_row("logons/s", ours, landed, ours.logons_per_second, landed ? &landed->logons_per_second : nullptr, "%.1f",
                   true);
  print_figure_row("to the menu, p50 ms", ours, landed, ours.logon_p50, landed ? &landed->logon_p50 : nullptr, "%.1f",
                   false);
  print_figure_row("to the menu, p99 ms", ours, landed, ours.logon_p99, landed ? &landed->logon_p99 : nullptr, "%.1f",
                   false);
  std::printf(" host memory (VmHWM)\n");
  print_figure_row("at start, KiB", ours, landed, ours.start_kib, landed ? &landed->start_kib : nullptr, "%.0f", false);
  print_figure_row("peak, KiB", ours, landed, ours.peak_kib, landed ? &landed->peak_kib : nullptr, "%.0f", false);
  bool ok = true;
  for (const auto& s : sides) {
    for (const auto& f : s.failures) {
      std::printf("%s: %s\n", s.name.c_str(), f.c_str());
      ok = false;
    }
  }
  fs::remove_all(work);
  return ok ? 0 : 1;
}
