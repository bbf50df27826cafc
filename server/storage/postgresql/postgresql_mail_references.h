// The board's mail references on PostgreSQL: one row a number in the table
// mail_references, so every host sharing the board reads the same ones.
#pragma once

#include <memory>

#include "server/storage/postgresql/pg_session.h"
#include "server/storage/storage_engine.h"

namespace korvane {

// Opens the mail references, creating their table when missing. Throws
// std::runtime_error naming the database and the cause.
std::unique_ptr<mail_reference_store> open_postgresql_mail_references(std::shared_ptr<pg::session> session);

}  // namespace korvane
