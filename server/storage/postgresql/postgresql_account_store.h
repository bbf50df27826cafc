// The board's accounts and counters in tables of its PostgreSQL database.
#pragma once

#include <memory>

#include "server/accounts/account_store.h"
#include "server/storage/postgresql/pg_session.h"

namespace korvane {

// Opens the accounts and counters, creating their tables when missing.
// Throws account_error naming the database and the cause.
std::unique_ptr<account_store> open_postgresql_account_store(std::shared_ptr<pg::session> session);
// Whether the board's accounts were made. Throws account_error.
bool has_postgresql_account_store(pg::session& session);

}  // namespace korvane
