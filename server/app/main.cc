// korvane-host: the bulletin-board host. Subcommands: serve (the board over
// telnet), script (a scripted session), dump (a data file's records), compile
// (a message file), user (the sysop's account tools).
#include <CLI/CLI.hpp>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "server/datafiles/dump.h"
#include "server/messages/message_file.h"
#include "server/script/script_runner.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path.string() + ": cannot read");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The host log of a scripted or tool run goes to the data directory, so the
// transcript on standard output stays clean.
void log_to_file(const fs::path& data_dir) {
  std::error_code ignored;
  fs::create_directories(data_dir, ignored);
  auto logger = spdlog::basic_logger_mt("korvane", (data_dir / "korvane.log").string());
  spdlog::set_default_logger(logger);
  spdlog::flush_on(spdlog::level::info);
}

int run_script_command(const std::string& data, const std::string& file) {
  fs::path data_dir = data;
  bool temporary = data.empty();
  if (temporary) {
    data_dir = fs::temp_directory_path() / ("korvane-script-" + std::to_string(::getpid()));
    fs::remove_all(data_dir);
  }
  std::string script;
  try {
    script = read_file(file);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 2;
  }
  log_to_file(data_dir);
  auto result = korvane::run_script(script, file, data_dir, std::cout);
  std::cout.flush();
  if (temporary) fs::remove_all(data_dir);
  if (!result.ok) {
    std::cerr << result.error << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"korvane-host: a bulletin-board host for the KORVANE notices module"};
  app.require_subcommand(1);

  std::string data_dir = "board";
  auto* serve = app.add_subcommand("serve", "Run the board over telnet");
  serve->add_option("--data", data_dir, "The board's data directory")->capture_default_str();

  std::string script_data, script_file;
  auto* script = app.add_subcommand("script", "Play a scripted session against a data directory");
  script->add_option("--data", script_data, "Data directory (default: a fresh temporary one)");
  script->add_option("FILE", script_file, "The script")->required();

  std::string dump_file;
  auto* dump = app.add_subcommand("dump", "Print every record of a data file as JSON lines");
  dump->add_option("FILE", dump_file, "The data file")->required();

  std::string source_file;
  auto* compile = app.add_subcommand("compile", "Compile a message file (NAME.msg to NAME.mcv)");
  compile->add_option("FILE", source_file, "The message source")->required();

  CLI11_PARSE(app, argc, argv);

  try {
    if (*script) return run_script_command(script_data, script_file);
    if (*dump) {
      korvane::dump_data_file(dump_file, std::cout);
      return 0;
    }
    if (*compile) {
      fs::path source = source_file;
      fs::path output = fs::path(source).replace_extension(".mcv");
      korvane::compile_message_file(source, output);
      std::cout << "compiled " << source.string() << " to " << output.string() << "\n";
      return 0;
    }
    if (*serve) {
      std::cerr << "korvane-host serve: the telnet server is not ready yet\n";
      return 2;
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
