// What the protocol tests share: a real korvane-host serve on a loopback
// port with a korvane.toml of the test's choosing, and a raw client that
// speaks bytes to it from a loopback address, with every wait bounded in
// time.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/telnet_client.h"

extern char** environ;

namespace korvane::e2e {

namespace fs = std::filesystem;
using namespace std::string_literals;
using clock_type = std::chrono::steady_clock;

const std::string IAC = "\xff", SB = "\xfa", SE = "\xf0", NOP = "\xf1", NAWS = "\x1f", BINARY = "\x00"s;
const std::string WILL = "\xfb", WONT = "\xfc", DO = "\xfd", DONT = "\xfe";
const std::string operator_password = "operator-pass";

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Waits until the text read() gives holds what at least times times (true),
// or time runs out: for what a board logs a moment after a client sees it.
inline bool eventually_holds(const std::function<std::string()>& read, const std::string& what, size_t times = 1,
                             std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = clock_type::now() + limit;
  while (count_of(read(), what) < times) {
    if (clock_type::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

const std::string shared_board_settings = "port = 0\n"
                                          "password_cost = { ops_limit = 1, mem_limit = 8192 }\n"
                                          "output_cap_bytes = 65536\n";

inline std::string host_program() {
  const char* override_host = std::getenv("KORVANE_HOST");
  return override_host ? override_host : KORVANE_BINARY_DIR "/korvane-host";
}

// How a board process is started, beyond its settings.
struct board_start {
  std::optional<rlim_t> descriptor_limit;  // RLIMIT_NOFILE of the process
  bool console_to_pipe = false;            // standard output and error into a pipe the test holds
  std::function<void(const fs::path& data)> prepare;  // fills the data directory before the start
};

// A board process with the given korvane.toml: the whole suite's, or a
// test's own.
class board_process {
 public:
  explicit board_process(const std::string& settings = shared_board_settings, const board_start& how = {}) {
    static int boards_started = 0;
    dir_ = fs::temp_directory_path() /
           ("korvane_protocol_" + std::to_string(::getpid()) + "_" + std::to_string(boards_started++));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "board");
    std::ofstream(dir_ / "board" / "korvane.toml") << settings;
    if (how.prepare) how.prepare(dir_ / "board");
    start(how);
  }

  // Stops the board with SIGTERM; its exit status.
  int stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // True while the process runs.
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return false;
  }
  // How it ended, once running() said it no longer runs.
  int exit_status() const { return exit_status_; }

  ~board_process() {
    if (console_pipe_ >= 0) ::close(console_pipe_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(dir_);
  }

  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  fs::path data() const { return dir_ / "board"; }
  // What it wrote to standard output and error (unless into a pipe).
  std::string log() const { return read_text(dir_ / "out"); }
  // korvane.log of its data directory.
  std::string log_file() const { return read_text(dir_ / "board" / "korvane.log"); }
  // The read end of the console pipe (board_start::console_to_pipe).
  int console_pipe() const { return console_pipe_; }
  void close_console_pipe() {
    if (console_pipe_ >= 0) ::close(console_pipe_);
    console_pipe_ = -1;
  }

  // Waits until korvane.log holds text (true), or time runs out.
  bool wait_for_log(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    auto deadline = clock_type::now() + limit;
    while (log_file().find(text) == std::string::npos) {
      if (clock_type::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Ticks of CPU time (user and system) the process has used so far.
  long cpu_ticks() const {
    std::string stat = read_text("/proc/" + std::to_string(pid_) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
  }

 private:
  void start(const board_start& how) {
    std::string host = host_program();
    std::string data = (dir_ / "board").string();
    std::string out = (dir_ / "out").string();
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.push_back("KORVANE_SYSOP_PASSWORD=" + operator_password);
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    if (!fs::exists(dir_ / "board" / "board.db")) prepare_board(host, data, env);
    std::vector<std::string> args = {host, "serve", "--data", data};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int console[2] = {-1, -1};
    if (how.console_to_pipe && ::pipe(console) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls from here to the exec.
      int fd = how.console_to_pipe ? console[1] : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      if (how.console_to_pipe) ::close(console[0]);
      if (how.descriptor_limit) {
        rlimit limit{*how.descriptor_limit, *how.descriptor_limit};
        ::setrlimit(RLIMIT_NOFILE, &limit);
      }
      ::execve(host.c_str(), argv.data(), env.data());
      ::_exit(127);
    }
    if (how.console_to_pipe) {
      ::close(console[1]);
      console_pipe_ = console[0];
    }
    // The port is in korvane.log (the console may be a pipe). 30 s at most:
    // a sanitizer build on a loaded machine starts slowly.
    std::regex listening("listening on \\S+ port (\\d+)");
    for (int i = 0; i < 1200 && pid_ > 0; ++i) {
      std::smatch m;
      std::string text = log_file();
      if (std::regex_search(text, m, listening)) {
        port_ = static_cast<uint16_t>(std::stoi(m[1]));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }

  // serve --prepare, as a sysop makes a board, to its end; its console into
  // prepare.out beside the board's own.
  void prepare_board(const std::string& host, const std::string& data, std::vector<char*>& env) {
    std::vector<std::string> args = {host, "serve", "--prepare", "--data", data};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string out = (dir_ / "prepare.out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t prepare = -1;
    if (::posix_spawn(&prepare, host.c_str(), &actions, nullptr, argv.data(), env.data()) == 0)
      ::waitpid(prepare, nullptr, 0);
    posix_spawn_file_actions_destroy(&actions);
  }

  fs::path dir_;
  pid_t pid_ = -1;
  int exit_status_ = -1;
  uint16_t port_ = 0;
  int console_pipe_ = -1;
};

// The test caller in raw mode: bytes out, bytes in as they come (telnet
// commands and all), waits bounded in time.
class raw_client : public test_support::telnet_client {
 public:
  // from: the loopback address the connection comes from.
  explicit raw_client(uint16_t port, int receive_buffer = 0, const char* from = "127.0.0.1")
      : telnet_client(port, options{.from = from, .receive_buffer = receive_buffer, .raw = true}) {}

  bool send(const std::string& bytes) { return send_keys(bytes); }
  bool wait_for(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return telnet_client::wait_for(text, limit);
  }
  bool wait_for_close(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return telnet_client::wait_for_close(limit);
  }
  // Everything read so far, byte for byte.
  const std::string& received() const { return text(); }
};

// Logs the operator on, the client having been asked for its user id: true
// at the main menu.
inline bool log_on_as_operator(raw_client& c) {
  c.send("sysop\r\n" + operator_password + "\r\n");
  return c.wait_for("Your choice: ");
}

}  // namespace korvane::e2e
