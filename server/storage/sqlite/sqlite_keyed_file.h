// Keyed files as SQLite databases, one database a file. See sqlite_keyed_file.cc
// for the schema and how walks keep their query open.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "server/datafiles/keyed_file.h"
#include "server/storage/storage_engine.h"

namespace korvane {

// Opens the data file at path. A missing file is created from the key
// definition file; a file that cannot be opened or made leaves nothing
// behind. Throws data_file_error naming the file and the cause.
std::unique_ptr<keyed_file> open_sqlite_keyed_file(const std::filesystem::path& path,
                                                   const std::filesystem::path& definitions, unsigned max_length);

// Reads the data file at path read-only, not as a keyed file (opening one
// records the longest record length in it), and hands visit every record in
// key-0 order. Throws data_file_error naming the file when it is missing or
// is no data file.
void list_sqlite_records(const std::filesystem::path& path,
                         const std::function<void(const stored_record& record)>& visit);

}  // namespace korvane
