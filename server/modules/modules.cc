// Module loading with dlopen, and the host operations a module calls while it
// initialises: registering its descriptor, reading its title, declaring the
// size of work area it needs.
#include "server/modules/modules.h"

#include <dlfcn.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include "server/messages/module_messages.h"
#include "server/runtime/runtime.h"
#include "server/runtime/text_ring.h"

namespace korvane {

std::vector<loaded_module>& module_table() {
  static std::vector<loaded_module> table;
  return table;
}

namespace {
// The module whose _INIT_ is running: host_register_module fills it in.
loaded_module* initialising = nullptr;
}

void load_module(const std::string& name, const std::filesystem::path& directory) {
  auto file = directory / (name + ".so");
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) throw module_error(file.string() + ": cannot load: " + dlerror());
  std::string entry_name = "_INIT__" + name;
  std::transform(entry_name.begin(), entry_name.end(), entry_name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  auto entry = reinterpret_cast<void (*)()>(dlsym(library, entry_name.c_str()));
  if (!entry) {
    dlclose(library);
    throw module_error(file.string() + ": no entry " + entry_name);
  }
  loaded_module module;
  module.name = name;
  module.library = library;
  auto& rt = host_runtime();
  rt.startup_errors.clear();
  initialising = &module;
  rt.initialising_messages = find_module_messages(library, name);
  serve_channel(nullptr);
  entry();
  initialising = nullptr;
  rt.initialising_messages = nullptr;
  if (!module.descriptor) {
    dlclose(library);
    throw module_error(file.string() + ": " + entry_name + " registered no module");
  }
  if (!rt.startup_errors.empty()) {
    std::string why = rt.startup_errors.front();
    rt.startup_errors.clear();
    // Let the module close what it did open before it goes.
    if (module.descriptor->shutdown_slot) module.descriptor->shutdown_slot();
    module_table().pop_back();
    dlclose(library);
    throw module_error("module " + name + ": " + why);
  }
  module_table().back().library = library;
  spdlog::info("loaded module {} ({}) as number {}", name, module_table().back().title,
               module_table().back().number);
}

void unload_modules() {
  for (auto& m : module_table())
    if (m.library) dlclose(m.library);
  module_table().clear();
}

std::filesystem::path default_module_directory() {
  if (const char* dir = std::getenv("KORVANE_MODULE_DIR")) return dir;
  return KORVANE_DEFAULT_MODULE_DIR;
}

std::filesystem::path default_share_directory() {
  if (const char* dir = std::getenv("KORVANE_SHARE_DIR")) return dir;
  return KORVANE_DEFAULT_SHARE_DIR;
}

}  // namespace korvane

using namespace korvane;

extern "C" {

int16_t host_register_module(module_descriptor* descriptor) {
  auto& table = module_table();
  loaded_module m = initialising ? *initialising : loaded_module{};
  m.descriptor = descriptor;
  m.number = static_cast<int16_t>(table.size() + 1);
  m.title.assign(descriptor->description, strnlen(descriptor->description, sizeof descriptor->description));
  table.push_back(m);
  if (initialising) initialising->descriptor = descriptor;
  return m.number;
}

const char* host_module_title(const char* description_file) {
  auto path = resolve_data_name(description_file ? description_file : "");
  std::ifstream in(path);
  if (path.empty() || !in) {
    host_runtime().startup_errors.push_back(std::string(description_file ? description_file : "(none)") +
                                            ": cannot read the module description");
    return keep_text("");
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("title:", 0) == 0) {
      std::string title = line.substr(6);
      title.erase(0, title.find_first_not_of(" \t"));
      while (!title.empty() && (title.back() == ' ' || title.back() == '\r')) title.pop_back();
      return keep_text(title);
    }
  }
  return keep_text("");
}

void host_declare_area_size(unsigned bytes) {
  auto& rt = host_runtime();
  rt.declared_area_size = std::max(rt.declared_area_size, bytes);
}

// Slot 3 is the status routine of a module; this host raises no status events
// beyond lines, logons and logoffs, so the default does nothing.
void host_default_slot3() {}

void host_op_113() {}

void host_op_137() {
  if (current_user) current_user->user_flags &= ~0x800u;
}

}  // extern "C"
