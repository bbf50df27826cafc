// Keyed files on PostgreSQL. A file is one table: an identity id, key 0 and
// key 1 as bytea, the record bytes, indexed on (key0, id) and (key1, id).
// bytea compares as memcmp with the shorter prefix first, which is exactly
// the unsigned byte order of NUL-terminated keys. The catalogue table
// data_files names each file's table and keeps the key definitions it was
// created with and the longest record it was last opened with. Ids come
// from a sequence and are never reused, so a channel holding the id of a
// record deleted meanwhile never reaches a newer one. Every write is one
// autocommitted statement with synchronous_commit on: on disk when it
// returns. A failure is logged with the file's name and reported as false,
// never thrown past opening.
//
// A walk reads ahead: its first fetch takes a few rows in key order, later
// steps are served from them, and a batch used up fetches the next after
// the key met last. The keyed file ends every walk before any write through
// it, which drops the batches, and the next step queries afresh; writes by other hosts are seen when a walk next
// queries, as the keyed-file contract allows.
#include "server/storage/postgresql/postgresql_keyed_file.h"

#include <spdlog/spdlog.h>

#include <string>
#include <utility>

namespace korvane {

namespace {

using pg::access;

constexpr int file_format = 1;

using pg::lock_schema_sql;

constexpr const char* catalogue_sql =
    "CREATE TABLE IF NOT EXISTS data_files (name text PRIMARY KEY, table_name text NOT NULL UNIQUE,"
    " format integer NOT NULL, key0_offset integer NOT NULL, key0_length integer NOT NULL,"
    " key1_offset integer NOT NULL, key1_length integer NOT NULL, max_length integer NOT NULL)";

constexpr const char* describe_sql =
    "SELECT table_name, format, key0_offset, key0_length, key1_offset, key1_length, max_length"
    " FROM data_files WHERE name = $1::text";

// Rows a walk reads at its start, and at each later batch.
constexpr int first_batch = 16;
constexpr int later_batch = 64;

[[noreturn]] void fail(const std::filesystem::path& path, const std::string& cause) {
  throw data_file_error(path.string() + ": " + cause);
}

// The table of a data file: "records_" and the name's ASCII letters (made
// small) and digits, every other byte '_'. Only these bytes reach SQL text.
std::string table_for(const std::string& name, const std::filesystem::path& path) {
  constexpr size_t longest_name = 48;  // identifiers hold 63 bytes; room for the indexes' suffix
  if (name.empty() || name.size() > longest_name)
    fail(path, "a data file's name must have 1 to " + std::to_string(longest_name) + " bytes");
  std::string table = "records_";
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    table += plain ? c : '_';
  }
  return table;
}

bool has_catalogue(pg::session& s) { return s.query_value("SELECT to_regclass('data_files') IS NOT NULL") == "t"; }

struct catalogue_row {
  std::string table;
  key_definition keys[2];
  unsigned max_length = 0;
};

// The file's row in the catalogue, checked; none when the board has no such file.
std::optional<catalogue_row> describe(pg::session& s, const std::string& name, const std::filesystem::path& path) {
  pg::result r = s.run(s.define(describe_sql), pg::parameters().bytes(name), access::read);
  if (r.rows() == 0) return std::nullopt;
  catalogue_row row;
  row.table = std::string(r.bytes(0, 0));
  int64_t format = r.integer(0, 1);
  if (format != file_format) fail(path, "unknown data file format " + std::to_string(format));
  for (int k = 0; k < 2; ++k) {
    int64_t offset = r.integer(0, 2 + 2 * k), length = r.integer(0, 3 + 2 * k);
    if (offset < 0 || offset > 65535 || length <= 0 || length > 65535)
      fail(path, "stored definition of key " + std::to_string(k) + " is out of range");
    row.keys[k] = {static_cast<unsigned>(offset), static_cast<unsigned>(length)};
  }
  row.max_length = static_cast<unsigned>(r.integer(0, 6));
  return row;
}

// Creates the file's table and its catalogue row, inside the caller's
// transaction, taking the schema lock. Another host may have made it
// meanwhile: then its row is the answer, unless the file must be new.
catalogue_row create_file(pg::session& s, const std::string& name, const std::filesystem::path& path,
                          const key_definition (&keys)[2], unsigned max_length, bool must_be_new) {
  s.execute(lock_schema_sql);
  s.execute(catalogue_sql);
  if (auto existing = describe(s, name, path)) {
    if (must_be_new) fail(path, "the board has this data file already");
    return *existing;
  }
  catalogue_row row;
  row.table = table_for(name, path);
  row.keys[0] = keys[0];
  row.keys[1] = keys[1];
  row.max_length = max_length;
  std::string table = s.quote_identifier(row.table);
  std::string ddl = "CREATE TABLE " + table +
                    " (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, key0 bytea NOT NULL,"
                    " key1 bytea NOT NULL, data bytea NOT NULL);"
                    "CREATE INDEX " + s.quote_identifier(row.table + "_key0") + " ON " + table + " (key0, id);"
                    "CREATE INDEX " + s.quote_identifier(row.table + "_key1") + " ON " + table + " (key1, id)";
  // A name that maps to a table some other file has is refused by the
  // catalogue's unique table name, before any table is made.
  pg::result clash = s.run(s.define("SELECT name FROM data_files WHERE table_name = $1::text"),
                           pg::parameters().bytes(row.table), access::read);
  if (clash.rows() > 0)
    fail(path, "its table " + row.table + " is that of the data file " + std::string(clash.bytes(0, 0)) +
                   " already; rename one of them");
  s.execute(ddl.c_str());
  s.run(s.define("INSERT INTO data_files (name, table_name, format, key0_offset, key0_length, key1_offset,"
                 " key1_length, max_length) VALUES ($1::text, $2::text, $3::bigint, $4::bigint, $5::bigint,"
                 " $6::bigint, $7::bigint, $8::bigint)"),
        pg::parameters()
            .bytes(name)
            .bytes(row.table)
            .integer(file_format)
            .integer(row.keys[0].offset)
            .integer(row.keys[0].length)
            .integer(row.keys[1].offset)
            .integer(row.keys[1].length)
            .integer(max_length),
        access::write);
  spdlog::info("{}: created as table {} of {}", path.string(), row.table, s.name());
  return row;
}

class postgresql_keyed_file final : public keyed_file {
 public:
  postgresql_keyed_file(std::shared_ptr<pg::session> session, const std::filesystem::path& path,
                        unsigned max_length, const catalogue_row& row);

