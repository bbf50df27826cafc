// Keyed record files on SQLite: the schema, the definition file a new file is
// created from, and the record operations on prepared statements. Every write
// runs in autocommit on a WAL database with synchronous=FULL, so it is on disk
// when the call returns; a failure is logged with the file's name and reported
// as false, never thrown past the constructor.
#include "server/datafiles/keyed_file.h"

#include <sqlite3.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace korvane {

namespace {

// The schema of a data file. Ids are never reused (AUTOINCREMENT): a channel
// that holds the id of a record deleted meanwhile must not reach a newer
// record that took the same id. The meta table holds the key definitions the
// file was created with and the longest record it was last opened with.
constexpr const char* schema_sql =
    "CREATE TABLE records (id INTEGER PRIMARY KEY AUTOINCREMENT, key0 BLOB NOT NULL, key1 BLOB NOT NULL,"
    " data BLOB NOT NULL);"
    "CREATE INDEX records_key0 ON records (key0, id);"
    "CREATE INDEX records_key1 ON records (key1, id);"
    "CREATE TABLE meta (name TEXT PRIMARY KEY, value INTEGER NOT NULL);";

constexpr int file_format = 1;

struct statement_finalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using statement = std::unique_ptr<sqlite3_stmt, statement_finalizer>;

// Resets a statement when the scope that stepped it ends, so that no read
// statement stays open and holds a snapshot of the database.
class statement_use {
 public:
  explicit statement_use(sqlite3_stmt* s) : s_(s) {}
  ~statement_use() { sqlite3_reset(s_); }
  statement_use(const statement_use&) = delete;
  statement_use& operator=(const statement_use&) = delete;
  sqlite3_stmt* get() const { return s_; }

 private:
  sqlite3_stmt* s_;
};

// SQLite binds a null pointer as SQL NULL, which compares with nothing; an
// empty key must stay an empty BLOB.
int bind_bytes(sqlite3_stmt* s, int index, std::string_view bytes,
               sqlite3_destructor_type lifetime = SQLITE_TRANSIENT) {
  static const char empty = 0;
  return sqlite3_bind_blob(s, index, bytes.empty() ? &empty : bytes.data(), static_cast<int>(bytes.size()),
                           lifetime);
}

std::string_view column_bytes(sqlite3_stmt* s, int column) {
  const void* data = sqlite3_column_blob(s, column);
  int size = sqlite3_column_bytes(s, column);
  if (!data || size <= 0) return {};
  return {static_cast<const char*>(data), static_cast<size_t>(size)};
}

// A key as the file compares it: up to the first NUL, at most the field length.
std::string_view trim_key(std::string_view key, unsigned length) {
  key = key.substr(0, std::min<size_t>(key.size(), length));
  auto nul = key.find('\0');
  return nul == std::string_view::npos ? key : key.substr(0, nul);
}

bool parse_unsigned(std::string_view text, unsigned& value) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// Reads a key definition file: "key NUMBER OFFSET LENGTH" lines, '#' starts
// a comment. Both keys must be defined exactly once.
void read_definitions(const std::filesystem::path& file, key_definition (&keys)[2]) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw data_file_error(file.string() + ": cannot read the key definitions");
  bool defined[2] = {false, false};
  std::string line;
  int line_number = 0;
  auto fail = [&](const std::string& what) {
    throw data_file_error(file.string() + ":" + std::to_string(line_number) + ": " + what);
  };
  while (std::getline(in, line)) {
    ++line_number;
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::vector<std::string> word;
    for (std::string w; words >> w;) word.push_back(w);
    if (word.empty()) continue;
    if (word[0] != "key") fail("unknown directive '" + word[0] + "' (expected 'key')");
    if (word.size() != 4) fail("expected 'key NUMBER OFFSET LENGTH'");
    unsigned number = 0, offset = 0, length = 0;
    if (!parse_unsigned(word[1], number) || number > 1)
      fail("key number '" + word[1] + "' is not 0 or 1");
    if (!parse_unsigned(word[2], offset) || offset > 65535)
      fail("offset '" + word[2] + "' is not a number from 0 to 65535");
    if (!parse_unsigned(word[3], length) || length == 0 || length > 65535)
      fail("length '" + word[3] + "' is not a number from 1 to 65535");
    if (defined[number]) fail("key " + word[1] + " is defined twice");
    defined[number] = true;
    keys[number] = {offset, length};
  }
  if (in.bad()) throw data_file_error(file.string() + ": read error");
  for (int k = 0; k < 2; ++k) {
    if (!defined[k])
      throw data_file_error(file.string() + ":" + std::to_string(line_number) + ": key " +
                            std::to_string(k) + " is not defined");
  }
}

}  // namespace

