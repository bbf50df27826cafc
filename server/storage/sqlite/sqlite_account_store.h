// The board's accounts and counters in one SQLite database, board.db.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "server/accounts/account_store.h"

namespace korvane {

class commit_sync;

// Opens the store in file, creating it when missing. With commits, its
// writes are synced by that commit_sync rather than before they return.
// Throws account_error naming the file and the cause.
std::unique_ptr<account_store> open_sqlite_account_store(const std::filesystem::path& file,
                                                         std::chrono::milliseconds lock_wait,
                                                         std::shared_ptr<commit_sync> commits = nullptr);

}  // namespace korvane
