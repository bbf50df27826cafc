// The board's rules across hosts on PostgreSQL: advisory locks held by each
// host's connection, one for each account on the board there, which the
// server frees when a host dies; a presence table for who is where; and
// the date of the last midnight run.
#pragma once

#include <memory>
#include <string>

#include "server/storage/postgresql/pg_session.h"
#include "server/storage/storage_engine.h"

namespace korvane {

// REQUIRES: the board's accounts are open (their table exists). Throws
// std::runtime_error naming the database.
std::unique_ptr<board_presence> open_postgresql_presence(std::shared_ptr<pg::session> session,
                                                         const std::string& node);

}  // namespace korvane
