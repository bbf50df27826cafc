// `korvane-host serve`: the whole life of a board on the network, from the
// data directory to exit on SIGINT or SIGTERM.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace korvane {

struct serve_options {
  // Take the place of listen_address and port of korvane.toml for this run.
  std::optional<std::string> listen_address;
  std::optional<uint16_t> port;
  // Make the board ready (the data directory, korvane.toml, the modules'
  // files, the operator account) and exit without listening.
  bool prepare_only = false;
};

// Runs the board in data_dir until SIGINT or SIGTERM; returns the exit code.
// Errors of start-up (configuration, a module, the address) are one line on
// standard error and exit code 1. The log goes where korvane.toml's log and
// log_file say: korvane.log in data_dir and standard error, or, under
// systemd, the journal.
int run_serve(const std::filesystem::path& data_dir, const serve_options& options = {});

}  // namespace korvane
