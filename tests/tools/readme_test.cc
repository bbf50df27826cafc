// The README's sysop commands work as written: every line of its sh blocks
// that runs build/korvane-host is run, in the README's order, from a folder
// laid out as the repository's top folder (build/ and a board made by a
// first start), and must succeed. A command the README shows with a path,
// subcommand or flag that does not exist fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/board_process.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
namespace ts = korvane::test_support;

namespace {

// The lines of the README's ```sh blocks that run the host's tools: the
// tool itself, or a password echoed into it; also one written without its
// folder, which is no command a sysop can run.
std::vector<std::string> readme_tool_lines() {
  static const std::regex tool_command("^(echo '[^']*' \\| )?(build/)?korvane-host ");
  std::ifstream in(fs::path(KORVANE_SOURCE_DIR) / "README.md");
  std::vector<std::string> lines;
  bool in_sh = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("```", 0) == 0) {
      in_sh = !in_sh && line == "```sh";
      continue;
    }
    if (in_sh && std::regex_search(line, tool_command)) lines.push_back(line);
  }
  return lines;
}

TEST(readme, every_tool_command_it_shows_works_as_written) {
  korvane::temp_dir dir("korvane-readme");
  ASSERT_FALSE(dir.path().empty());
  fs::create_directory_symlink(KORVANE_BINARY_DIR, dir.path() / "build");
  ts::prepare_data_directory(dir.path() / "board");
  ts::program_result made =
      ts::run_program("/bin/bash", {"-c", "cd '" + dir.path().string() + "' && build/korvane-host serve --prepare"},
                      dir.path());
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;

  const std::vector<std::string> lines = readme_tool_lines();
  ASSERT_GE(lines.size(), 15u) << "the README's tool commands were not found";
  for (std::string line : lines) {
    SCOPED_TRACE(line);
    // A command that asks first at a terminal is given --yes, as the README
    // tells a script to.
    if (line.find("asks first") != std::string::npos) line = line.substr(0, line.find('#')) + " --yes";
    ts::program_result r = ts::run_program("/bin/bash", {"-c", "cd '" + dir.path().string() + "' && " + line},
                                           dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  }
}

}  // namespace
