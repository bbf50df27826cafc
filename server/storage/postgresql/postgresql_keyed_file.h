// Keyed files as tables of a PostgreSQL database, one table a file. See
// postgresql_keyed_file.cc for the schema and how walks read ahead.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/datafiles/keyed_file.h"
#include "server/storage/postgresql/pg_session.h"
#include "server/storage/storage_engine.h"

namespace korvane {

// Opens the data file called name (its path inside the data directory, with
// '/' between folders; path is how errors and logs show it), creating its
// table from the key definition file when the board has none. Throws
// data_file_error naming path and the cause; a file that could not be made
// leaves nothing behind.
std::unique_ptr<keyed_file> open_postgresql_keyed_file(std::shared_ptr<pg::session> session, const std::string& name,
                                                       const std::filesystem::path& path,
                                                       const std::filesystem::path& definitions,
                                                       unsigned max_length);

// Creates the data file called name (which the board must not have) as
// described, with the records produce puts, in one transaction. Throws
// data_file_error naming path.
void load_postgresql_data_file(pg::session& session, const std::string& name, const std::filesystem::path& path,
                               const data_file_description& description,
                               const storage_engine::record_producer& produce);

// Hands visit every record of the data file called name, in order, changing
// nothing. Throws data_file_error naming path when there is no such file.
void list_postgresql_records(pg::session& session, const std::string& name, const std::filesystem::path& path,
                             record_order order, const std::function<void(const stored_record& record)>& visit);

// Every data file of the board.
std::vector<data_file_description> postgresql_data_files(pg::session& session);

}  // namespace korvane
