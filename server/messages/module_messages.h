// Finding what a module shows and reads: the table a module exports as
// _MESSAGES__NAME beside its _INIT__NAME (see host/host.h), read from a
// module the host has loaded, or from a module file by the compile tool.
#pragma once

#include <filesystem>
#include <string>

#include "host/host.h"
#include "server/messages/message_file.h"

namespace korvane {

// "_MESSAGES__" and the module's name in capitals.
std::string message_table_symbol(const std::string& module_name);

// The table a loaded library (a dlopen handle) exports, or null.
const module_messages* find_module_messages(void* library, const std::string& module_name);

// Loads the module file NAME.so, without running its entry, and copies its
// table. Throws message_file_error naming the file when it cannot be loaded
// or exports no table.
message_uses read_module_messages(const std::filesystem::path& module_file);

}  // namespace korvane
