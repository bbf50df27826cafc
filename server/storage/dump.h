// `korvane-host dump FILE`: every record of a data file as one JSON object a
// line, in key-0 order (ties in insertion order):
//   {"key0": "...", "key1": "...", "length": N, "hex": "..."}
// The keys are JSON strings of one character per byte: control bytes (below
// 0x20 and 0x7f) and bytes 0x80-0xff as \u00xx, '"' and '\' escaped with a
// backslash; hex is the whole stored record in lowercase.
#pragma once

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "server/storage/storage_engine.h"

namespace korvane {

// Gives more JSON members for a record, written before "hex" (", " first).
using record_decoder = std::function<std::string(std::string_view record)>;

// Reads the file through storage without changing it; with a decoder, each
// line also has the members it gives. Throws data_file_error naming the file
// when it is missing, is no readable data file, or the dump could not be
// written.
void dump_data_file(storage_engine& storage, const std::filesystem::path& file, std::ostream& out,
                    const record_decoder& decode = {});

}  // namespace korvane