 protected:
  std::unique_ptr<walk_cursor> new_walk_cursor() override { return std::make_unique<batch_walk>(*this); }
  bool fetch_equal(int key_number, std::string_view key, fetch_target& to, record_id& id) override;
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
  // A walk: rows read ahead in key order, next the first not yet met.
  class batch_walk final : public walk_cursor {
   public:
    explicit batch_walk(postgresql_keyed_file& file) : file_(file) {}
    bool start(int key_number, bool or_equal, std::string_view key) override;
    bool step(const std::string_view* skip, fetch_target& to) override;
    bool met_last(std::string_view key) const override { return met_ && key == last_key_; }
    std::optional<record_id> id_of_last() override { return rows_.integer(next_ - 1, 0); }
    void close() override {
      rows_ = pg::result();
      met_ = false;
    }

   private:
    // Reads the next batch: keys greater (or, for the first batch of a
    // greater-or-equal fetch, not less) than key. Throws pg::error.
    void read_batch(bool or_equal, std::string_view key, int limit);

    postgresql_keyed_file& file_;
    int key_number_ = 0;
    pg::result rows_;  // id, data, key
    int next_ = 0;
    bool more_ = false;  // the batch was full: rows past it may exist
    bool met_ = false;   // a row was met, the one before next_
    std::string last_key_;
  };

  void log_failure(const char* operation, const pg::error& e) {
    spdlog::error("{}: {}: {}", path_.string(), operation, e.what());
    count_failure();
  }

