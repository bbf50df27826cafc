// `korvane-host serve`: the whole life of a board on the network, from the
// data directory to exit on SIGINT or SIGTERM.
#pragma once

#include <filesystem>

namespace korvane {

// Runs the board in data_dir until SIGINT or SIGTERM; returns the exit code.
// Errors of start-up (configuration, a module, the address) are one line on
// standard error and exit code 1.
int run_serve(const std::filesystem::path& data_dir);

}  // namespace korvane
