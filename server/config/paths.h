// Where the host finds its parts: the modules, the shipped defaults a new
// board is filled with, the browser page's files, and a board's settings
// file. Installed (PREFIX/bin/korvane-host, the host library and the modules
// in PREFIX/LIBDIR/korvane, the rest in PREFIX/share/korvane), every part is
// found relative to the host library the program runs with, so the tree may
// be moved whole; run from the build tree, the parts are those of the build
// and its sources. Each can be named instead: for one run in the environment
// (KORVANE_MODULE_DIR, KORVANE_SHARE_DIR, KORVANE_WEB_DIR, KORVANE_CONFIG),
// or for the board by a setting of korvane.toml.
#pragma once

#include <filesystem>

#include "server/config/config.h"

namespace korvane {

// Whether the running host library is an installed one rather than the
// build tree's.
bool running_installed();

// The modules: $KORVANE_MODULE_DIR, else config's module_dir, else the
// folder of the host library (PREFIX/LIBDIR/korvane, or the build folder).
std::filesystem::path module_directory_of(const board_config& config);
// The shipped defaults of a new board: $KORVANE_SHARE_DIR, else share_dir,
// else PREFIX/share/korvane/defaults (the sources' messages/).
std::filesystem::path share_directory_of(const board_config& config);
// The browser page: $KORVANE_WEB_DIR, else web_dir, else
// PREFIX/share/korvane/web (the sources' web/).
std::filesystem::path web_directory_of(const board_config& config);

// The board of the installed system and its settings: /var/lib/korvane and
// /etc/korvane/korvane.toml when installed under /usr (as the package is) or
// run from the build tree; PREFIX/var/lib/korvane and
// PREFIX/etc/korvane/korvane.toml under any other prefix.
std::filesystem::path system_data_directory();
std::filesystem::path system_config_file();

// The data directory a command works on when none is named: the system's
// when installed, ./board in the build tree.
std::filesystem::path default_data_directory();

// The settings file of the board in data_dir: $KORVANE_CONFIG; else, for the
// system's data directory, the system's settings file; else
// data_dir/korvane.toml.
std::filesystem::path config_file_of(const std::filesystem::path& data_dir);

// A path of a setting: one not starting with / is in the data directory.
std::filesystem::path in_data_directory(const std::filesystem::path& data_dir, const std::string& path);

}  // namespace korvane
