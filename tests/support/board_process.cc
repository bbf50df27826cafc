// Starting, watching and ending the programs a test runs, with posix_spawn
// and waitpid; waits poll in short steps so every one has a bound.
#include "tests/support/board_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

// Starts a child process with a chosen environment and console, tracks it until it is reaped, and
// builds on that to run a whole board or a single tool. Every start goes through the child_process
// constructor, and every end through poll or signal_and_wait, which store the status once so that
// the pid is never waited for or signalled after it has been reaped. board_process prepares the
// data directory first, then starts serve and reads the port from the text the board writes. The
// helpers near the end look into /proc to tell what a running process is doing.
extern char** environ;

namespace korvane::test_support {

namespace fs = std::filesystem;

std::string exit_status::text() const {
  return (exited ? "exit " : "signal ") + std::to_string(code);
}

// A file that cannot be opened reads as an empty string, so callers can poll for a file that does
// not exist yet.
std::string read_file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

child_process::child_process(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
                             const fs::path& output, const spawn_options& how) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (how.input) posix_spawn_file_actions_addopen(&actions, 0, how.input->c_str(), O_RDONLY, 0);
  if (how.console_fd >= 0) {
    // The child carries out these actions in the order they are added. The copy on descriptor 1 is
    // not close-on-exec even when console_fd is, so it survives into the new program.
    posix_spawn_file_actions_adddup2(&actions, how.console_fd, 1);
    if (how.other_end >= 0) posix_spawn_file_actions_addclose(&actions, how.other_end);
  } else {
    // O_APPEND lets several processes write to one output file in turn, as the preparing run and
    // the board do, without overwriting each other.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  }
  // This has to come after descriptor 1 is set up, or standard error would go to the test's own
  // standard output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
  // Pointers are taken only once env_text is complete, because a growing vector may move its
  // strings and leave earlier pointers dangling. The same holds for argv below, which is built
  // after the prlimit words are inserted.
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> arg_text = args;
  // The limit is set by prlimit, which then becomes the program: in place
  // before the program's first instruction, and the same process.
  if (how.descriptor_limit) {
    // With a limit of 64, {"host", "serve"} becomes /usr/bin/prlimit --nofile=64:64 -- host serve.
    // A failed posix_spawn then tells only that prlimit could not be started; a missing host shows
    // up as prlimit's exit status.
    std::string n = std::to_string(*how.descriptor_limit);
    arg_text.insert(arg_text.begin(), {"/usr/bin/prlimit", "--nofile=" + n + ":" + n, "--"});
  }
  std::vector<char*> argv;
  for (auto& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A pid_ of -1 marks a child that never started: started() is false, and poll, wait and
  // signal_and_wait return nullopt without touching any process.
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

child_process::~child_process() {
  if (pid_ > 0 && !status_) signal_and_wait(SIGKILL, std::chrono::milliseconds(0));
}

namespace {
// Needs a raw status from waitpid without WUNTRACED, so the child has either exited or been
// killed. Exit code 3 gives {true, 3}; death by SIGKILL gives {false, 9}.
exit_status status_of(int raw) {
  exit_status s;
  s.exited = WIFEXITED(raw);
  s.code = s.exited ? WEXITSTATUS(raw) : WTERMSIG(raw);
  return s;
}
}  // namespace

std::optional<exit_status> child_process::poll() {
  if (status_ || pid_ <= 0) return status_;
  int raw = 0;
  if (::waitpid(pid_, &raw, WNOHANG) == pid_) status_ = status_of(raw);
  return status_;
}

std::optional<exit_status> child_process::wait(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The status is checked before the deadline, so even a limit of zero notices a child that has
  // already ended.
  while (!poll()) {
    if (pid_ <= 0 || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

std::optional<exit_status> child_process::signal_and_wait(int number, std::chrono::milliseconds limit) {
  // Polling first matters: once a child is reaped its pid may belong to another process, which the
  // signal would then hit.
  if (pid_ <= 0 || poll()) return status_;
  ::kill(pid_, number);
  // SIGKILL cannot be caught or ignored, so this waits in waitpid itself and does not use limit.
  if (number == SIGKILL) {
    int raw = 0;
    if (::waitpid(pid_, &raw, 0) == pid_) status_ = status_of(raw);
    return status_;
  }
  return wait(limit);
}

std::string test_board_settings() {
  return "port = 0\n"
         "password_cost = { ops_limit = 1, mem_limit = 8192 }\n";
}

void prepare_data_directory(const fs::path& data_dir) {
  fs::create_directories(data_dir);
  // The temporary stream is closed at the end of this statement, so the settings are on disk
  // before a board is started. An existing korvane.toml is kept.
  if (!fs::exists(data_dir / "korvane.toml")) std::ofstream(data_dir / "korvane.toml") << test_board_settings();
}

namespace {
size_t file_size_or_zero(const fs::path& file) {
  std::error_code ignored;
  auto size = fs::file_size(file, ignored);
  return ignored ? 0 : static_cast<size_t>(size);
}
// A board is made by serve --prepare, as a sysop makes one; its console
// goes to output, where the test reads the board's. A board kept in
// PostgreSQL leaves no board.db: it is prepared at each start, which does
// nothing to a board made already.
void prepare_board(const fs::path& host, const fs::path& data_dir, const std::vector<std::string>& env,
                   const fs::path& output) {
  prepare_data_directory(data_dir);
  if (fs::exists(data_dir / "board.db")) return;
  child_process prepare({host.string(), "serve", "--prepare", "--data", data_dir.string()}, env, output);
  // If this wait runs out, the destructor of prepare kills and reaps the run before serve starts
  // on the same directory.
  prepare.wait(std::chrono::seconds(60));
}
std::vector<std::string> serve_args(const fs::path& host, const fs::path& data_dir,
                                    const std::vector<std::string>& extra_args) {
  std::vector<std::string> args = {host.string(), "serve", "--data", data_dir.string()};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  return args;
}
std::vector<std::string> with_sysop_password(std::vector<std::string> env) {
  env.push_back("KORVANE_SYSOP_PASSWORD=" + sysop_password);
  return env;
}
}  // namespace

board_process::pipe_ends board_process::console_pipe_for(bool wanted) {
  // A pair of -1 means no pipe, and the child_process constructor then uses the output file.
  // O_CLOEXEC keeps both ends out of the preparing run, which would otherwise inherit them.
  int ends[2] = {-1, -1};
  if (wanted && ::pipe2(ends, O_CLOEXEC) != 0) return {};
  return {ends[0], ends[1]};
}

// Members are initialised in the order the class declares them, and this depends on it. The output
// size is taken before prepare_board runs, so output() includes what the preparation printed, and
// the pipe exists before process_ is given its ends. The comma expression finishes the preparation
// before serve is started.
board_process::board_process(const fs::path& host, const fs::path& data_dir, const fs::path& output,
                             const board_options& how)
    : output_(output),
      log_(data_dir / "korvane.log"),
      output_start_(file_size_or_zero(output)),
      console_to_pipe_(how.console_to_pipe),
      console_(console_pipe_for(how.console_to_pipe)),
      process_((prepare_board(host, data_dir, with_sysop_password(how.extra_env), output),
                serve_args(host, data_dir, how.extra_args)),
               with_sysop_password(how.extra_env), output,
               spawn_options{.descriptor_limit = how.descriptor_limit,
                             .console_fd = console_.write,
                             .other_end = console_.read}) {
  // While the test held a write end, a reader of the pipe would never see end of file after the
  // board ended.
  if (console_.write >= 0) ::close(console_.write);
  console_.write = -1;
}

board_process::~board_process() { close_console_pipe(); }

void board_process::close_console_pipe() {
  // Closing this while the board runs makes its later console writes fail with SIGPIPE or EPIPE,
  // since the child has closed its own copy of the read end.
  if (console_.read >= 0) ::close(console_.read);
  console_.read = -1;
}

std::string board_process::output() const {
  std::string all = read_file_text(output_);
  return output_start_ < all.size() ? all.substr(output_start_) : std::string();
}

long board_process::cpu_ticks() const {
  std::string stat = read_file_text("/proc/" + std::to_string(pid()) + "/stat");
  // The program name in parentheses may itself hold spaces or parentheses, so counting starts
  // after the last one. Skipping ") " lands on field 3, the state; fields 14 and 15 are user and
  // system time.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

bool board_process::wait_until_listening(std::chrono::milliseconds limit) {
  // The console says it; with the console in a pipe, korvane.log does.
  static const std::regex on_console("korvane-host: listening on \\S+ port (\\d+)");
  static const std::regex in_log("listening on \\S+ port (\\d+)");
  const std::regex& listening = console_to_pipe_ ? in_log : on_console;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::smatch m;
    std::string text = console_to_pipe_ ? read_file_text(log_) : output();
    // The text is searched before the process is polled, so a board that printed its port and then
    // ended still counts as having listened. The match points into text, which must outlive the
    // use of m.
    if (std::regex_search(text, m, listening)) {
      port_ = static_cast<uint16_t>(std::stoi(m[1]));
      return true;
    }
    if (process_.poll() || !process_.started()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::optional<exit_status> board_process::stop(std::chrono::milliseconds limit, int signal) {
  return process_.signal_and_wait(signal, limit);
}

exit_status board_process::kill() {
  // The limit is ignored for SIGKILL. A board that had already ended returns its real status; the
  // fallback covers one with no status to give, such as one that never started.
  auto s = process_.signal_and_wait(SIGKILL, std::chrono::milliseconds(0));
  return s.value_or(exit_status{false, SIGKILL});
}

tool_result run_tool(const fs::path& host, const std::vector<std::string>& args, const std::string& stdin_text,
                     const std::vector<std::string>& extra_env) {
  static std::atomic<unsigned> runs{0};
  // The pid separates test processes and the atomic counter separates calls within one, so
  // parallel runs do not share files: korvane-tool-in-4242-0, then korvane-tool-in-4242-1.
  std::string tag = std::to_string(::getpid()) + "-" + std::to_string(runs++);
  fs::path input = fs::temp_directory_path() / ("korvane-tool-in-" + tag);
  fs::path output = fs::temp_directory_path() / ("korvane-tool-out-" + tag);
  std::ofstream(input) << stdin_text;
  std::vector<std::string> all = {host.string()};
  all.insert(all.end(), args.begin(), args.end());
  tool_result result;
  {
    // The inner block ends the tool's life before its output is read: a tool still running after
    // 60 seconds is killed and reaped by the destructor, and is reported as signal 9.
    child_process tool(all, extra_env, output, input);
    result.status = tool.wait(std::chrono::seconds(60)).value_or(exit_status{false, SIGKILL});
  }
  result.output = read_file_text(output);
  std::error_code ignored;
  fs::remove(input, ignored);
  fs::remove(output, ignored);
  return result;
}

namespace {

// The position of pid's descriptor fd and the size of the file behind it;
// nullopt when either cannot be read.
std::optional<std::pair<uintmax_t, uintmax_t>> position_and_size(pid_t pid, int fd) {
  std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream info(proc + "/fdinfo/" + std::to_string(fd));
  std::string field;
  uintmax_t pos = 0;
  if (!(info >> field >> pos) || field != "pos:") return std::nullopt;
  std::error_code error;
  // If the link cannot be read, the path is empty and file_size fails in turn, so one check of
  // error covers both. A pipe fails here too, because its link names no file.
  auto size = fs::file_size(fs::read_symlink(proc + "/fd/" + std::to_string(fd), error), error);
  if (error) return std::nullopt;
  return std::pair{pos, size};
}

// VmRSS of pid in bytes; nullopt once it is gone.
std::optional<size_t> resident_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The value is in kB: "VmRSS: 1234 kB" gives 1263616 bytes. A process that ended but is not
    // yet reaped has no such line and counts as gone.
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return std::nullopt;
}

}  // namespace

bool wait_until_hashing(pid_t pid, size_t bytes, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<size_t> before;  // resident memory once the input was read
  while (std::chrono::steady_clock::now() < deadline) {
    auto now = resident_bytes(pid);
    if (!now) return false;
    if (!before) {
      auto input = position_and_size(pid, STDIN_FILENO);
      // The memory sample was taken before the position was read, so growth between the two still
      // counts. With a baseline of 10 MiB and bytes of 64 MiB, the answer is true from 74 MiB on.
      if (input && input->first >= input->second) before = now;
    } else if (*now >= *before + bytes) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace korvane::test_support