  std::shared_ptr<pg::session> session_;
  std::string table_;  // quoted
  pg::session::statement_id fetch_equal_[2];
  pg::session::statement_id range_[2][2];  // [key][greater, greater_or_equal]
  pg::session::statement_id scan_[2];
  pg::session::statement_id with_key_[2];
  pg::session::statement_id key_page_[2];
  pg::session::statement_id key_count_[2];
  pg::session::statement_id insert_, update_, remove_, remove_many_;
};

postgresql_keyed_file::postgresql_keyed_file(std::shared_ptr<pg::session> session, const std::filesystem::path& path,
                                             unsigned max_length, const catalogue_row& row)
    : keyed_file(path, max_length), session_(std::move(session)) {
  keys_[0] = row.keys[0];
  keys_[1] = row.keys[1];
  pg::session& s = *session_;
  std::string table = s.quote_identifier(row.table);
  table_ = table;
  const char* columns[2] = {"key0", "key1"};
  for (int k = 0; k < 2; ++k) {
    std::string c = columns[k];
    fetch_equal_[k] =
        s.define("SELECT id, data FROM " + table + " WHERE " + c + " = $1::bytea ORDER BY id LIMIT 1");
    for (int or_equal = 0; or_equal < 2; ++or_equal)
      range_[k][or_equal] = s.define("SELECT id, data, " + c + " FROM " + table + " WHERE " + c +
                                     (or_equal ? " >= " : " > ") + "$1::bytea ORDER BY " + c +
                                     ", id LIMIT $2::bigint");
    scan_[k] = s.define("SELECT data FROM " + table + " ORDER BY " + c + ", id");
    with_key_[k] = s.define("SELECT id, data FROM " + table + " WHERE " + c + " = $1::bytea ORDER BY id");
    key_page_[k] = s.define("SELECT id, data FROM " + table + " WHERE " + c +
                            " = $1::bytea AND id > $2::bigint ORDER BY id LIMIT $3::bigint");
    key_count_[k] = s.define("SELECT count(*) FROM " + table + " WHERE " + c + " = $1::bytea");
  }
  insert_ = s.define("INSERT INTO " + table + " (key0, key1, data) VALUES ($1::bytea, $2::bytea, $3::bytea)");
  update_ = s.define("UPDATE " + table + " SET key0 = $1::bytea, key1 = $2::bytea, data = $3::bytea WHERE id = $4::bigint");
  remove_ = s.define("DELETE FROM " + table + " WHERE id = $1::bigint");
  remove_many_ = s.define("DELETE FROM " + table + " WHERE id = ANY($1::bigint[])");
  // The longest record follows the host's settings at every start.
  if (row.max_length != max_length)
    s.run(s.define("UPDATE data_files SET max_length = $2::bigint WHERE table_name = $1::text"),
          pg::parameters().bytes(row.table).integer(max_length), access::write);
}

void postgresql_keyed_file::batch_walk::read_batch(bool or_equal, std::string_view key, int limit) {
  rows_ = file_.session_->run(file_.range_[key_number_][or_equal ? 1 : 0],
                              pg::parameters().bytes(key).integer(limit), access::read);
  next_ = 0;
  more_ = rows_.rows() == limit;
}

bool postgresql_keyed_file::batch_walk::start(int key_number, bool or_equal, std::string_view key) {
  key_number_ = key_number;
  met_ = false;
  try {
    read_batch(or_equal, key, first_batch);
    return true;
  } catch (const pg::error& e) {
    file_.log_failure("fetch", e);
    return false;
  }
}

// A walk continued from the record it met last skips the rows with that same
// key: the query afresh would ask for keys greater than it.
bool postgresql_keyed_file::batch_walk::step(const std::string_view* skip, fetch_target& to) {
  bool skip_last_key = skip != nullptr;
  try {
    for (;;) {
      while (next_ < rows_.rows()) {
        int row = next_++;
        std::string_view key = rows_.bytes(row, 2);
        if (skip_last_key && key == last_key_) continue;
        last_key_.assign(key);
        met_ = true;
        to.take(rows_.bytes(row, 1));
        return true;
      }
      if (!more_) return false;
      // Every row left of the last batch had the key met last.
      read_batch(false, std::string(last_key_), later_batch);
      skip_last_key = false;
    }
  } catch (const pg::error& e) {
    file_.log_failure("fetch", e);
    return false;
  }
}

bool postgresql_keyed_file::fetch_equal(int key_number, std::string_view key, fetch_target& to, record_id& id) {
  try {
    pg::result r = session_->run(fetch_equal_[key_number], pg::parameters().bytes(key), access::read);
    if (r.rows() == 0) return false;
    id = r.integer(0, 0);
    to.take(r.bytes(0, 1));
    return true;
  } catch (const pg::error& e) {
    log_failure("fetch", e);
    return false;
  }
}

bool postgresql_keyed_file::insert_record(std::string_view record) {
  try {
    std::string key0 = key_of(0, record), key1 = key_of(1, record);
    session_->run(insert_, pg::parameters().bytes(key0).bytes(key1).bytes(record), access::write);
    return true;
  } catch (const pg::error& e) {
    log_failure("insert", e);
    return false;
  }
}

keyed_file::write_result postgresql_keyed_file::update_record(record_id id, std::string_view record) {
  try {
    std::string key0 = key_of(0, record), key1 = key_of(1, record);
    int64_t changed =
        session_->run(update_, pg::parameters().bytes(key0).bytes(key1).bytes(record).integer(id), access::write)
            .changed();
    return changed == 1 ? write_result::done : write_result::gone;
  } catch (const pg::error& e) {
    log_failure("update", e);
    return write_result::failed;
  }
}

keyed_file::write_result postgresql_keyed_file::delete_record(record_id id) {
  try {
    int64_t changed = session_->run(remove_, pg::parameters().integer(id), access::write).changed();
    return changed == 1 ? write_result::done : write_result::gone;
  } catch (const pg::error& e) {
    log_failure("delete", e);
    return write_result::failed;
  }
}

void postgresql_keyed_file::visit_records(int key_number,
                                          const std::function<void(std::string_view record)>& visit) {
  pg::result r;
  try {
    r = session_->run(scan_[key_number], pg::parameters(), access::read);
  } catch (const pg::error& e) {
    log_failure("reading every record", e);
    return;
  }
  for (int row = 0; row < r.rows(); ++row) visit(r.bytes(row, 0));
}

std::vector<std::string> postgresql_keyed_file::select_records(int key_number, std::string_view key) {
  std::vector<std::string> records;
  try {
    pg::result r = session_->run(with_key_[key_number], pg::parameters().bytes(key), access::read);
    for (int row = 0; row < r.rows(); ++row) records.emplace_back(r.bytes(row, 1));
  } catch (const pg::error& e) {
    log_failure("reading records by key", e);
    records.clear();
  }
  return records;
}

keyed_file::record_page postgresql_keyed_file::select_record_page(int key_number, std::string_view key,
                                                                 record_id after, size_t limit) {
  record_page page;
  try {
    pg::result r = session_->run(
        key_page_[key_number],
        pg::parameters().bytes(key).integer(after).integer(static_cast<int64_t>(limit)), access::read);
    for (int row = 0; row < r.rows(); ++row) {
      page.places.push_back(r.integer(row, 0));
      page.records.emplace_back(r.bytes(row, 1));
    }
  } catch (const pg::error& e) {
    log_failure("reading a page of records by key", e);
    page = {};
  }
  return page;
}

size_t postgresql_keyed_file::count_records(int key_number, std::string_view key) {
  try {
    pg::result r = session_->run(key_count_[key_number], pg::parameters().bytes(key), access::read);
    return static_cast<size_t>(r.integer(0, 0));
  } catch (const pg::error& e) {
    log_failure("counting records by key", e);
    return 0;
  }
}

std::optional<std::vector<keyed_file::record_id>> postgresql_keyed_file::doomed_records(
    int key_number, std::string_view key, const std::function<bool(std::string_view record)>& keep) {
  std::vector<record_id> doomed;
  try {
    pg::result r = session_->run(with_key_[key_number], pg::parameters().bytes(key), access::read);
    for (int row = 0; row < r.rows(); ++row)
      if (!keep(r.bytes(row, 1))) doomed.push_back(r.integer(row, 0));
  } catch (const pg::error& e) {
    log_failure("reading records by key", e);
    return std::nullopt;
  }
  return doomed;
}

int postgresql_keyed_file::delete_records(const std::vector<record_id>& ids) {
  std::string doomed;  // an array literal of ids
  for (record_id id : ids) doomed += (doomed.empty() ? "{" : ",") + std::to_string(id);
  doomed += "}";
  try {
    // One statement: all or none.
    return static_cast<int>(session_->run(remove_many_, pg::parameters().text_array(doomed), access::write).changed());
  } catch (const pg::error& e) {
    log_failure("delete", e);
    return -1;
  }
}

std::optional<bool> postgresql_keyed_file::find_alike(int key_number, std::string_view key, std::string_view record,
                                                     std::span<const byte_range> ranges) {
  // The offsets are the host's own numbers, so they go into the text (the
  // session keeps one statement per text); the key and the bytes are bound.
  std::string sql = "SELECT 1 FROM " + table_ + " WHERE " + (key_number == 1 ? "key1" : "key0") + " = $1::bytea";
  pg::parameters values;
  values.bytes(key);
  for (size_t i = 0; i < ranges.size(); ++i) {
    sql += " AND substring(data from " + std::to_string(ranges[i].offset + 1) + " for " +
           std::to_string(ranges[i].length) + ") = $" + std::to_string(i + 2) + "::bytea";
    values.bytes(ranges[i].offset < record.size() ? record.substr(ranges[i].offset, ranges[i].length)
                                                  : std::string_view());
  }
  sql += " LIMIT 1";
  try {
    return session_->run(session_->define(sql), values, access::read).rows() > 0;
  } catch (const pg::error& e) {
    log_failure("reading records by key", e);
    return std::nullopt;
  }
}

}  // namespace

