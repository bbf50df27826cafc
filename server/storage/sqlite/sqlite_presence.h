// The board's rules across hosts on SQLite, where there is one host: every
// claim is granted, nobody is elsewhere, and no visit is lost to another.
#pragma once

#include <memory>

#include "server/storage/storage_engine.h"

namespace korvane {

std::unique_ptr<board_presence> open_sqlite_presence();

}  // namespace korvane
