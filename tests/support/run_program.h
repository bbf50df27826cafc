// Runs a program of the build (korvane-host) the way a sysop does, and gives
// back its exit code, standard output and standard error. A program still
// running after the time allowed is killed and reported as timed out. A
// running_program is one left running (a board) while the test does other
// things, until it is stopped with a signal.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace korvane::test_support {

struct program_result {
  int exit_code = -1;  // -1 when it timed out or could not start
  bool timed_out = false;
  std::string out, err;
};

inline std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A program started with its standard input from /dev/null and its output
// into files in scratch (a folder the caller owns), named by stem.
inline pid_t spawn_program(const std::string& program, const std::vector<std::string>& args,
                           const std::filesystem::path& scratch, const std::string& stem) {
  const std::string out = (scratch / (stem + ".out")).string(), err = (scratch / (stem + ".err")).string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// Waits for pid to end, killing it after allowed; fills in the exit code.
inline void wait_program(pid_t pid, std::chrono::steady_clock::duration allowed, program_result& result) {
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + allowed;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      result.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!result.timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
}

// Runs program with args; its output goes through files in scratch (a
// folder the caller owns).
inline program_result run_program(const std::string& program, const std::vector<std::string>& args,
                                  const std::filesystem::path& scratch,
                                  std::chrono::seconds allowed = std::chrono::seconds(60)) {
  program_result result;
  pid_t pid = spawn_program(program, args, scratch, "program");
  if (pid < 0) return result;
  wait_program(pid, allowed, result);
  result.out = read_whole(scratch / "program.out");
  result.err = read_whole(scratch / "program.err");
  return result;
}

// A program left running; killed when the object goes, unless stopped.
class running_program {
 public:
  running_program(const std::string& program, const std::vector<std::string>& args,
                  const std::filesystem::path& scratch)
      : scratch_(scratch), pid_(spawn_program(program, args, scratch, "running")) {}
  ~running_program() {
    if (running()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  running_program(const running_program&) = delete;
  running_program& operator=(const running_program&) = delete;

  // False once it has ended (or never started).
  bool running() {
    if (pid_ > 0 && !ended_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return pid_ > 0 && !ended_;
  }

  // Waits until its standard output holds text. False when it did not
  // within allowed, or ended first.
  bool wait_for_output(const std::string& text, std::chrono::seconds allowed = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + allowed;
    while (std::chrono::steady_clock::now() < deadline) {
      bool alive = running();
      if (out().find(text) != std::string::npos) return true;
      if (!alive) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::string out() const { return read_whole(scratch_ / "running.out"); }
  std::string err() const { return read_whole(scratch_ / "running.err"); }

  // Sends signal (unless it has ended already) and waits for it to end.
  program_result stop(int signal = SIGTERM, std::chrono::seconds allowed = std::chrono::seconds(30)) {
    program_result result;
    if (running()) {
      ::kill(pid_, signal);
      wait_program(pid_, allowed, result);
    } else if (ended_ && WIFEXITED(status_)) {
      result.exit_code = WEXITSTATUS(status_);
    }
    ended_ = true;
    pid_ = -1;
    result.out = out();
    result.err = err();
    return result;
  }

 private:
  std::filesystem::path scratch_;
  pid_t pid_;
  bool ended_ = false;
  int status_ = 0;
};

}  // namespace korvane::test_support