std::unique_ptr<keyed_file> open_postgresql_keyed_file(std::shared_ptr<pg::session> session, const std::string& name,
                                                       const std::filesystem::path& path,
                                                       const std::filesystem::path& definitions,
                                                       unsigned max_length) {
  try {
    pg::session& s = *session;
    std::optional<catalogue_row> row;
    if (has_catalogue(s)) row = describe(s, name, path);
    if (!row) {
      // The definitions are read before anything is created, so a bad
      // definition file leaves nothing behind.
      std::error_code error;
      if (!std::filesystem::exists(definitions, error))
        fail(path, "missing, and so is its key definition file " + definitions.string());
      key_definition keys[2];
      read_key_definitions(definitions, keys);
      pg::transaction t(s);
      row = create_file(s, name, path, keys, max_length, false);
      t.commit();
    }
    return std::make_unique<postgresql_keyed_file>(std::move(session), path, max_length, *row);
  } catch (const pg::error& e) {
    fail(path, e.what());
  }
}

void load_postgresql_data_file(pg::session& s, const std::string& name, const std::filesystem::path& path,
                               const data_file_description& description,
                               const storage_engine::record_producer& produce) {
  try {
    pg::transaction t(s);
    catalogue_row row = create_file(s, name, path, description.keys, description.max_length, true);
    pg::session::statement_id insert = s.define("INSERT INTO " + s.quote_identifier(row.table) +
                                                " (key0, key1, data) VALUES ($1::bytea, $2::bytea, $3::bytea)");
    produce([&](std::string_view record) {
      if (record.size() > description.max_length)
        fail(path, "a record of " + std::to_string(record.size()) + " bytes is longer than the file's longest, " +
                       std::to_string(description.max_length));
      s.run(insert,
            pg::parameters().bytes(key_of(row.keys[0], record)).bytes(key_of(row.keys[1], record)).bytes(record),
            access::write);
    });
    t.commit();
  } catch (const pg::error& e) {
    fail(path, e.what());
  }
}

