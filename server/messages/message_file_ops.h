// The handle behind host_message_file: a loaded message file. Modules see it
// only as an opaque pointer from host_open_message_file.
#pragma once

#include <memory>

#include "server/messages/message_file.h"

struct host_message_file {
  std::unique_ptr<korvane::message_file> file;
};
