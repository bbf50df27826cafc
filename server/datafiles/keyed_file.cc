// What every keyed file does whatever its engine: reading key definition
// files, extracting and cutting keys, and refusing requests no engine should
// see (an unknown key or operation, a record longer than the file's longest).
#include "server/datafiles/keyed_file.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace korvane {

namespace {

// Public calls are checked here against the two keys and max_length_, have their key cut to its
// stored form, and then go to the engine's virtual methods. A refusal returns before the engine is
// reached, so it changes neither the file nor what a channel fetched last, and failures() does not
// count it. Reading key definitions stands apart from this path: it throws data_file_error where
// the operations log or return an empty result.
bool parse_unsigned(std::string_view text, unsigned& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

bool valid_key_number(int key_number) { return key_number == 0 || key_number == 1; }

// Logs why a fetch is refused; false.
[[gnu::cold, gnu::noinline]] bool refuse_fetch(const std::filesystem::path& path, int key_number,
                                              fetch_operation operation) {
  if (!valid_key_number(key_number))
    spdlog::error("{}: fetch on key {}, which the file does not have", path.string(), key_number);
  else
    spdlog::error("{}: unknown fetch operation {}", path.string(), static_cast<int>(operation));
  return false;
}

// Every step of a walk asks: the answer is inline, the refusal is not.
inline bool fetchable(const std::filesystem::path& path, int key_number, fetch_operation operation) {
  // The operation is compared value by value because an enum class can carry a number that none of
  // its names has.
  if (valid_key_number(key_number) &&
      (operation == fetch_operation::equal || operation == fetch_operation::greater ||
       operation == fetch_operation::greater_or_equal))
    return true;
  return refuse_fetch(path, key_number, operation);
}

}  // namespace

// Definitions are gathered in a local array and copied out at the end, so keys is unchanged when
// this throws.
void read_key_definitions(const std::filesystem::path& file, key_definition (&keys)[2]) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw data_file_error(file.string() + ": cannot read the key definitions");
  key_definition read[2];
  bool defined[2] = {false, false};
  std::string line;
  int line_number = 0;
  auto fail = [&](const std::string& what) {
    throw data_file_error(file.string() + ":" + std::to_string(line_number) + ": " + what);
  };
  while (std::getline(in, line)) {
    ++line_number;
    // The comment goes before the line is split: "key 1 146 11   # digits" leaves four words, and
    // a line holding only a comment leaves none and is skipped.
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::vector<std::string> word;
    for (std::string w; words >> w;) word.push_back(w);
    if (word.empty()) continue;
    if (word[0] != "key") fail("unknown directive '" + word[0] + "' (expected 'key')");
    if (word.size() != 4) fail("expected 'key NUMBER OFFSET LENGTH'");
    unsigned number = 0, offset = 0, length = 0;
    // parse_unsigned accepts no sign and no trailing characters, so "-1" and "30x" are refused.
    // The range check also keeps number a valid index for defined and read.
    if (!parse_unsigned(word[1], number) || number > 1)
      fail("key number '" + word[1] + "' is not 0 or 1");
    if (!parse_unsigned(word[2], offset) || offset > 65535)
      fail("offset '" + word[2] + "' is not a number from 0 to 65535");
    if (!parse_unsigned(word[3], length) || length == 0 || length > 65535)
      fail("length '" + word[3] + "' is not a number from 1 to 65535");
    if (defined[number]) fail("key " + word[1] + " is defined twice");
    defined[number] = true;
    read[number] = {offset, length};
  }
  // getline stops both at the end and on an error. Without this test, before the one for missing
  // keys, a failed read would be reported as an undefined key.
  if (in.bad()) throw data_file_error(file.string() + ": read error");
  // A missing key is noticed only at the end, so the message carries the number of the last line
  // read, 0 for an empty file.
  for (int k = 0; k < 2; ++k) {
    if (!defined[k])
      throw data_file_error(file.string() + ":" + std::to_string(line_number) + ": key " +
                            std::to_string(k) + " is not defined");
  }
  keys[0] = read[0];
  keys[1] = read[1];
}

