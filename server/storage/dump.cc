// The data file dump, on the records the board's storage engine lists.
#include "server/storage/dump.h"

#include "server/text/json.h"

namespace korvane {

namespace {

// Writes each record of a data file as a line of JSON, built in one reused string while the
// storage engine lists the records.
constexpr char hex_digits[] = "0123456789abcdef";

}  // namespace

void dump_data_file(storage_engine& storage, const std::filesystem::path& file, std::ostream& out,
                    const record_decoder& decode) {
  std::string line;
  storage.list_records(file, [&](const stored_record& record) {
    line = "{\"key0\": " + json_string(record.key0, json_bytes::one_per_byte) +
           ", \"key1\": " + json_string(record.key1, json_bytes::one_per_byte) +
           ", \"length\": " + std::to_string(record.data.size());
    if (decode) line += decode(record.data);
    line += ", \"hex\": \"";
    for (char c : record.data) {
      // A plain char may be signed, and a negative value would index outside the digits; byte 0xe9
      // gives 'e', then '9'.
      auto b = static_cast<unsigned char>(c);
      line += hex_digits[b >> 4];
      line += hex_digits[b & 0x0f];
    }
    line += "\"}\n";
    out << line;
  });
  // A failed stream stays failed, so one check after the listing covers every line.
  if (!out) throw data_file_error(file.string() + ": the dump could not be written");
}

}  // namespace korvane
