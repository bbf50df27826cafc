// Programs a test starts: korvane-host serve on a data directory (its port
// read from what it prints), and the sysop tools. Output goes to a file, the
// environment is the test's own plus what the caller adds (LD_PRELOAD of the
// fault shim, for instance). Nothing here waits without a bound.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvane::test_support {

// How a child ended.
struct exit_status {
  bool exited = false;  // false: ended by a signal
  int code = 0;         // the exit code, or the signal's number
  bool clean() const { return exited && code == 0; }
  std::string text() const;  // "exit 0", "signal 9"
};

// What a child gets beyond its arguments and environment.
struct spawn_options {
  std::optional<std::filesystem::path> input;  // standard input, else the test's
  std::optional<uint64_t> descriptor_limit;    // RLIMIT_NOFILE (soft and hard), set before it runs
  // Standard output and error into this descriptor (the write end of a pipe
  // the test holds) instead of the output file; other_end is closed in the
  // child.
  int console_fd = -1;
  int other_end = -1;
};

class child_process {
 public:
  // Starts program with args (args[0] is the program) and the test's
  // environment plus extra_env ("NAME=value"); standard output and error go
  // to output (appended), standard input comes from input when given.
  child_process(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
                const std::filesystem::path& output, const std::optional<std::filesystem::path>& input = {})
      : child_process(args, extra_env, output, spawn_options{.input = input}) {}
  child_process(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
                const std::filesystem::path& output, const spawn_options& how);
  ~child_process();  // kills and reaps a child still running
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The status once it has ended (reaped here), nullopt while it runs.
  std::optional<exit_status> poll();
  // Waits up to limit for it to end.
  std::optional<exit_status> wait(std::chrono::milliseconds limit);
  // Sends number; then waits for the end (SIGKILL waits without a bound).
  std::optional<exit_status> signal_and_wait(int number, std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  std::optional<exit_status> status_;
};

// How a board is started, beyond its data directory.
struct board_options {
  std::vector<std::string> extra_env;   // "NAME=value"
  std::vector<std::string> extra_args;  // after serve --data DIR
  std::optional<uint64_t> descriptor_limit;
  // The console into a pipe the test reads (console_pipe()); the port is
  // then read from korvane.log.
  bool console_to_pipe = false;
};

// korvane-host serve --data DIR and extra_args. The data directory gets a
// korvane.toml for tests (port 0, cheap password hashing) unless it has one.
class board_process {
 public:
  board_process(const std::filesystem::path& host, const std::filesystem::path& data_dir,
                const std::filesystem::path& output, const std::vector<std::string>& extra_env = {},
                const std::vector<std::string>& extra_args = {})
      : board_process(host, data_dir, output, board_options{extra_env, extra_args, std::nullopt, false}) {}
  board_process(const std::filesystem::path& host, const std::filesystem::path& data_dir,
                const std::filesystem::path& output, const board_options& how);
  ~board_process();

  // Waits until the board prints its port; false when it ended first or
  // limit passed.
  bool wait_until_listening(std::chrono::milliseconds limit = std::chrono::seconds(20));
  uint16_t port() const { return port_; }
  pid_t pid() const { return process_.pid(); }
  // Ended by itself? (Its status is kept.)
  std::optional<exit_status> poll() { return process_.poll(); }
  // Waits up to limit for it to end by itself.
  std::optional<exit_status> wait(std::chrono::milliseconds limit) { return process_.wait(limit); }
  // SIGTERM (or signal), then the exit status (nullopt if it did not end
  // within limit).
  std::optional<exit_status> stop(std::chrono::milliseconds limit = std::chrono::seconds(20), int signal = SIGTERM);
  // SIGKILL, reaped.
  exit_status kill();
  std::string output() const;
  // The read end of the console pipe (board_options::console_to_pipe), -1
  // once closed.
  int console_pipe() const { return console_.read; }
  void close_console_pipe();
  // Ticks of CPU time (user and system) the process has used so far.
  long cpu_ticks() const;

 private:
  std::filesystem::path output_;
  std::filesystem::path log_;  // korvane.log of the data directory
  size_t output_start_ = 0;  // the output file may hold earlier runs
  bool console_to_pipe_ = false;
  // The console pipe's read end, and its write end until the child has it.
  struct pipe_ends {
    int read = -1;
    int write = -1;
  };
  static pipe_ends console_pipe_for(bool wanted);
  pipe_ends console_;
  child_process process_;
  uint16_t port_ = 0;
};

// The settings every test board gets: any free port, password hashing cheap
// enough for many logons.
std::string test_board_settings();
// Creates data_dir with test_board_settings() as its korvane.toml when it
// has none.
void prepare_data_directory(const std::filesystem::path& data_dir);

// The operator a new test board creates (KORVANE_SYSOP_PASSWORD).
inline const std::string sysop_password = "operator-pass";

struct tool_result {
  exit_status status;
  std::string output;
};
// Runs korvane-host with args (e.g. {"user", "add", "--data", DIR, "Ann"})
// to its end, stdin_text as its standard input.
tool_result run_tool(const std::filesystem::path& host, const std::vector<std::string>& args,
                     const std::string& stdin_text, const std::vector<std::string>& extra_env = {});

std::string read_file_text(const std::filesystem::path& file);

// Waits up to limit until process pid has read all of its standard input
// (a file) and its resident memory has since grown by at least bytes: a
// tool that read the password there and hashes it with a memory cost of
// that size is then hashing. False when pid ended or limit passed first.
bool wait_until_hashing(pid_t pid, size_t bytes, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace korvane::test_support