void list_postgresql_records(pg::session& s, const std::string& name, const std::filesystem::path& path,
                             record_order order, const std::function<void(const stored_record& record)>& visit) {
  std::optional<catalogue_row> row;
  try {
    if (has_catalogue(s)) row = describe(s, name, path);
  } catch (const pg::error& e) {
    fail(path, e.what());
  }
  if (!row) fail(path, "no such data file");
  pg::result r;
  try {
    std::string table = s.quote_identifier(row->table);
    const char* by = order == record_order::key0 ? " ORDER BY key0, id" : " ORDER BY id";
    r = s.run(s.define("SELECT key0, key1, data FROM " + table + by), pg::parameters(), access::read);
  } catch (const pg::error& e) {
    fail(path, e.what());
  }
  for (int i = 0; i < r.rows(); ++i) visit({r.bytes(i, 0), r.bytes(i, 1), r.bytes(i, 2)});
}

std::vector<data_file_description> postgresql_data_files(pg::session& s) {
  std::vector<data_file_description> files;
  try {
    if (!has_catalogue(s)) return files;
    pg::result r = s.run(s.define("SELECT name FROM data_files ORDER BY name"), pg::parameters(), access::read);
    for (int i = 0; i < r.rows(); ++i) {
      std::string name(r.bytes(i, 0));
      auto row = describe(s, name, name);
      if (!row) continue;
      data_file_description d;
      d.name = name;
      d.keys[0] = row->keys[0];
      d.keys[1] = row->keys[1];
      d.max_length = row->max_length;
      files.push_back(d);
    }
  } catch (const pg::error& e) {
    throw data_file_error(s.name() + ": " + e.what());
  }
  return files;
}

}  // namespace korvane
