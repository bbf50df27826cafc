// Keyed files on SQLite. A file is one database: a table of records (integer
// id, key 0 and key 1 as BLOBs, the record bytes) indexed on (key0, id) and
// (key1, id), and a meta table with the key definitions it was created with.
// BLOBs compare as memcmp with the shorter prefix first, which is exactly
// the unsigned byte order of NUL-terminated keys. Every write runs in
// autocommit on a WAL database with synchronous=FULL, so it is on disk when
// the call returns; a failure is logged with the file's name and reported as
// false, never thrown past opening. A file opened with a commit_sync (the
// serving board's) commits with synchronous=NORMAL instead and hands each
// commit to it: the commit is in the log when the call returns, and on the
// disk once the commit_sync's thread has synced it.
//
// A walk is a range query kept open, stepped once a fetch instead of run
// again. The keyed file ends every open walk before any write (what a
// running query sees of its own connection's changes is not defined), and
// the next step runs its query afresh.
//
// Fetches share one read of the file: the first begins a read transaction,
// and the fetches after it run in it (a statement of its own would lock and
// unlock the file and its shared memory each time), until release_cursors or
// a write ends it. A write never runs inside the read: it would not be
// committed when it returns, and SQLite turns a read into a write only when
// no one has written since it began.
#include "server/storage/sqlite/sqlite_keyed_file.h"

#include <sqlite3.h>
#include <spdlog/spdlog.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "server/storage/commit_sync.h"
#include "server/storage/sqlite/sqlite_handles.h"

namespace korvane {

namespace {

using sqlite::binding;
using sqlite::connection;
using sqlite::statement;
using sqlite::statement_scope;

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

const char* const key_meta_names[2][2] = {{"key0_offset", "key0_length"}, {"key1_offset", "key1_length"}};
const char* const key_columns[2] = {"key0", "key1"};

[[noreturn]] void raise_data_file_error(const std::string& message) { throw data_file_error(message); }

// The integer named name in the meta table, or throws.
int64_t read_meta(connection& db, const char* name) {
  statement s = db.prepare("SELECT value FROM meta WHERE name = ?1");
  s.bind_text(1, name);
  if (!s.step()) db.fail(std::string("no '") + name + "' in its meta table");
  return s.column_int(0);
}

void write_meta(connection& db, const char* name, int64_t value) {
  statement s = db.prepare("INSERT OR REPLACE INTO meta (name, value) VALUES (?1, ?2)");
  s.bind_text(1, name);
  s.bind_int(2, value);
  s.step();
}

bool has_table(connection& db, const char* name) {
  statement s = db.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  s.bind_text(1, name);
  return s.step();
}

bool is_empty_database(connection& db) {
  statement s = db.prepare("SELECT count(*) FROM sqlite_master");
  if (!s.step()) db.fail();
  return s.column_int(0) == 0;
}

// The key of the row a walk stands on, read where SQLite holds the row: the
// bytes of its field up to the first NUL. It is valid until the walk's
// statement steps or resets, and that is all a walk needs: the next fetch
// compares the key it is handed with it before stepping, and a walk that
// ends looks up its row's id by it before the reset. So a step copies no key.
class row_key {
 public:
  row_key() = default;
  // The field of record that key_definition field names (none when the
  // record is too short to reach it).
  row_key(std::string_view record, const key_definition& field) {
    if (field.offset >= record.size()) return;
    bytes_ = record.data() + field.offset;
    room_ = std::min<size_t>(record.size() - field.offset, field.length);
  }
  // Whether this is key, which holds no NUL. Keys met one after the other
  // in a walk mostly differ in their last byte (a number's last digit): that
  // is looked at first.
  bool is(std::string_view key) const {
    const size_t n = key.size();
    if (n > room_ || (n < room_ && bytes_[n] != '\0')) return false;
    return n == 0 || (key[n - 1] == bytes_[n - 1] && std::memcmp(key.data(), bytes_, n - 1) == 0);
  }
  std::string_view text() const {
    if (room_ == 0) return {};
    const void* nul = std::memchr(bytes_, 0, room_);
    return {bytes_, nul ? static_cast<size_t>(static_cast<const char*>(nul) - bytes_) : room_};
  }

