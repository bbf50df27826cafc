// Keyed files as SQLite databases, one database a file. See sqlite_keyed_file.cc
// for the schema and how walks keep their query open.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "server/datafiles/keyed_file.h"
#include "server/storage/storage_engine.h"

namespace korvane {

class commit_sync;

// Opens the data file at path. A missing file is created from the key
// definition file; a file that cannot be opened or made leaves nothing
// behind. With commits, its writes are synced by that commit_sync rather
// than before they return. Throws data_file_error naming the file and the
// cause.
std::unique_ptr<keyed_file> open_sqlite_keyed_file(const std::filesystem::path& path,
                                                   const std::filesystem::path& definitions, unsigned max_length,
                                                   std::chrono::milliseconds lock_wait,
                                                   std::shared_ptr<commit_sync> commits = nullptr);

// Creates the data file at path (which must not exist) as described, with
// the records produce puts, in one transaction; on a failure no file stays.
// Throws data_file_error naming the file.
void load_sqlite_data_file(const std::filesystem::path& path, const data_file_description& description,
                           const storage_engine::record_producer& produce);

// Reads the data file at path read-only, not as a keyed file (opening one
// records the longest record length in it), and hands visit every record in
// order. Throws data_file_error naming the file when it is missing or is no
// data file.
void list_sqlite_records(const std::filesystem::path& path, record_order order,
                         const std::function<void(const stored_record& record)>& visit);

// The keys and longest record of the data file at path (name left empty),
// read-only; none when the file is no data file. Throws data_file_error
// when an SQLite database cannot be read.
std::optional<data_file_description> describe_sqlite_data_file(const std::filesystem::path& path);

}  // namespace korvane
