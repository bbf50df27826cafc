// Load bench: a real korvane-host serve on a loopback port and N concurrent
// telnet clients (500 by default), each logging on, entering the notices
// module, reading category 0 and today's notices, and logging off, while an
// operator stores a notice every second (a durable write). Prints lines per
// second, p50 and p99 of the time from a line's last byte to the first byte
// of its reply (past the echo), and the host's peak memory per channel; the
// baseline is the same visit made by one client alone.
//
//   load_bench [CLIENTS] [SECONDS_LIMIT]     (KORVANE_HOST picks the binary)
//
// Bounded: every client has a fixed script of lines, the whole run a time
// limit, and the host is stopped with SIGTERM at the end.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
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
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/accounts/account_store.h"
#include "server/accounts/passwords.h"
#include "server/network/asio.h"
#include "server/storage/storage_engine.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using asio::ip::tcp;

const std::string operator_password = "operator-pass";
const std::string user_password = "bench-password";
const korvane::password_cost bench_cost{"custom", 1, 8192};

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

struct host_process {
  pid_t pid = -1;
  uint16_t port = 0;
  fs::path log;

  bool start(const std::string& binary, const fs::path& data) {
    log = data.parent_path() / "host.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string log_name = log.string();
    posix_spawn_file_actions_addopen(&actions, 1, log_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back("KORVANE_SYSOP_PASSWORD=" + operator_password);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> args = {binary, "serve", "--data", data.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    std::regex listening("listening on \\S+ port (\\d+)");
    for (int i = 0; i < 200; ++i) {
      std::smatch m;
      std::string text = read_text(log);
      if (std::regex_search(text, m, listening)) {
        port = static_cast<uint16_t>(std::stoi(m[1]));
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  int stop() {
    if (pid <= 0) return -1;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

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

  client(asio::io_context& io, uint16_t port, std::vector<step> steps, std::vector<double>& samples,
         double think_seconds, unsigned seed, std::function<void(bool)> done)
      : socket_(io), timer_(io), port_(port), steps_(std::move(steps)), samples_(samples),
        think_seconds_(think_seconds), random_(seed), done_(std::move(done)) {}

  // Connects after a pause (spreading the arrivals), then plays the steps.
  void start() {
    auto self = shared_from_this();
    timer_.expires_after(think());
    timer_.async_wait([self](boost::system::error_code) { self->connect(); });
  }

  void connect() {
    auto self = shared_from_this();
    socket_.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_), [self](boost::system::error_code ec) {
      if (ec) return self->finish(false);
      boost::system::error_code ignored;
      self->socket_.set_option(tcp::no_delay(true), ignored);
      self->waiting_for_ = "User id";
      self->read_more();
    });
  }

  size_t lines_sent() const { return next_; }
  void record_steps(std::vector<std::vector<double>>* by_step) { by_step_ = by_step; }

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
  std::vector<step> steps_;
  std::vector<double>& samples_;
  double think_seconds_;
  std::vector<std::vector<double>>* by_step_ = nullptr;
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
  double percentile(double p) const { return percentile_of(samples, p); }
  static double percentile_of(const std::vector<double>& samples, double p) {
    if (samples.empty()) return 0;
    std::vector<double> s = samples;
    std::sort(s.begin(), s.end());
    return s[std::min(s.size() - 1, static_cast<size_t>(p * static_cast<double>(s.size())))];
  }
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
    auto c = std::make_shared<client>(io, port, visit("bench user " + std::to_string(i)), result.samples,
                                      think_seconds, static_cast<unsigned>(i + 1), [&](bool ok) {
                                        if (ok) ++result.clients_ok;
                                        if (--remaining == 0) io.stop();
                                      });
    c->record_steps(&result.by_step);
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
  for (auto& c : clients) c->start();
  io.run();
  result.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  for (auto& c : clients) result.lines += c->lines_sent();
  for (size_t at = op_received.find("News of"); posting && at != std::string::npos;
       at = op_received.find("News of", at + 1))
    ++result.notices_stored;
  return result;
}

void print_run(const char* name, const run_result& r) {
  std::printf("%-9s clients %4zu/%-4zu lines %6zu in %6.2f s = %8.0f lines/s   p50 %7.3f ms   p99 %7.3f ms   "
              "notices stored %zu\n",
              name, r.clients_ok, r.clients, r.lines, r.seconds, r.seconds > 0 ? static_cast<double>(r.lines) / r.seconds : 0,
              r.percentile(0.50), r.percentile(0.99), r.notices_stored);
}

}  // namespace

int main(int argc, char** argv) {
  size_t clients = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 500;
  double limit = argc > 2 ? std::strtod(argv[2], nullptr) : 60.0;
  const char* override_host = std::getenv("KORVANE_HOST");
  std::string binary = override_host ? override_host : KORVANE_BINARY_DIR "/korvane-host";

  fs::path work = fs::temp_directory_path() / ("korvane_load_" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work / "board");
  fs::permissions(work / "board", fs::perms::owner_all, fs::perm_options::replace);
  std::ofstream(work / "board" / "korvane.toml")
      << "port = 0\nmax_channels = " << clients + 16 << "\nidle_timeout_minutes = 0\n"
      << "password_cost = { ops_limit = 1, mem_limit = 8192 }\n";
  {
    auto store = korvane::open_storage(work / "board")->open_account_store();
    for (size_t i = 0; i < std::max<size_t>(clients, 1); ++i) {
      korvane::account a;
      a.user_id = "bench user " + std::to_string(i);
      a.password_hash = korvane::hash_password(user_password, bench_cost);
      store->save(a);
    }
  }

  host_process host;
  if (!host.start(binary, work / "board")) {
    std::fprintf(stderr, "load_bench: %s did not start:\n%s\n", binary.c_str(), read_text(host.log).c_str());
    fs::remove_all(work);
    return 1;
  }

  run_result baseline = run_load(host.port, 1, false, 0.05, 10);
  long idle_rss = status_kib(host.pid, "VmRSS:");
  run_result loaded = run_load(host.port, clients, true, 1.0, limit);
  long peak = status_kib(host.pid, "VmHWM:");
  run_result burst = run_load(host.port, clients, true, 0, limit);
  int host_status = host.stop();

  std::printf("load bench: %zu concurrent clients on loopback, a durable notice write every second\n"
              "  baseline: one client alone; loaded: all at once, each pausing 0.5-1.5 s between lines;\n"
              "  burst: all at once without pauses (the most lines per second)\n", clients);
  print_run("baseline", baseline);
  print_run("loaded", loaded);
  print_run("burst", burst);
  std::printf("loaded p99 by line: ");
  const char* names[] = {"id", "password", "enter", "category", "date", "leave", "goodbye"};
  for (size_t i = 0; i < loaded.by_step.size(); ++i)
    std::printf("%s %.3f ms%s", names[i], run_result::percentile_of(loaded.by_step[i], 0.99),
                i + 1 < loaded.by_step.size() ? ", " : "\n");
  double p99 = loaded.percentile(0.99);
  std::printf("p99 loaded / baseline: %.2f   p99 / 5 ms target: %.2f (%s)\n",
              baseline.percentile(0.99) > 0 ? p99 / baseline.percentile(0.99) : 0, p99 / 5.0,
              p99 < 5.0 ? "met" : "missed");
  if (idle_rss > 0 && peak > 0 && clients > 0)
    std::printf("host memory: %ld KiB idle, %ld KiB peak, %.1f KiB per channel\n", idle_rss, peak,
                static_cast<double>(peak - idle_rss) / static_cast<double>(clients));
  std::printf("host exit status after SIGTERM: %d\n", host_status);
  fs::remove_all(work);
  bool ok = loaded.clients_ok == loaded.clients && burst.clients_ok == burst.clients && baseline.clients_ok == 1 &&
            host_status == 0;
  return ok ? 0 : 1;
}
