// Module libraries with dlopen. RTLD_LOCAL keeps one module's symbols from
// another; the host_ symbols a module uses come from the host core already
// loaded.
#include "server/modules/modules.h"

#include <dlfcn.h>

#include <cstdlib>
#include <utility>

#include "server/config/paths.h"
#include "server/text/text.h"

namespace korvane {

// Opens a module's shared library, keeps its dlopen handle in a move-only object and looks up the
// module's entry through it. open() throws before it makes an object, so a module_library owns one
// open handle or, when default-made or moved from, none. init_entry() only finds the function; the
// caller runs it, while the object is still alive.
module_library module_library::open(const std::filesystem::path& file) {
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) throw module_error(file.string() + ": cannot load: " + dlerror());
  module_library library;
  library.file_ = file;
  library.handle_ = handle;
  return library;
}

module_library::~module_library() {
  if (handle_) dlclose(handle_);
}

module_library::module_library(module_library&& other) noexcept
    : file_(std::move(other.file_)), handle_(std::exchange(other.handle_, nullptr)) {}

module_library& module_library::operator=(module_library&& other) noexcept {
  // An object assigned to itself must keep its library; without this test dlclose would run on the
  // handle it goes on holding.
  if (this != &other) {
    if (handle_) dlclose(handle_);
    file_ = std::move(other.file_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

std::string init_entry_name(const std::string& module_name) { return "_INIT__" + ascii_upper(module_name); }

module_library::entry_point module_library::init_entry(const std::string& name) const {
  std::string entry_name = init_entry_name(name);
  // An empty object fails like a library without the entry; dlsym given a null handle could search
  // the whole process instead.
  void* symbol = handle_ ? dlsym(handle_, entry_name.c_str()) : nullptr;
  if (!symbol) throw module_error(file_.string() + ": no entry " + entry_name);
  return reinterpret_cast<entry_point>(symbol);
}

std::filesystem::path default_module_directory() { return module_directory_of(board_config{}); }

std::filesystem::path default_share_directory() { return share_directory_of(board_config{}); }

}  // namespace korvane