// A walk in progress: the range query that a channel's last "greater" or
// "greater or equal" fetch on one key started, left positioned just after the
// record it returned. While it runs, the key it was started with stays in
// start_key, which is bound to it without a copy.
struct keyed_file::walk_cursor {
  int channel = -1;  // -1: the slot is free
  int key_number = 0;
  statement range[2];               // [greater, greater_or_equal], made when first needed
  sqlite3_stmt* running = nullptr;  // one of range, or null when the walk is over
  std::string start_key;
  std::string last_key;  // key of the record returned last
  uint64_t used = 0;     // when it was last stepped, to give up the least recent

  void close() {
    if (running) sqlite3_reset(running);
    running = nullptr;
  }
};

namespace {
// Open walks per file. Each holds two statements; more walks at once than
// this only means that the least recently stepped one runs its query afresh.
constexpr size_t walk_limit = 8;
}  // namespace

// One prepared statement per operation and key, made when the file opens, and
// the walks in progress.
struct keyed_file::statements {
  statement fetch_equal[2];  // the first record whose key equals ?1
  statement scan[2];      // every record in key order
  statement with_key[2];  // the records whose key equals ?1, by id
  statement insert;
  statement update;
  statement remove;
  statement begin;
  statement commit;
  statement rollback;
  walk_cursor walks[walk_limit];
  uint64_t walk_clock = 0;
  std::string key_scratch;  // the key of an equal fetch, bound without a copy
};

namespace {
// What last_fetched_ holds for a channel whose record is the row walk slot
// stands on: its id is read from the statement only when it is needed.
int64_t on_walk(size_t slot) { return -1 - static_cast<int64_t>(slot); }
}  // namespace

void keyed_file::end_walk(walk_cursor& walk) {
  if (!walk.running) return;
  auto last = last_fetched_.find(walk.channel);
  if (last != last_fetched_.end() && last->second == on_walk(static_cast<size_t>(&walk - statements_->walks)))
    last->second = sqlite3_column_int64(walk.running, 0);
  walk.close();
}

void keyed_file::end_walks() {
  if (!statements_) return;
  for (auto& w : statements_->walks) end_walk(w);
}

void keyed_file::database_closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

keyed_file::~keyed_file() = default;

namespace {

std::string sqlite_message(sqlite3* db) {
  return db ? sqlite3_errmsg(db) : "out of memory";
}

void exec_or_throw(sqlite3* db, const std::filesystem::path& path, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string cause = message ? message : sqlite_message(db);
    sqlite3_free(message);
    throw data_file_error(path.string() + ": " + cause);
  }
}

statement prepare_or_throw(sqlite3* db, const std::filesystem::path& path, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
    throw data_file_error(path.string() + ": " + sqlite_message(db));
  return statement(s);
}

// The integer named name in the meta table, or throws.
int64_t read_meta(sqlite3* db, const std::filesystem::path& path, const char* name) {
  statement s = prepare_or_throw(db, path, "SELECT value FROM meta WHERE name = ?1");
  sqlite3_bind_text(s.get(), 1, name, -1, SQLITE_STATIC);
  int rc = sqlite3_step(s.get());
  if (rc == SQLITE_ROW) return sqlite3_column_int64(s.get(), 0);
  if (rc == SQLITE_DONE) throw data_file_error(path.string() + ": no '" + name + "' in its meta table");
  throw data_file_error(path.string() + ": " + sqlite_message(db));
}

void write_meta(sqlite3* db, const std::filesystem::path& path, const char* name, int64_t value) {
  statement s = prepare_or_throw(db, path, "INSERT OR REPLACE INTO meta (name, value) VALUES (?1, ?2)");
  sqlite3_bind_text(s.get(), 1, name, -1, SQLITE_STATIC);
  sqlite3_bind_int64(s.get(), 2, value);
  if (sqlite3_step(s.get()) != SQLITE_DONE)
    throw data_file_error(path.string() + ": " + sqlite_message(db));
}

