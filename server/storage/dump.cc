// The data file dump, on the records the board's storage engine lists.
#include "server/storage/dump.h"

namespace korvane {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

}  // namespace

std::string dump_json_string(std::string_view bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20 || b >= 0x7f) {
      out += "\\u00";
      out += hex_digits[b >> 4];
      out += hex_digits[b & 0x0f];
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

void dump_data_file(storage_engine& storage, const std::filesystem::path& file, std::ostream& out) {
  std::string line;
  storage.list_records(file, [&](const stored_record& record) {
    line = "{\"key0\": " + dump_json_string(record.key0) + ", \"key1\": " + dump_json_string(record.key1) +
           ", \"length\": " + std::to_string(record.data.size()) + ", \"hex\": \"";
    for (char c : record.data) {
      auto b = static_cast<unsigned char>(c);
      line += hex_digits[b >> 4];
      line += hex_digits[b & 0x0f];
    }
    line += "\"}\n";
    out << line;
  });
  if (!out) throw data_file_error(file.string() + ": the dump could not be written");
}

}  // namespace korvane
