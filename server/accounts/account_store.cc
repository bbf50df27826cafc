// Accounts and counters on SQLite. Every statement's result is checked; an
// error names board.db and the cause.
#include "server/accounts/account_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "server/text/text.h"

namespace korvane {
namespace {

std::string join_keys(const std::vector<std::string>& keys) {
  std::string out;
  for (const auto& k : keys) {
    if (!out.empty()) out += ',';
    out += k;
  }
  return out;
}

std::vector<std::string> split_keys(std::string_view text) {
  std::vector<std::string> keys;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    if (comma > start) keys.emplace_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return keys;
}

// A prepared statement owned for one use.
class statement {
 public:
  statement(sqlite3* db, const char* sql, const std::filesystem::path& path) : path_(path) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK)
      throw account_error(path.string() + ": " + sqlite3_errmsg(db));
  }
  ~statement() { sqlite3_finalize(stmt_); }
  statement(const statement&) = delete;
  statement& operator=(const statement&) = delete;
  sqlite3_stmt* get() { return stmt_; }
  void bind(int i, std::string_view text) {
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void bind(int i, int64_t value) { sqlite3_bind_int64(stmt_, i, value); }
  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw account_error(path_.string() + ": " + sqlite3_errmsg(sqlite3_db_handle(stmt_)));
  }
  std::string text(int column) {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p ? std::string(p) : std::string();
  }
  int64_t integer(int column) { return sqlite3_column_int64(stmt_, column); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  std::filesystem::path path_;
};

account read_account(statement& s) {
  account a;
  a.user_id = s.text(0);
  a.password_hash = s.text(1);
  a.age = static_cast<int>(s.integer(2));
  std::string sex = s.text(3);
  a.sex = sex.empty() ? ' ' : sex[0];
  a.account_class = s.text(4);
  a.keys = split_keys(s.text(5));
  a.ansi = s.integer(6) != 0;
  a.last_use_date = static_cast<uint16_t>(s.integer(7));
  return a;
}

constexpr const char* select_columns =
    "SELECT user_id, password_hash, age, sex, class, keys, ansi, last_use_date FROM accounts ";

}  // namespace

bool account::has_key(std::string_view key) const {
  return std::any_of(keys.begin(), keys.end(),
                     [&](const std::string& k) { return equal_ignoring_case(k, key); });
}

bool valid_user_id(std::string_view id) {
  if (id.size() < 3 || id.size() > max_user_id_length) return false;
  if (id.front() == ' ' || id.back() == ' ') return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '.' || c == '_' || c == '-';
  });
}

void fill_account_record(const account& a, account_record& record) {
  std::memset(&record, 0, sizeof record);
  std::memcpy(record.user_id, a.user_id.data(), std::min(a.user_id.size(), sizeof record.user_id - 1));
  record.terminal_flags = a.ansi ? 0x01 : 0x00;
  record.age = static_cast<uint8_t>(std::clamp(a.age, 0, 255));
  record.sex = a.sex;
  record.last_use_date = a.last_use_date;
  std::memcpy(record.account_class, a.account_class.data(),
              std::min(a.account_class.size(), sizeof record.account_class - 1));
}

std::unique_ptr<account_store> account_store::open(const std::filesystem::path& file) {
  std::unique_ptr<account_store> store(new account_store());
  store->path_ = file;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    std::string why = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw account_error(file.string() + ": cannot open: " + why);
  }
  store->db_ = db;
  sqlite3_busy_timeout(db, 5000);
  store->exec("PRAGMA journal_mode=WAL");
  store->exec("PRAGMA synchronous=FULL");
  store->exec(
      "CREATE TABLE IF NOT EXISTS accounts ("
      " user_id TEXT PRIMARY KEY COLLATE NOCASE, password_hash TEXT NOT NULL DEFAULT '',"
      " age INTEGER NOT NULL, sex TEXT NOT NULL, class TEXT NOT NULL DEFAULT '',"
      " keys TEXT NOT NULL DEFAULT '', ansi INTEGER NOT NULL, last_use_date INTEGER NOT NULL)");
  store->exec("CREATE TABLE IF NOT EXISTS counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL)");
  return store;
}

account_store::~account_store() { sqlite3_close(static_cast<sqlite3*>(db_)); }

void account_store::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(static_cast<sqlite3*>(db_), sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string why = message ? message : "unknown error";
    sqlite3_free(message);
    throw account_error(path_.string() + ": " + why);
  }
}

std::optional<account> account_store::find(std::string_view user_id) {
  statement s(static_cast<sqlite3*>(db_), (std::string(select_columns) + "WHERE user_id = ?1").c_str(), path_);
  s.bind(1, user_id);
  if (!s.step()) return std::nullopt;
  return read_account(s);
}

void account_store::save(const account& a) {
  statement s(static_cast<sqlite3*>(db_),
              "INSERT INTO accounts (user_id, password_hash, age, sex, class, keys, ansi, last_use_date)"
              " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(user_id) DO UPDATE SET"
              " password_hash=excluded.password_hash, age=excluded.age, sex=excluded.sex,"
              " class=excluded.class, keys=excluded.keys, ansi=excluded.ansi,"
              " last_use_date=excluded.last_use_date",
              path_);
  s.bind(1, a.user_id);
  s.bind(2, a.password_hash);
  s.bind(3, int64_t{a.age});
  s.bind(4, std::string_view(&a.sex, 1));
  s.bind(5, a.account_class);
  s.bind(6, join_keys(a.keys));
  s.bind(7, int64_t{a.ansi ? 1 : 0});
  s.bind(8, int64_t{a.last_use_date});
  s.step();
}

void account_store::set_last_use_date(std::string_view user_id, uint16_t date) {
  statement s(static_cast<sqlite3*>(db_), "UPDATE accounts SET last_use_date = ?2 WHERE user_id = ?1", path_);
  s.bind(1, user_id);
  s.bind(2, int64_t{date});
  s.step();
}

std::vector<account> account_store::all() {
  statement s(static_cast<sqlite3*>(db_), (std::string(select_columns) + "ORDER BY user_id").c_str(), path_);
  std::vector<account> out;
  while (s.step()) out.push_back(read_account(s));
  return out;
}

bool account_store::any_with_key(std::string_view key) {
  for (const auto& a : all())
    if (a.has_key(key)) return true;
  return false;
}

uint32_t account_store::next_counter(std::string_view name) {
  statement s(static_cast<sqlite3*>(db_),
              "INSERT INTO counters (name, value) VALUES (?1, 1) ON CONFLICT(name) DO UPDATE SET"
              " value = value + 1 RETURNING value",
              path_);
  s.bind(1, name);
  if (!s.step()) throw account_error(path_.string() + ": counter " + std::string(name) + " not updated");
  uint32_t value = static_cast<uint32_t>(s.integer(0));
  while (s.step()) {
  }
  return value;
}

}  // namespace korvane