bool has_table(sqlite3* db, const std::filesystem::path& path, const char* name) {
  statement s = prepare_or_throw(db, path, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  sqlite3_bind_text(s.get(), 1, name, -1, SQLITE_STATIC);
  int rc = sqlite3_step(s.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw data_file_error(path.string() + ": " + sqlite_message(db));
}

bool is_empty_database(sqlite3* db, const std::filesystem::path& path) {
  statement s = prepare_or_throw(db, path, "SELECT count(*) FROM sqlite_master");
  if (sqlite3_step(s.get()) != SQLITE_ROW) throw data_file_error(path.string() + ": " + sqlite_message(db));
  return sqlite3_column_int64(s.get(), 0) == 0;
}

const char* const key_meta_names[2][2] = {{"key0_offset", "key0_length"}, {"key1_offset", "key1_length"}};

}  // namespace

std::unique_ptr<keyed_file> keyed_file::open(const std::filesystem::path& path,
                                             const std::filesystem::path& definitions,
                                             unsigned max_length) {
  std::unique_ptr<keyed_file> file(new keyed_file());
  file->path_ = path;
  file->max_length_ = max_length;

  std::error_code error;
  bool exists = std::filesystem::exists(path, error);
  if (error) throw data_file_error(path.string() + ": " + error.message());
  // The definitions are read before anything is created, so a bad definition
  // file leaves no data file behind.
  if (!exists) {
    if (!std::filesystem::exists(definitions, error))
      throw data_file_error(path.string() + ": missing, and so is its key definition file " +
                            definitions.string());
    read_definitions(definitions, file->keys_);
  }

  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_READWRITE | (exists ? 0 : SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.string().c_str(), &raw, flags, nullptr);
  file->db_.reset(raw);
  if (rc != SQLITE_OK) throw data_file_error(path.string() + ": " + sqlite_message(raw));
  sqlite3* db = raw;
  sqlite3_extended_result_codes(db, 1);

  try {
    sqlite3_busy_timeout(db, 5000);
    {
      // journal_mode answers with the mode in force, which may not be WAL.
      statement mode = prepare_or_throw(db, path, "PRAGMA journal_mode=WAL");
      if (sqlite3_step(mode.get()) != SQLITE_ROW) throw data_file_error(path.string() + ": " + sqlite_message(db));
      auto text = reinterpret_cast<const char*>(sqlite3_column_text(mode.get(), 0));
      if (!text || std::strcmp(text, "wal") != 0)
        throw data_file_error(path.string() + ": cannot use write-ahead logging (journal mode " +
                              (text ? text : "unknown") + ")");
    }
    exec_or_throw(db, path, "PRAGMA synchronous=FULL");
    bool create = !exists || is_empty_database(db, path);
    if (create) {
      // A file left empty by an interrupted creation is created again.
      if (exists) read_definitions(definitions, file->keys_);
      exec_or_throw(db, path, "BEGIN IMMEDIATE");
      try {
        exec_or_throw(db, path, schema_sql);
        write_meta(db, path, "format", file_format);
        for (int k = 0; k < 2; ++k) {
          write_meta(db, path, key_meta_names[k][0], file->keys_[k].offset);
          write_meta(db, path, key_meta_names[k][1], file->keys_[k].length);
        }
        write_meta(db, path, "max_length", max_length);
        exec_or_throw(db, path, "COMMIT");
      } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
      }
      spdlog::info("{}: created from {}", path.string(), definitions.string());
    } else {
      if (!has_table(db, path, "meta") || !has_table(db, path, "records"))
        throw data_file_error(path.string() + ": not a data file (no records or meta table)");
      int64_t format = read_meta(db, path, "format");
      if (format != file_format)
        throw data_file_error(path.string() + ": unknown data file format " + std::to_string(format));
      for (int k = 0; k < 2; ++k) {
        int64_t offset = read_meta(db, path, key_meta_names[k][0]);
        int64_t length = read_meta(db, path, key_meta_names[k][1]);
        if (offset < 0 || offset > 65535 || length <= 0 || length > 65535)
          throw data_file_error(path.string() + ": stored definition of key " + std::to_string(k) +
                                " is out of range");
        file->keys_[k] = {static_cast<unsigned>(offset), static_cast<unsigned>(length)};
      }
      // The longest record follows the host's settings at every start.
      if (read_meta(db, path, "max_length") != max_length) write_meta(db, path, "max_length", max_length);
    }

    auto st = std::make_unique<statements>();
    const char* column[2] = {"key0", "key1"};
    for (int k = 0; k < 2; ++k) {
      std::string c = column[k];
      st->fetch_equal[k] = prepare_or_throw(db, path, "SELECT id, data FROM records WHERE " + c +
                                                          " = ?1 ORDER BY id LIMIT 1");
      st->scan[k] = prepare_or_throw(db, path, "SELECT data FROM records ORDER BY " + c + ", id");
      st->with_key[k] = prepare_or_throw(db, path, "SELECT id, data FROM records WHERE " + c + " = ?1 ORDER BY id");
    }
    st->insert = prepare_or_throw(db, path, "INSERT INTO records (key0, key1, data) VALUES (?1, ?2, ?3)");
    st->update = prepare_or_throw(db, path, "UPDATE records SET key0 = ?1, key1 = ?2, data = ?3 WHERE id = ?4");
    st->remove = prepare_or_throw(db, path, "DELETE FROM records WHERE id = ?1");
    st->begin = prepare_or_throw(db, path, "BEGIN IMMEDIATE");
    st->commit = prepare_or_throw(db, path, "COMMIT");
    st->rollback = prepare_or_throw(db, path, "ROLLBACK");
    file->statements_ = std::move(st);
  } catch (...) {
    file->statements_.reset();
    file->db_.reset();
    if (!exists) {
      // Nothing half-made stays behind.
      std::filesystem::remove(path, error);
      std::filesystem::remove(path.string() + "-wal", error);
      std::filesystem::remove(path.string() + "-shm", error);
    }
    throw;
  }
  return file;
}