// The free function is called by its qualified name because this method hides it. With offset 4
// and length 30, a record of 4 bytes or fewer gives an empty key.
std::string keyed_file::key_of(int key_number, std::string_view record) const {
  if (!valid_key_number(key_number)) return {};
  return std::string(korvane::key_of(keys_[key_number], record));
}

bool keyed_file::fetch(int channel, int key_number, fetch_operation operation, std::string_view key,
                       std::string& record) {
  if (!fetchable(path_, key_number, operation)) return false;
  fetch_target to;
  to.record = &record;
  return fetch_record(channel, key_number, operation, key_text(key, keys_[key_number].length), to);
}

bool keyed_file::fetch(int channel, int key_number, fetch_operation operation, std::string_view key, char* buffer,
                       size_t capacity, size_t& size) {
  if (!fetchable(path_, key_number, operation)) return false;
  // The key is passed on uncut; this checks the caller's promise only in builds with assertions
  // on. As key may lie in buffer, an engine must be done with it before it calls take.
  assert(key_text(key, keys_[key_number].length) == key);
  fetch_target to;
  to.buffer = buffer;
  to.capacity = capacity;
  bool found = fetch_record(channel, key_number, operation, key, to);
  // Can exceed capacity: a 200-byte record fetched into 120 bytes copies 120 and reports 200. An
  // unsuccessful fetch that never calls take reports 0, while a refused one leaves size as it was.
  size = to.size;
  return found;
}

// The limit is inclusive: with max_length_ 100, a record of 100 bytes passes and one of 101 is
// refused.
bool keyed_file::fits(std::string_view record, const char* operation) const {
  if (record.size() <= max_length_) return true;
  spdlog::error("{}: {} refused: the record is {} bytes, the file's longest is {}", path_.string(), operation,
                record.size(), max_length_);
  return false;
}

bool keyed_file::insert(std::string_view record) { return fits(record, "insert") && insert_record(record); }

bool keyed_file::update_last(int channel, std::string_view record) {
  return fits(record, "update") && update_record(channel, record);
}

// An unknown key number visits nothing and logs nothing, so the caller cannot tell it from an
// empty file.
void keyed_file::for_each(int key_number, const std::function<void(std::string_view record)>& visit) {
  if (valid_key_number(key_number)) visit_records(key_number, visit);
}

std::vector<std::string> keyed_file::records_with_key(int key_number, std::string_view value) {
  if (!valid_key_number(key_number)) return {};
  return select_records(key_number, key_text(value, keys_[key_number].length));
}

std::optional<bool> keyed_file::holds_alike(int key_number, std::string_view record,
                                           std::span<const byte_range> ranges) {
  // An unknown key counts as "no such record", not as a failure; nullopt is kept for refused
  // ranges and engine failures.
  if (!valid_key_number(key_number)) return false;
  if (ranges.size() > most_alike_ranges) {
    spdlog::error("{}: a comparison of {} ranges refused: at most {}", path_.string(), ranges.size(),
                  most_alike_ranges);
    return std::nullopt;
  }
  for (const byte_range& r : ranges) {
    // Subtracting avoids a sum that could wrap, and the offset test before it keeps the difference
    // positive. With max_length_ 120, offset 110 takes a length of 10 but not 11.
    if (r.length == 0 || r.offset >= max_length_ || r.length > max_length_ - r.offset) {
      spdlog::error("{}: a comparison of bytes {} to {} refused: the file's longest record is {}", path_.string(),
                    r.offset, r.offset + r.length, max_length_);
      return std::nullopt;
    }
  }
  return find_alike(key_number, key_of(key_number, record), record, ranges);
}

// 0 stands both for an unknown key number and for no record deleted; a negative result comes from
// the engine.
int keyed_file::delete_where(int key_number, std::string_view value,
                             const std::function<bool(std::string_view record)>& keep) {
  if (!valid_key_number(key_number)) return 0;
  return delete_records(key_number, key_text(value, keys_[key_number].length), keep);
}

}  // namespace korvane
