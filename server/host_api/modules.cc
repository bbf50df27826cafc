// The modules section of host.h: what a module calls about itself while it
// initialises (registering its descriptor, reading its title, declaring its
// work area) and the host routines it names or calls without relying on
// their effect. Also the host's side: loading a module and running its entry.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <utility>

#include "host/host.h"
#include "server/host_api/host_api.h"
#include "server/messages/module_messages.h"

namespace korvane {

void load_module(runtime& rt, const std::string& name, const std::filesystem::path& directory) {
  loaded_module pending;
  pending.name = name;
  pending.library = module_library::open(directory / (name + ".so"));
  module_library::entry_point entry = pending.library.init_entry(name);
  std::string file = pending.library.file().string();
  rt.startup_errors().clear();
  rt.initialising = &pending;
  rt.initialising_messages = find_module_messages(pending.library.native_handle(), name);
  serve_system(rt);
  entry();
  rt.end_reads();
  rt.initialising = nullptr;
  rt.initialising_messages = nullptr;
  if (!pending.descriptor) throw module_error(file + ": " + init_entry_name(name) + " registered no module");
  auto& table = rt.modules();
  if (!rt.startup_errors().empty()) {
    std::string why = rt.startup_errors().front();
    rt.startup_errors().clear();
    // Let the module close what it did open before it goes.
    if (pending.descriptor->shutdown_slot) pending.descriptor->shutdown_slot();
    table.pop_back();
    throw module_error("module " + name + ": " + why);
  }
  table.back().library = std::move(pending.library);
  spdlog::info("loaded module {} ({}) as number {}", name, table.back().title, table.back().number);
}

}  // namespace korvane

using korvane::attached_runtime;

extern "C" {

int16_t host_register_module(module_descriptor* descriptor) {
  korvane::runtime& rt = attached_runtime();
  auto& table = rt.modules();
  korvane::loaded_module m;
  if (rt.initialising) m.name = rt.initialising->name;
  m.descriptor = descriptor;
  m.number = static_cast<int16_t>(table.size() + 1);
  m.title.assign(descriptor->description, strnlen(descriptor->description, sizeof descriptor->description));
  int16_t number = m.number;
  table.push_back(std::move(m));
  if (rt.initialising) rt.initialising->descriptor = descriptor;
  return number;
}

const char* host_module_title(const char* description_file) {
  korvane::runtime& rt = attached_runtime();
  auto path = rt.resolve_data_name(description_file ? description_file : "");
  std::ifstream in(path);
  if (path.empty() || !in) {
    rt.startup_errors().push_back(std::string(description_file ? description_file : "(none)") +
                                  ": cannot read the module description");
    return rt.keep_text("");
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("title:", 0) == 0) {
      std::string title = line.substr(6);
      title.erase(0, title.find_first_not_of(" \t"));
      while (!title.empty() && (title.back() == ' ' || title.back() == '\r')) title.pop_back();
      return rt.keep_text(title);
    }
  }
  return rt.keep_text("");
}

void host_declare_area_size(unsigned bytes) { attached_runtime().declare_area_size(bytes); }

// Slot 3 is the status routine of a module; this host raises no status events
// beyond lines, logons and logoffs, so the default does nothing.
void host_default_slot3() {}

void host_op_113() {}

void host_op_137() {
  if (current_user) current_user->user_flags &= ~0x800u;
}

}  // extern "C"
