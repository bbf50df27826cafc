// Loading modules: each is a shared library NAME.so whose one exported entry
// _INIT__NAME (the name in capitals) registers a module_descriptor. The host
// keeps each descriptor's address and calls its slots with the right
// channel's records current.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host.h"

namespace korvane {

class module_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct loaded_module {
  std::string name;
  void* library = nullptr;
  module_descriptor* descriptor = nullptr;
  int16_t number = 0;  // the user_state of a user inside it
  std::string title;   // from the descriptor's description
};

// The modules registered in this process, in load order.
std::vector<loaded_module>& module_table();

// Loads NAME.so from directory and runs its _INIT__NAME. Throws module_error
// naming the file and the cause (a missing entry, a descriptor never
// registered, a start-up error of a file it opened).
void load_module(const std::string& name, const std::filesystem::path& directory);

// Unloads every module (after their shutdown routines ran).
void unload_modules();

// Where modules are looked for: $KORVANE_MODULE_DIR, else the build's folder.
std::filesystem::path default_module_directory();
// Where the shipped defaults live: $KORVANE_SHARE_DIR, else the sources' messages/.
std::filesystem::path default_share_directory();

}  // namespace korvane