std::string keyed_file::key_of(int key_number, std::string_view record) const {
  if (key_number < 0 || key_number > 1) return {};
  const key_definition& k = keys_[key_number];
  if (k.offset >= record.size()) return {};
  return std::string(trim_key(record.substr(k.offset), k.length));
}

keyed_file::walk_cursor* keyed_file::walk_of(int channel, int key_number, bool claim) {
  walk_cursor* free_slot = nullptr;
  walk_cursor* oldest = nullptr;
  for (auto& w : statements_->walks) {
    if (w.channel == channel && w.key_number == key_number) return &w;
    if (!claim) continue;
    if (w.channel < 0 || !w.running) {
      if (!free_slot) free_slot = &w;
    } else if (!oldest || w.used < oldest->used) {
      oldest = &w;
    }
  }
  if (!claim) return nullptr;
  walk_cursor* w = free_slot ? free_slot : oldest;
  end_walk(*w);
  if (w->key_number != key_number) {
    // Its statements query the other key.
    w->range[0].reset();
    w->range[1].reset();
  }
  w->channel = channel;
  w->key_number = key_number;
  return w;
}

// Steps walk to its next record. A walk continued from the record it returned
// last skips the records with that same key: the query afresh would ask for
// keys greater than it.
bool keyed_file::step_walk(walk_cursor& walk, int channel, bool skip_last_key, record_sink sink, void* context) {
  sqlite3_stmt* s = walk.running;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    std::string_view key = column_bytes(s, 2);
    if (skip_last_key && key == walk.last_key) continue;
    walk.last_key.assign(key);
    walk.used = ++statements_->walk_clock;
    last_fetched_[channel] = on_walk(static_cast<size_t>(&walk - statements_->walks));
    sink(context, column_bytes(s, 1));
    return true;
  }
  if (rc != SQLITE_DONE) spdlog::error("{}: fetch: {}", path_.string(), sqlite_message(db_.get()));
  walk.close();
  last_fetched_.erase(channel);
  return false;
}

