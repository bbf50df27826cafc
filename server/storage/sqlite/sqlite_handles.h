// The host's one owning type for an SQLite connection and one for a prepared
// statement, used by every keeper of an SQLite file (data files, accounts,
// the dump). Every result is checked: a failure throws the error type the
// connection's owner chose when opening it, with a text that begins with the
// file's name and gives SQLite's cause.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace korvane::sqlite {

// Throws the owner's error type with message ("FILE: cause"). Called only to
// throw; a function that returned would end the program.
using raise_function = void (*)(const std::string& message);

class statement;

// How long a write waits for a lock another connection holds, unless the
// opener says otherwise.
constexpr std::chrono::milliseconds default_lock_wait{5000};

class connection {
 public:
  // Opens the database at path with SQLITE_OPEN_* flags, with extended
  // result codes and a busy timeout of lock_wait. Throws through raise.
  connection(const std::filesystem::path& path, int flags, raise_function raise,
             std::chrono::milliseconds lock_wait = default_lock_wait);
  ~connection();
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  sqlite3* get() const { return db_; }
  const std::filesystem::path& path() const { return path_; }

  // "FILE: " and the cause of this connection's latest failure, for errors
  // and log lines.
  std::string error_text() const;
  // Throws through raise: with error_text(), or with "FILE: " and cause.
  [[noreturn]] void fail() const;
  [[noreturn]] void fail(std::string_view cause) const;

  // Runs sql, one or more statements that return no rows. Throws.
  void exec(const char* sql);
  // Prepares sql to be kept and run many times. Throws.
  statement prepare(std::string_view sql);
  // Rows that the latest INSERT, UPDATE or DELETE changed.
  int changes() const;

 private:
  sqlite3* db_ = nullptr;
  std::filesystem::path path_;
  raise_function raise_;
};

// How a bound value lives: copied by SQLite, or borrowed from the caller,
// who keeps the bytes unchanged until the statement is reset or bound again.
enum class binding { copied, borrowed };

// A prepared statement of one connection, finalized when it goes. The
// connection must outlive it. Binds and steps throw through the
// connection's raise.
class statement {
 public:
  statement() = default;
  statement(statement&&) noexcept = default;
  statement& operator=(statement&&) noexcept = default;
  ~statement() = default;

  explicit operator bool() const { return s_ != nullptr; }
  sqlite3_stmt* get() const { return s_.get(); }

  // An empty byte string binds as an empty BLOB, never as NULL (which
  // compares with nothing).
  void bind_bytes(int index, std::string_view bytes, binding how = binding::copied);
  void bind_text(int index, std::string_view text);
  void bind_int(int index, int64_t value);
  void bind_null(int index);

  // Steps once: true at a row, false when the statement is done. Inline,
  // with the column reads, as every step of a walk runs them.
  bool step() {
    int rc = sqlite3_step(s_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    owner_->fail();
  }
  // Makes the statement ready to run again and ends any read it holds. The
  // error of a failed step was reported by the step; reset repeats it.
  void reset() { sqlite3_reset(s_.get()); }

  std::string_view column_bytes(int column) const {
    const void* data = sqlite3_column_blob(s_.get(), column);
    int size = sqlite3_column_bytes(s_.get(), column);
    if (!data || size <= 0) return {};
    return {static_cast<const char*>(data), static_cast<size_t>(size)};
  }
  std::string column_text(int column) const;
  int64_t column_int(int column) const { return sqlite3_column_int64(s_.get(), column); }

 private:
  friend class connection;
  struct finalizer {
    void operator()(sqlite3_stmt* s) const;
  };
  statement(sqlite3_stmt* s, const connection* owner) : s_(s), owner_(owner) {}
  void check(int rc) const;
  std::unique_ptr<sqlite3_stmt, finalizer> s_;
  const connection* owner_ = nullptr;
};

// Resets a statement when the scope that ran it ends, so that no read
// statement stays open and holds a snapshot of the database.
class statement_scope {
 public:
  explicit statement_scope(statement& s) : s_(s) {}
  ~statement_scope() { s_.reset(); }
  statement_scope(const statement_scope&) = delete;
  statement_scope& operator=(const statement_scope&) = delete;

 private:
  statement& s_;
};

}  // namespace korvane::sqlite
