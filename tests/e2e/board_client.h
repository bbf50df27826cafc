// What the protocol tests share: a real korvane-host serve on a loopback
// port with a korvane.toml of the test's choosing, and the test caller in
// raw mode, speaking bytes to it from a loopback address, with every wait
// bounded in time. Both are the tests' own launcher and caller
// (tests/support), dressed for byte-level tests.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/board_process.h"
#include "tests/support/telnet_client.h"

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
  std::optional<uint64_t> descriptor_limit;  // RLIMIT_NOFILE of the process
  bool console_to_pipe = false;              // standard output and error into a pipe the test holds
  std::function<void(const fs::path& data)> prepare;  // fills the data directory before the start
};

// A board process with the given korvane.toml (the whole suite's, or a
// test's own) in a data directory of its own, started by the tests' one
// launcher and gone with its folder at the end.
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
    test_support::board_options options;
    options.descriptor_limit = how.descriptor_limit;
    options.console_to_pipe = how.console_to_pipe;
    process_.emplace(host_program(), dir_ / "board", dir_ / "out", options);
    // 30 s at most: a sanitizer build on a loaded machine starts slowly.
    if (process_->wait_until_listening(std::chrono::seconds(30))) port_ = process_->port();
  }
  ~board_process() {
    process_.reset();
    fs::remove_all(dir_);
  }
  board_process(const board_process&) = delete;
  board_process& operator=(const board_process&) = delete;

  // Stops the board with SIGTERM; its exit status (128 + the signal when a
  // signal ended it, -1 when it did not end).
  int stop() {
    auto status = process_->stop(std::chrono::seconds(60));
    return status ? code_of(*status) : -1;
  }
  // True while the process runs.
  bool running() { return !process_->poll(); }
  // How it ended, once running() said it no longer runs.
  int exit_status() {
    auto status = process_->poll();
    return status ? code_of(*status) : -1;
  }

  uint16_t port() const { return port_; }
  pid_t pid() const { return process_->pid(); }
  fs::path data() const { return dir_ / "board"; }
  // What it wrote to standard output and error (unless into a pipe).
  std::string log() const { return process_->output(); }
  // korvane.log of its data directory.
  std::string log_file() const { return read_text(dir_ / "board" / "korvane.log"); }
  // The read end of the console pipe (board_start::console_to_pipe).
  int console_pipe() const { return process_->console_pipe(); }
  void close_console_pipe() { process_->close_console_pipe(); }

  // Waits until korvane.log holds text (true), or time runs out.
  bool wait_for_log(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    return eventually_holds([this] { return log_file(); }, text, 1, limit);
  }

  // Ticks of CPU time (user and system) the process has used so far.
  long cpu_ticks() const { return process_->cpu_ticks(); }

 private:
  static int code_of(const test_support::exit_status& status) {
    return status.exited ? status.code : 128 + status.code;
  }

  fs::path dir_;
  std::optional<test_support::board_process> process_;
  uint16_t port_ = 0;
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