bool keyed_file::fetch_row(int channel, int key_number, fetch_operation operation, std::string_view key,
                           record_sink sink, void* context) {
  if (key_number < 0 || key_number > 1) {
    spdlog::error("{}: fetch on key {}, which the file does not have", path_.string(), key_number);
    return false;
  }
  int op_index;
  switch (operation) {
    case fetch_operation::equal: op_index = 0; break;
    case fetch_operation::greater: op_index = 1; break;
    case fetch_operation::greater_or_equal: op_index = 2; break;
    default:
      spdlog::error("{}: unknown fetch operation {}", path_.string(), static_cast<int>(operation));
      return false;
  }
  std::string_view wanted = trim_key(key, keys_[key_number].length);
  walk_cursor* walk = walk_of(channel, key_number, false);
  if (walk && walk->running && operation == fetch_operation::greater && wanted == walk->last_key)
    return step_walk(*walk, channel, true, sink, context);
  if (walk) end_walk(*walk);

  // The key may lie in the buffer the record is copied to: it is copied to
  // storage of the file's own before anything is fetched.
  if (operation == fetch_operation::equal) {
    std::string& bound = statements_->key_scratch;
    bound.assign(wanted);
    statement_use s(statements_->fetch_equal[key_number].get());
    if (bind_bytes(s.get(), 1, bound, SQLITE_STATIC) != SQLITE_OK) {
      spdlog::error("{}: fetch: {}", path_.string(), sqlite_message(db_.get()));
      last_fetched_.erase(channel);
      return false;
    }
    int rc = sqlite3_step(s.get());
    if (rc == SQLITE_ROW) {
      last_fetched_[channel] = sqlite3_column_int64(s.get(), 0);
      sink(context, column_bytes(s.get(), 1));
      return true;
    }
    if (rc != SQLITE_DONE) spdlog::error("{}: fetch: {}", path_.string(), sqlite_message(db_.get()));
    last_fetched_.erase(channel);
    return false;
  }

  walk = walk_of(channel, key_number, true);
  statement& range = walk->range[op_index == 1 ? 0 : 1];
  if (!range) {
    const char* column = key_number == 0 ? "key0" : "key1";
    const char* compare = op_index == 1 ? " > " : " >= ";
    try {
      range = prepare_or_throw(db_.get(), path_,
                               std::string("SELECT id, data, ") + column + " FROM records WHERE " + column + compare +
                                   "?1 ORDER BY " + column + ", id");
    } catch (const data_file_error& e) {
      spdlog::error("{}: fetch: {}", path_.string(), e.what());
      last_fetched_.erase(channel);
      return false;
    }
  }
  walk->start_key.assign(wanted);
  if (bind_bytes(range.get(), 1, walk->start_key, SQLITE_STATIC) != SQLITE_OK) {
    spdlog::error("{}: fetch: {}", path_.string(), sqlite_message(db_.get()));
    last_fetched_.erase(channel);
    return false;
  }
  walk->running = range.get();
  return step_walk(*walk, channel, false, sink, context);
}

bool keyed_file::fetch(int channel, int key_number, fetch_operation operation, std::string_view key,
                       std::string& record) {
  return fetch_row(
      channel, key_number, operation, key,
      [](void* context, std::string_view found) { static_cast<std::string*>(context)->assign(found); }, &record);
}

bool keyed_file::fetch(int channel, int key_number, fetch_operation operation, std::string_view key, char* buffer,
                       size_t capacity, size_t& size) {
  struct target {
    char* buffer;
    size_t capacity;
    size_t& size;
  } to{buffer, capacity, size};
  return fetch_row(
      channel, key_number, operation, key,
      [](void* context, std::string_view found) {
        auto* t = static_cast<target*>(context);
        t->size = found.size();
        if (!found.empty()) std::memcpy(t->buffer, found.data(), std::min(found.size(), t->capacity));
      },
      &to);
}

bool keyed_file::insert(std::string_view record) {
  if (record.size() > max_length_) {
    spdlog::error("{}: insert refused: the record is {} bytes, the file's longest is {}", path_.string(),
                  record.size(), max_length_);
    return false;
  }
  end_walks();
  statement_use s(statements_->insert.get());
  bind_bytes(s.get(), 1, key_of(0, record));
  bind_bytes(s.get(), 2, key_of(1, record));
  bind_bytes(s.get(), 3, record);
  if (sqlite3_step(s.get()) != SQLITE_DONE) {
    spdlog::error("{}: insert: {}", path_.string(), sqlite_message(db_.get()));
    return false;
  }
  return true;
}

bool keyed_file::update_last(int channel, std::string_view record) {
  // No read stays open across a write, and the record's id is known after.
  end_walks();
  auto last = last_fetched_.find(channel);
  if (last == last_fetched_.end()) {
    spdlog::warn("{}: update refused: channel {} has fetched no record", path_.string(), channel);
    return false;
  }
  if (record.size() > max_length_) {
    spdlog::error("{}: update refused: the record is {} bytes, the file's longest is {}", path_.string(),
                  record.size(), max_length_);
    return false;
  }
  statement_use s(statements_->update.get());
  bind_bytes(s.get(), 1, key_of(0, record));
  bind_bytes(s.get(), 2, key_of(1, record));
  bind_bytes(s.get(), 3, record);
  sqlite3_bind_int64(s.get(), 4, last->second);
  if (sqlite3_step(s.get()) != SQLITE_DONE) {
    spdlog::error("{}: update: {}", path_.string(), sqlite_message(db_.get()));
    return false;
  }
  if (sqlite3_changes(db_.get()) != 1) {
    spdlog::warn("{}: update refused: the record channel {} fetched was deleted meanwhile", path_.string(),
                 channel);
    last_fetched_.erase(last);
    return false;
  }
  return true;
}

