// Module libraries: each module is a shared library NAME.so whose one exported
// entry _INIT__NAME (the name in capitals) registers a module_descriptor. This
// folder only opens and closes such libraries and finds their entry; running
// the entry and keeping the descriptors is the runtime's (server/host_api/
// modules.cc loads a module into it).
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace korvane {

class module_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An open module library; closing it (the destructor) unloads the module's
// code, so nothing of the module may be called after.
class module_library {
 public:
  module_library() = default;
  // Loads file now, resolving every symbol. Throws module_error naming the
  // file and the cause.
  static module_library open(const std::filesystem::path& file);
  ~module_library();
  module_library(module_library&& other) noexcept;
  module_library& operator=(module_library&& other) noexcept;
  module_library(const module_library&) = delete;
  module_library& operator=(const module_library&) = delete;

  // The initialisation entry of module name (init_entry_name). Throws
  // module_error when the library has none.
  using entry_point = void (*)();
  entry_point init_entry(const std::string& name) const;
  const std::filesystem::path& file() const { return file_; }
  // The dlopen handle, for looking up what else the module exports.
  void* native_handle() const { return handle_; }

 private:
  std::filesystem::path file_;
  void* handle_ = nullptr;
};

// _INIT__ and the module's name in capitals: _INIT__KORVANE for korvane.
std::string init_entry_name(const std::string& module_name);

// Where modules are looked for when no setting names a folder:
// $KORVANE_MODULE_DIR, else beside the host library (server/config/paths.h).
std::filesystem::path default_module_directory();
// Where the shipped defaults live, likewise: $KORVANE_SHARE_DIR, else
// PREFIX/share/korvane/defaults, or the sources' messages/ in the build tree.
std::filesystem::path default_share_directory();

}  // namespace korvane
