// The data file dump. It opens the database read-only with SQLite itself, not
// through keyed_file, which would record the longest record length on open.
#include "server/datafiles/dump.h"

#include <sqlite3.h>

#include <memory>

#include "server/datafiles/keyed_file.h"

namespace korvane {

namespace {

// Turns the records table into JSON lines: dump_data_file checks the path, opens the database,
// steps one ordered query and writes each row as soon as it is read. Rows are not held back, so a
// failure part way leaves the earlier lines in the output before data_file_error is thrown.
constexpr char hex_digits[] = "0123456789abcdef";

// The view points into SQLite's own memory for the current row and is valid only until the next
// step or finalize. A NULL or empty column gives an empty view.
std::string_view column_bytes(sqlite3_stmt* s, int column) {
  const void* data = sqlite3_column_blob(s, column);
  int size = sqlite3_column_bytes(s, column);
  if (!data || size <= 0) return {};
  return {static_cast<const char*>(data), static_cast<size_t>(size)};
}

struct database_closer {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct statement_finalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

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

void dump_data_file(const std::filesystem::path& file, std::ostream& out) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error))
    throw data_file_error(file.string() + ": no such data file");
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(file.string().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  // Takes the handle before rc is checked, because a failed open usually still returns one that
  // must be closed.
  std::unique_ptr<sqlite3, database_closer> db(raw);
  auto fail = [&]() { return data_file_error(file.string() + ": " + (raw ? sqlite3_errmsg(raw) : "out of memory")); };
  if (rc != SQLITE_OK) throw fail();
  sqlite3_busy_timeout(raw, 5000);
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(raw, "SELECT key0, key1, data FROM records ORDER BY key0, id", -1, &s, nullptr) !=
      SQLITE_OK)
    throw fail();
  // Declared after db, so it is finalized before the database closes.
  std::unique_ptr<sqlite3_stmt, statement_finalizer> select(s);
  std::string line;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    std::string_view data = column_bytes(s, 2);
    line = "{\"key0\": " + dump_json_string(column_bytes(s, 0)) + ", \"key1\": " +
           dump_json_string(column_bytes(s, 1)) + ", \"length\": " + std::to_string(data.size()) +
           ", \"hex\": \"";
    for (char c : data) {
      auto b = static_cast<unsigned char>(c);
      line += hex_digits[b >> 4];
      line += hex_digits[b & 0x0f];
    }
    line += "\"}\n";
    out << line;
  }
  // The loop ends on any code but a row; only SQLITE_DONE means that the whole table was read.
  if (rc != SQLITE_DONE) throw fail();
  if (!out) throw data_file_error(file.string() + ": the dump could not be written");
}

}  // namespace korvane
