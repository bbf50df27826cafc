// The SQLite connection and statement types. SQLite keeps a connection open
// as a zombie until its last statement is finalized, so the order in which
// an owner's members go does not leak, but owners still declare the
// connection first.
#include "server/storage/sqlite/sqlite_handles.h"

#include <stdexcept>

#include "server/logging/board_metrics.h"

namespace korvane::sqlite {

connection::connection(const std::filesystem::path& path, int flags, raise_function raise,
                       std::chrono::milliseconds lock_wait)
    : path_(path), raise_(raise) {
  int rc = sqlite3_open_v2(path.string().c_str(), &db_, flags, nullptr);
  // Even a failed open may leave a handle that holds the cause.
  if (rc != SQLITE_OK) {
    std::string cause = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close_v2(db_);
    db_ = nullptr;
    fail("cannot open: " + cause);
  }
  if (sqlite3_extended_result_codes(db_, 1) != SQLITE_OK || sqlite3_busy_timeout(db_, static_cast<int>(lock_wait.count())) != SQLITE_OK) {
    std::string cause = sqlite3_errmsg(db_);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    fail(cause);
  }
}

connection::~connection() { sqlite3_close_v2(db_); }

std::string connection::error_text() const {
  return path_.string() + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
}

void connection::fail() const {
  bump(metrics().storage_errors);
  raise_(error_text());
  throw std::logic_error("the raise function of " + path_.string() + " returned");
}

void connection::fail(std::string_view cause) const {
  bump(metrics().storage_errors);
  raise_(path_.string() + ": " + std::string(cause));
  throw std::logic_error("the raise function of " + path_.string() + " returned");
}

void connection::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string cause = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    fail(cause);
  }
}

statement connection::prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr) !=
      SQLITE_OK)
    fail();
  return statement(s, this);
}

int connection::changes() const { return sqlite3_changes(db_); }

void statement::finalizer::operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }

void statement::check(int rc) const {
  if (rc != SQLITE_OK) owner_->fail();
}

void statement::bind_bytes(int index, std::string_view bytes, binding how) {
  static const char empty = 0;
  check(sqlite3_bind_blob(s_.get(), index, bytes.empty() ? &empty : bytes.data(), static_cast<int>(bytes.size()),
                          how == binding::copied ? SQLITE_TRANSIENT : SQLITE_STATIC));
}

void statement::bind_text(int index, std::string_view text) {
  check(sqlite3_bind_text(s_.get(), index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
}

void statement::bind_int(int index, int64_t value) { check(sqlite3_bind_int64(s_.get(), index, value)); }

void statement::bind_null(int index) { check(sqlite3_bind_null(s_.get(), index)); }

std::string statement::column_text(int column) const {
  // Up to the first NUL, as the accounts have always read their texts.
  auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s_.get(), column));
  return text ? std::string(text) : std::string();
}

}  // namespace korvane::sqlite
