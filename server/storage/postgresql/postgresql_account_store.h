// The board's accounts, counters and mail references in tables of its
// PostgreSQL database.
#pragma once

#include <memory>

#include "server/accounts/account_store.h"
#include "server/storage/postgresql/pg_session.h"
#include "server/storage/storage_engine.h"

namespace korvane {

// Opens the accounts and counters, creating their tables when missing.
// Throws account_error naming the database and the cause.
std::unique_ptr<account_store> open_postgresql_account_store(std::shared_ptr<pg::session> session);
// Whether the board's accounts were made. Throws account_error.
bool has_postgresql_account_store(pg::session& session);

// Opens the mail references, creating their table when missing. Throws
// std::runtime_error naming the database and the cause.
std::unique_ptr<mail_reference_store> open_postgresql_mail_references(std::shared_ptr<pg::session> session);

}  // namespace korvane
