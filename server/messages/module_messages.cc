// Reading a module's message table. A module file opened here only to read
// its table is loaded with every host_ symbol bound (the host core is in this
// process), but its entry is never called, so nothing of the board starts.
#include "server/messages/module_messages.h"

#include <dlfcn.h>

#include <memory>

#include "server/text/text.h"

namespace korvane {

std::string message_table_symbol(const std::string& module_name) {
  return "_MESSAGES__" + ascii_upper(module_name);
}

const module_messages* find_module_messages(void* library, const std::string& module_name) {
  return static_cast<const module_messages*>(dlsym(library, message_table_symbol(module_name).c_str()));
}

message_uses read_module_messages(const std::filesystem::path& module_file) {
  std::error_code error;
  if (!std::filesystem::exists(module_file, error))
    throw message_file_error(module_file.string() + ": no such module file");
  std::unique_ptr<void, int (*)(void*)> library(dlopen(module_file.c_str(), RTLD_NOW | RTLD_LOCAL), dlclose);
  if (!library) throw message_file_error(module_file.string() + ": cannot load: " + dlerror());
  std::string name = module_file.stem().string();
  const module_messages* table = find_module_messages(library.get(), name);
  if (!table)
    throw message_file_error(module_file.string() + ": the module exports no message table (" +
                             message_table_symbol(name) + ")");
  return message_uses_from(*table, module_file.string());
}

}  // namespace korvane
