// `korvane-host dump FILE`: every record of a data file as one JSON object a
// line, in key-0 order (ties in insertion order):
//   {"key0": "...", "key1": "...", "length": N, "hex": "..."}
// The keys are JSON strings of one character per byte: control bytes (below
// 0x20 and 0x7f) and bytes 0x80-0xff as \u00xx, '"' and '\' escaped with a
// backslash; hex is the whole stored record in lowercase.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

namespace korvane {

// Reads the file without changing it. Throws data_file_error naming the file
// when it is missing or is no readable data file.
void dump_data_file(const std::filesystem::path& file, std::ostream& out);

// One key as the dump writes it, quotes included.
std::string dump_json_string(std::string_view bytes);

}  // namespace korvane