bool keyed_file::delete_last(int channel) {
  end_walks();
  auto last = last_fetched_.find(channel);
  if (last == last_fetched_.end()) {
    spdlog::warn("{}: delete refused: channel {} has fetched no record", path_.string(), channel);
    return false;
  }
  int64_t id = last->second;
  last_fetched_.erase(last);
  statement_use s(statements_->remove.get());
  sqlite3_bind_int64(s.get(), 1, id);
  if (sqlite3_step(s.get()) != SQLITE_DONE) {
    spdlog::error("{}: delete: {}", path_.string(), sqlite_message(db_.get()));
    return false;
  }
  if (sqlite3_changes(db_.get()) != 1) {
    spdlog::warn("{}: delete refused: the record channel {} fetched was deleted meanwhile", path_.string(),
                 channel);
    return false;
  }
  return true;
}

void keyed_file::forget_channel(int channel) {
  last_fetched_.erase(channel);
  for (auto& w : statements_->walks) {
    if (w.channel != channel) continue;
    w.close();
    w.channel = -1;
  }
}

void keyed_file::release_cursors() { end_walks(); }

void keyed_file::for_each(int key_number, const std::function<void(std::string_view record)>& visit) {
  if (key_number < 0 || key_number > 1) return;
  std::vector<std::string> records;
  {
    statement_use s(statements_->scan[key_number].get());
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) records.emplace_back(column_bytes(s.get(), 0));
    if (rc != SQLITE_DONE) {
      spdlog::error("{}: reading every record: {}", path_.string(), sqlite_message(db_.get()));
      return;
    }
  }
  for (const auto& r : records) visit(r);
}

std::vector<std::string> keyed_file::records_with_key(int key_number, std::string_view value) {
  std::vector<std::string> records;
  if (key_number < 0 || key_number > 1) return records;
  statement_use s(statements_->with_key[key_number].get());
  bind_bytes(s.get(), 1, trim_key(value, keys_[key_number].length));
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) records.emplace_back(column_bytes(s.get(), 1));
  if (rc != SQLITE_DONE) {
    spdlog::error("{}: reading records by key: {}", path_.string(), sqlite_message(db_.get()));
    records.clear();
  }
  return records;
}

int keyed_file::delete_where(int key_number, std::string_view value,
                             const std::function<bool(std::string_view record)>& keep) {
  if (key_number < 0 || key_number > 1) return 0;
  std::vector<std::pair<int64_t, std::string>> rows;
  {
    statement_use s(statements_->with_key[key_number].get());
    bind_bytes(s.get(), 1, trim_key(value, keys_[key_number].length));
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
      rows.emplace_back(sqlite3_column_int64(s.get(), 0), std::string(column_bytes(s.get(), 1)));
    if (rc != SQLITE_DONE) {
      spdlog::error("{}: reading records by key: {}", path_.string(), sqlite_message(db_.get()));
      return -1;
    }
  }
  std::vector<int64_t> doomed;
  for (const auto& [id, data] : rows) {
    if (!keep(data)) doomed.push_back(id);
  }
  if (doomed.empty()) return 0;
  end_walks();

  auto step_once = [&](sqlite3_stmt* st) {
    statement_use use(st);
    return sqlite3_step(st) == SQLITE_DONE;
  };
  if (!step_once(statements_->begin.get())) {
    spdlog::error("{}: delete: {}", path_.string(), sqlite_message(db_.get()));
    return -1;
  }
  int deleted = 0;
  for (int64_t id : doomed) {
    statement_use s(statements_->remove.get());
    sqlite3_bind_int64(s.get(), 1, id);
    if (sqlite3_step(s.get()) != SQLITE_DONE) {
      spdlog::error("{}: delete: {}", path_.string(), sqlite_message(db_.get()));
      step_once(statements_->rollback.get());
      return -1;
    }
    deleted += sqlite3_changes(db_.get());
  }
  if (!step_once(statements_->commit.get())) {
    spdlog::error("{}: delete: {}", path_.string(), sqlite_message(db_.get()));
    step_once(statements_->rollback.get());
    return -1;
  }
  return deleted;
}

}  // namespace korvane
