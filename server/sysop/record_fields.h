// The fields of a stored record by name, for `korvane-host dump --decode`:
// the records of korvane.dat (reader, category header, notice, told apart by
// the type byte of key 0) through the module's layouts in records/records.h,
// and the mail records of email.dat through host_mail_record (host/host.h).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvane {

enum class record_layouts {
  notice_file,  // korvane.dat
  mail_file,    // email.dat
};

// The layouts of the data file named file, by its file name. Throws
// std::runtime_error naming the file when it is neither.
record_layouts layouts_of(const std::filesystem::path& file);

// JSON members for a record: "record": its kind, and "fields": an object of
// its fields by name in layout order (texts as UTF-8, key fields one
// character per byte, dates YYYY-MM-DD, times HH:MM:SS). A record of no known
// type, or too short for its layout's fixed part, gets "record": "unknown"
// and no fields. Starts with ", " so it follows other members.
std::string decoded_fields(record_layouts layouts, std::string_view record);

}  // namespace korvane