 private:
  const char* bytes_ = nullptr;
  size_t room_ = 0;
};

// Runs a statement that returns no rows, such as BEGIN or COMMIT.
void run(statement& s) {
  statement_scope scope(s);
  s.step();
}

class sqlite_keyed_file final : public keyed_file {
 public:
  // keys: the definitions read from the definition file when the file is
  // missing; an existing file's own replace them.
  sqlite_keyed_file(const std::filesystem::path& path, const std::filesystem::path& definitions,
                    unsigned max_length, bool exists, const key_definition (&keys)[2],
                    std::chrono::milliseconds lock_wait, std::shared_ptr<commit_sync> commits);
  ~sqlite_keyed_file() override { drop_walk_cursors(); }

 protected:
  std::unique_ptr<walk_cursor> new_walk_cursor() override { return std::make_unique<range_walk>(*this); }
  bool fetch_equal(int key_number, std::string_view key, fetch_target& to, record_id& id) override;
  void end_read() override;
  bool insert_record(std::string_view record) override;
  write_result update_record(record_id id, std::string_view record) override;
  write_result delete_record(record_id id) override;
  void visit_records(int key_number, const std::function<void(std::string_view record)>& visit) override;
  std::vector<std::string> select_records(int key_number, std::string_view key) override;
  record_page select_record_page(int key_number, std::string_view key, record_id after, size_t limit) override;
  size_t count_records(int key_number, std::string_view key) override;
  std::optional<std::vector<record_id>> doomed_records(
      int key_number, std::string_view key, const std::function<bool(std::string_view record)>& keep) override;
  int delete_records(const std::vector<record_id>& ids) override;
  std::optional<bool> find_alike(int key_number, std::string_view key, std::string_view record,
                                 std::span<const byte_range> ranges) override;

 private:
  // A walk: a range query over one key, left positioned just after the
  // record it returned. While it runs, the key it was started with stays in
  // start_key, which is bound to it without a copy. Its query does not read
  // ids: the record it stands on is the first, by id, of the records with
  // its key (a walk meets only the first of equal keys), so that id is
  // looked up by the key when asked for, while the walk's read of the file
  // is still the one the record came from.
  class range_walk final : public walk_cursor {
   public:
    explicit range_walk(sqlite_keyed_file& file) : file_(file) {}
    bool start(int key_number, bool or_equal, std::string_view key) override;
    bool step(const std::string_view* skip, fetch_target& to) override;
    bool met_last(std::string_view key) const override { return last_key_.is(key); }
    std::optional<record_id> id_of_last() override;
    void close() override {
      if (running_) running_->reset();
      running_ = nullptr;
      last_key_ = row_key();
    }

   private:
    sqlite_keyed_file& file_;
    int key_number_ = -1;           // the key range_ queries, once made
    statement range_[2];            // [greater, greater_or_equal], made when first needed
    statement* running_ = nullptr;  // one of range_, or null when the walk is over
    std::string start_key_;
    row_key last_key_;  // key of the record returned last, while running
  };

  void create_or_check(const std::filesystem::path& definitions, bool exists);
  // Logs a failure of operation and counts it.
  void failed(const char* operation, const data_file_error& e) {
    spdlog::error("{}: {}", operation, e.what());
    count_failure();
  }
  // Begins the read that fetches share, when none is open.
  void open_read();
  // Runs remove_ for id: how many records it deleted. Throws data_file_error.
  int remove(record_id id);
  // A write has committed: with a commit_sync, it is to be synced.
  void stored() {
    if (commits_) commits_->committed(path_);
  }

