// Runs a program of the build (korvane-host) the way a sysop does, and gives
// back its exit code, standard output and standard error. A program still
// running after the time allowed is killed and reported as timed out.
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

// Runs program with args; its output goes through files in scratch (a
// folder the caller owns), its standard input is the file input (none:
// /dev/null).
inline program_result run_program(const std::string& program, const std::vector<std::string>& args,
                                  const std::filesystem::path& scratch,
                                  std::chrono::seconds allowed = std::chrono::seconds(60),
                                  const std::filesystem::path& input = "/dev/null") {
  program_result result;
  const std::string out = (scratch / "program.out").string(), err = (scratch / "program.err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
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
  if (spawned != 0) return result;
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
  result.out = read_whole(out);
  result.err = read_whole(err);
  return result;
}

}  // namespace korvane::test_support
