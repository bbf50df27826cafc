// The handles behind host.h's opaque host_data_file and host_message_file.
// The runtime owns every one from its open to its close; a module holds only
// the pointer.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "server/datafiles/keyed_file.h"
#include "server/messages/message_file.h"

struct host_data_file {
  std::unique_ptr<korvane::keyed_file> file;
  std::string name;  // as the module gave it, for log lines
};

struct host_message_file {
  std::unique_ptr<korvane::message_file> file;  // swapped whole when the source is reloaded
  std::filesystem::path source;                 // the .msg it is compiled from; empty without one
  std::optional<korvane::message_uses> uses;    // what its module shows, checked at every load
};