  std::shared_ptr<commit_sync> commits_;
  // Declared before the statements, so they are finalized before it closes.
  connection db_;
  statement fetch_equal_[2];  // the first record whose key equals ?1
  statement first_id_[2];     // its id alone
  statement scan_[2];         // every record in key order
  statement with_key_[2];     // the records whose key equals ?1, by id
  statement key_page_[2];     // the same, with ids above ?2, at most ?3
  statement key_count_[2];    // how many records have a key equal to ?1
  statement insert_;
  statement update_;
  statement remove_;
  statement begin_;
  statement begin_read_;
  statement commit_;
  statement rollback_;
  bool reading_ = false;  // a read transaction is open, which fetches share
  std::string key_scratch_;  // the key of an equal fetch, bound without a copy
  std::map<std::string, statement> alike_;  // find_alike's queries, by their text
};

sqlite_keyed_file::sqlite_keyed_file(const std::filesystem::path& path, const std::filesystem::path& definitions,
                                     unsigned max_length, bool exists, const key_definition (&keys)[2],
                                     std::chrono::milliseconds lock_wait, std::shared_ptr<commit_sync> commits)
    : keyed_file(path, max_length),
      commits_(std::move(commits)),
      db_(path, SQLITE_OPEN_READWRITE | (exists ? 0 : SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOMUTEX,
          raise_data_file_error, lock_wait) {
  keys_[0] = keys[0];
  keys_[1] = keys[1];
  create_or_check(definitions, exists);
  // Made or checked with full syncs; the writes from now on are synced by
  // the commit_sync, which folds the log in too.
  if (commits_) db_.exec("PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=0");
  for (int k = 0; k < 2; ++k) {
    std::string c = key_columns[k];
    fetch_equal_[k] = db_.prepare("SELECT id, data FROM records WHERE " + c + " = ?1 ORDER BY id LIMIT 1");
    first_id_[k] = db_.prepare("SELECT id FROM records WHERE " + c + " = ?1 ORDER BY id LIMIT 1");
    scan_[k] = db_.prepare("SELECT data FROM records ORDER BY " + c + ", id");
    with_key_[k] = db_.prepare("SELECT id, data FROM records WHERE " + c + " = ?1 ORDER BY id");
    key_page_[k] = db_.prepare("SELECT id, data FROM records WHERE " + c + " = ?1 AND id > ?2 ORDER BY id LIMIT ?3");
    key_count_[k] = db_.prepare("SELECT count(*) FROM records WHERE " + c + " = ?1");
  }
  insert_ = db_.prepare("INSERT INTO records (key0, key1, data) VALUES (?1, ?2, ?3)");
  update_ = db_.prepare("UPDATE records SET key0 = ?1, key1 = ?2, data = ?3 WHERE id = ?4");
  remove_ = db_.prepare("DELETE FROM records WHERE id = ?1");
  begin_ = db_.prepare("BEGIN IMMEDIATE");
  begin_read_ = db_.prepare("BEGIN");
  commit_ = db_.prepare("COMMIT");
  rollback_ = db_.prepare("ROLLBACK");
}

// Puts the database in WAL mode with full syncs, then creates the schema in
// a new (or empty) file, or checks an existing file's and reads its keys.
void sqlite_keyed_file::create_or_check(const std::filesystem::path& definitions, bool exists) {
  {
    // journal_mode answers with the mode in force, which may not be WAL.
    statement mode = db_.prepare("PRAGMA journal_mode=WAL");
    if (!mode.step()) db_.fail();
    std::string text = mode.column_text(0);
    if (text != "wal")
      db_.fail("cannot use write-ahead logging (journal mode " + (text.empty() ? "unknown" : text) + ")");
  }
  db_.exec("PRAGMA synchronous=FULL");
  if (!exists || is_empty_database(db_)) {
    // A file left empty by an interrupted creation is created again.
    if (exists && !definitions.empty()) read_key_definitions(definitions, keys_);
    db_.exec("BEGIN IMMEDIATE");
    try {
      db_.exec(schema_sql);
      write_meta(db_, "format", file_format);
      for (int k = 0; k < 2; ++k) {
        write_meta(db_, key_meta_names[k][0], keys_[k].offset);
        write_meta(db_, key_meta_names[k][1], keys_[k].length);
      }
      write_meta(db_, "max_length", max_length_);
      db_.exec("COMMIT");
    } catch (...) {
      try {
        db_.exec("ROLLBACK");
      } catch (const data_file_error&) {
        // The failure that led here is the one to report.
      }
      throw;
    }
    if (definitions.empty())
      spdlog::info("{}: created", path_.string());
    else
      spdlog::info("{}: created from {}", path_.string(), definitions.string());
    return;
  }
  if (!has_table(db_, "meta") || !has_table(db_, "records")) db_.fail("not a data file (no records or meta table)");
  int64_t format = read_meta(db_, "format");
  if (format != file_format) db_.fail("unknown data file format " + std::to_string(format));
  for (int k = 0; k < 2; ++k) {
    int64_t offset = read_meta(db_, key_meta_names[k][0]);
    int64_t length = read_meta(db_, key_meta_names[k][1]);
    if (offset < 0 || offset > 65535 || length <= 0 || length > 65535)
      db_.fail("stored definition of key " + std::to_string(k) + " is out of range");
    keys_[k] = {static_cast<unsigned>(offset), static_cast<unsigned>(length)};
  }
  // The longest record follows the host's settings at every start.
  if (read_meta(db_, "max_length") != max_length_) write_meta(db_, "max_length", max_length_);
}

void sqlite_keyed_file::open_read() {
  if (reading_) return;
  run(begin_read_);
  reading_ = true;
}

void sqlite_keyed_file::end_read() {
  if (!reading_) return;
  reading_ = false;
  try {
    run(commit_);
  } catch (const data_file_error& e) {
    spdlog::error("ending a read: {}", e.what());
    // The connection must not stay inside the transaction.
    try {
      run(rollback_);
    } catch (const data_file_error&) {
    }
  }
}

bool sqlite_keyed_file::range_walk::start(int key_number, bool or_equal, std::string_view key) {
  // The key may lie in the buffer the record is copied to: it is copied to
  // storage of the walk's own before anything is fetched.
  try {
    file_.open_read();
    if (key_number != key_number_) {
      // Its statements query the other key.
      range_[0] = statement();
      range_[1] = statement();
      key_number_ = key_number;
    }
    statement& range = range_[or_equal ? 1 : 0];
    if (!range) {
      std::string column = key_columns[key_number];
      range = file_.db_.prepare("SELECT data FROM records WHERE " + column + (or_equal ? " >= " : " > ") +
                                "?1 ORDER BY " + column + ", id");
    }
    start_key_.assign(key);
    range.bind_bytes(1, start_key_, binding::borrowed);
    running_ = &range;
    return true;
  } catch (const data_file_error& e) {
    file_.failed("fetch", e);
    return false;
  }
}

// A walk continued from the record it returned last skips the records with
// that same key (skip, which the caller's key equals): the query afresh
// would ask for keys greater than it.
bool sqlite_keyed_file::range_walk::step(const std::string_view* skip, fetch_target& to) {
  statement& s = *running_;
  const key_definition& field = file_.keys_[key_number_];
  try {
    while (s.step()) {
      // The key as stored is the record's own field: read it from the record,
      // which is read anyway.
      std::string_view record = s.column_bytes(0);
      row_key key(record, field);
      if (skip && key.is(*skip)) continue;
      last_key_ = key;
      to.take(record);
      return true;
    }
  } catch (const data_file_error& e) {
    file_.failed("fetch", e);
  }
  return false;
}

std::optional<keyed_file::record_id> sqlite_keyed_file::range_walk::id_of_last() {
  try {
    statement& s = file_.first_id_[key_number_];
    statement_scope scope(s);
    // The row is still the statement's: it has not stepped since.
    s.bind_bytes(1, last_key_.text(), binding::borrowed);
    if (s.step()) return s.column_int(0);
  } catch (const data_file_error& e) {
    file_.failed("fetch", e);
  }
  return std::nullopt;
}

bool sqlite_keyed_file::fetch_equal(int key_number, std::string_view key, fetch_target& to, record_id& id) {
  // The key may lie in the buffer the record is copied to: it is copied to
  // storage of the file's own before anything is fetched.
  try {
    open_read();
    key_scratch_.assign(key);
    statement& s = fetch_equal_[key_number];
    statement_scope scope(s);
    s.bind_bytes(1, key_scratch_, binding::borrowed);
    if (!s.step()) return false;
    id = s.column_int(0);
    to.take(s.column_bytes(1));
    return true;
  } catch (const data_file_error& e) {
    failed("fetch", e);
    return false;
  }
}

bool sqlite_keyed_file::insert_record(std::string_view record) {
  try {
    statement_scope scope(insert_);
    insert_.bind_bytes(1, key_of(0, record));
    insert_.bind_bytes(2, key_of(1, record));
    insert_.bind_bytes(3, record);
    insert_.step();
    stored();
    return true;
  } catch (const data_file_error& e) {
    failed("insert", e);
    return false;
  }
}

keyed_file::write_result sqlite_keyed_file::update_record(record_id id, std::string_view record) {
  try {
    statement_scope scope(update_);
    update_.bind_bytes(1, key_of(0, record));
    update_.bind_bytes(2, key_of(1, record));
    update_.bind_bytes(3, record);
    update_.bind_int(4, id);
    update_.step();
    stored();
    return db_.changes() == 1 ? write_result::done : write_result::gone;
  } catch (const data_file_error& e) {
    failed("update", e);
    return write_result::failed;
  }
}

int sqlite_keyed_file::remove(record_id id) {
  statement_scope scope(remove_);
  remove_.bind_int(1, id);
  remove_.step();
  // Inside delete_records' transaction nothing is committed yet.
  if (sqlite3_get_autocommit(db_.get())) stored();
  return db_.changes();
}

keyed_file::write_result sqlite_keyed_file::delete_record(record_id id) {
  try {
    return remove(id) == 1 ? write_result::done : write_result::gone;
  } catch (const data_file_error& e) {
    failed("delete", e);
    return write_result::failed;
  }
}

void sqlite_keyed_file::visit_records(int key_number, const std::function<void(std::string_view record)>& visit) {
  std::vector<std::string> records;
  try {
    statement& s = scan_[key_number];
    statement_scope scope(s);
    while (s.step()) records.emplace_back(s.column_bytes(0));
  } catch (const data_file_error& e) {
    failed("reading every record", e);
    return;
  }
  for (const auto& r : records) visit(r);
}

std::vector<std::string> sqlite_keyed_file::select_records(int key_number, std::string_view key) {
  std::vector<std::string> records;
  try {
    statement& s = with_key_[key_number];
    statement_scope scope(s);
    s.bind_bytes(1, key);
    while (s.step()) records.emplace_back(s.column_bytes(1));
  } catch (const data_file_error& e) {
    failed("reading records by key", e);
    records.clear();
  }
  return records;
}

keyed_file::record_page sqlite_keyed_file::select_record_page(int key_number, std::string_view key, record_id after,
                                                             size_t limit) {
  record_page page;
  try {
    statement& s = key_page_[key_number];
    statement_scope scope(s);
    s.bind_bytes(1, key);
    s.bind_int(2, after);
    s.bind_int(3, static_cast<int64_t>(limit));
    while (s.step()) {
      page.places.push_back(s.column_int(0));
      page.records.emplace_back(s.column_bytes(1));
    }
  } catch (const data_file_error& e) {
    failed("reading a page of records by key", e);
    page = {};
  }
  return page;
}

size_t sqlite_keyed_file::count_records(int key_number, std::string_view key) {
  try {
    statement& s = key_count_[key_number];
    statement_scope scope(s);
    s.bind_bytes(1, key);
    return s.step() ? static_cast<size_t>(s.column_int(0)) : 0;
  } catch (const data_file_error& e) {
    failed("counting records by key", e);
    return 0;
  }
}

std::optional<std::vector<keyed_file::record_id>> sqlite_keyed_file::doomed_records(
    int key_number, std::string_view key, const std::function<bool(std::string_view record)>& keep) {
  std::vector<std::pair<record_id, std::string>> rows;
  try {
    statement& s = with_key_[key_number];
    statement_scope scope(s);
    s.bind_bytes(1, key);
    while (s.step()) rows.emplace_back(s.column_int(0), std::string(s.column_bytes(1)));
  } catch (const data_file_error& e) {
    failed("reading records by key", e);
    return std::nullopt;
  }
  std::vector<record_id> doomed;
  for (const auto& [id, data] : rows) {
    if (!keep(data)) doomed.push_back(id);
  }
  return doomed;
}

int sqlite_keyed_file::delete_records(const std::vector<record_id>& ids) {
  try {
    run(begin_);
  } catch (const data_file_error& e) {
    failed("delete", e);
    return -1;
  }
  int deleted = 0;
  try {
    for (record_id id : ids) deleted += remove(id);
    run(commit_);
    stored();
  } catch (const data_file_error& e) {
    failed("delete", e);
    try {
      run(rollback_);
    } catch (const data_file_error& rollback) {
      spdlog::error("delete: {}", rollback.what());
    }
    return -1;
  }
  return deleted;
}

std::optional<bool> sqlite_keyed_file::find_alike(int key_number, std::string_view key, std::string_view record,
                                                 std::span<const byte_range> ranges) {
  // The offsets are the host's own numbers, so they go into the text; the
  // key and the bytes are bound.
  std::string column = key_columns[key_number];
  std::string sql = "SELECT 1 FROM records WHERE " + column + " = ?1";
  for (size_t i = 0; i < ranges.size(); ++i)
    sql += " AND substr(data, " + std::to_string(ranges[i].offset + 1) + ", " + std::to_string(ranges[i].length) +
           ") = ?" + std::to_string(i + 2);
  sql += " LIMIT 1";
  try {
    statement& s = alike_[sql];
    if (!s) s = db_.prepare(sql);
    statement_scope scope(s);
    s.bind_bytes(1, key);
    for (size_t i = 0; i < ranges.size(); ++i) {
      std::string_view bytes = ranges[i].offset < record.size() ? record.substr(ranges[i].offset, ranges[i].length)
                                                                : std::string_view();
      s.bind_bytes(static_cast<int>(i + 2), bytes);
    }
    return s.step();
  } catch (const data_file_error& e) {
    failed("reading records by key", e);
    return std::nullopt;
  }
}

}  // namespace

namespace {

// Makes the file at path, or opens it when it exists; a file made here that
// could not be finished is removed with its journal.
std::unique_ptr<keyed_file> make_file(const std::filesystem::path& path, const std::filesystem::path& definitions,
                                      unsigned max_length, bool exists, const key_definition (&keys)[2],
                                      std::chrono::milliseconds lock_wait = sqlite::default_lock_wait,
                                      std::shared_ptr<commit_sync> commits = nullptr) {
  try {
    return std::make_unique<sqlite_keyed_file>(path, definitions, max_length, exists, keys, lock_wait,
                                               std::move(commits));
  } catch (...) {
    if (!exists) {
      std::error_code error;
      std::filesystem::remove(path, error);
      std::filesystem::remove(path.string() + "-wal", error);
      std::filesystem::remove(path.string() + "-shm", error);
    }
    throw;
  }
}

}  // namespace

std::unique_ptr<keyed_file> open_sqlite_keyed_file(const std::filesystem::path& path,
                                                   const std::filesystem::path& definitions, unsigned max_length,
                                                   std::chrono::milliseconds lock_wait,
                                                   std::shared_ptr<commit_sync> commits) {
  std::error_code error;
  bool exists = std::filesystem::exists(path, error);
  if (error) throw data_file_error(path.string() + ": " + error.message());
  // The definitions are read before anything is created, so a bad definition
  // file leaves no data file behind.
  key_definition keys[2];
  if (!exists) {
    if (!std::filesystem::exists(definitions, error))
      throw data_file_error(path.string() + ": missing, and so is its key definition file " +
                            definitions.string());
    read_key_definitions(definitions, keys);
  }
  return make_file(path, definitions, max_length, exists, keys, lock_wait, std::move(commits));
}

void load_sqlite_data_file(const std::filesystem::path& path, const data_file_description& description,
                           const storage_engine::record_producer& produce) {
  std::error_code error;
  if (std::filesystem::exists(path, error) || error) throw data_file_error(path.string() + ": exists already");
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) throw data_file_error(path.parent_path().string() + ": " + error.message());
  make_file(path, {}, description.max_length, false, description.keys).reset();
  try {
    connection db(path, SQLITE_OPEN_READWRITE, raise_data_file_error);
    db.exec("BEGIN IMMEDIATE");
    statement insert = db.prepare("INSERT INTO records (key0, key1, data) VALUES (?1, ?2, ?3)");
    produce([&](std::string_view record) {
      if (record.size() > description.max_length)
        db.fail("a record of " + std::to_string(record.size()) + " bytes is longer than the file's longest, " +
                std::to_string(description.max_length));
      statement_scope scope(insert);
      insert.bind_bytes(1, key_of(description.keys[0], record), binding::borrowed);
      insert.bind_bytes(2, key_of(description.keys[1], record), binding::borrowed);
      insert.bind_bytes(3, record, binding::borrowed);
      insert.step();
    });
    db.exec("COMMIT");
  } catch (...) {
    std::filesystem::remove(path, error);
    std::filesystem::remove(path.string() + "-wal", error);
    std::filesystem::remove(path.string() + "-shm", error);
    throw;
  }
}

void list_sqlite_records(const std::filesystem::path& path, record_order order,
                         const std::function<void(const stored_record& record)>& visit) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) throw data_file_error(path.string() + ": no such data file");
  connection db(path, SQLITE_OPEN_READONLY, raise_data_file_error);
  statement select = db.prepare(order == record_order::key0 ? "SELECT key0, key1, data FROM records ORDER BY key0, id"
                                                             : "SELECT key0, key1, data FROM records ORDER BY id");
  while (select.step()) visit({select.column_bytes(0), select.column_bytes(1), select.column_bytes(2)});
}

std::optional<data_file_description> describe_sqlite_data_file(const std::filesystem::path& path) {
  // Only a file that begins as every SQLite database does is opened.
  char header[16] = {};
  std::ifstream in(path, std::ios::binary);
  if (!in.read(header, sizeof header) || std::string_view(header, sizeof header) != std::string_view("SQLite format 3\0", 16))
    return std::nullopt;
  connection db(path, SQLITE_OPEN_READONLY, raise_data_file_error);
  if (!has_table(db, "meta") || !has_table(db, "records")) return std::nullopt;
  data_file_description d;
  for (int k = 0; k < 2; ++k)
    d.keys[k] = {static_cast<unsigned>(read_meta(db, key_meta_names[k][0])),
                 static_cast<unsigned>(read_meta(db, key_meta_names[k][1]))};
  d.max_length = static_cast<unsigned>(read_meta(db, "max_length"));
  return d;
}

}  // namespace korvane
