// The host's one connection to a PostgreSQL database, shared by everything
// the PostgreSQL engine opens (data files, accounts, mail references), and
// the types its statements are run with. Statements are defined once and
// prepared on each connection before their first use; parameters and
// results travel in binary, so bytes arrive as they were stored.
//
// Every wait is bounded. The server ends a statement after the statement
// timeout; the host stops waiting for an answer after that and the dead-link
// figure, and treats the connection as lost. The link itself is watched at
// both ends: the connection asks the kernel for TCP keepalives and a TCP
// user timeout of the dead-link figure, and tells the server to do the same
// for its end, so a link that stops carrying packets is found within it
// there too (and the server ends the backend, freeing its locks).
//
// A lost connection is not fatal. Before each statement the session checks,
// without a round trip, whether the server has closed the connection (it
// says so when it shuts down). A statement that fails because the
// connection went down throws; a read is tried once more on a new
// connection when one is had within a moment, a write never (it may have
// been made). Connecting again happens on a thread of its own, never on the
// caller's: statements meanwhile fail at once, and the first one after the
// new connection is ready takes it. That thread first ends the host's own
// previous backend, should the server still keep it (a link that broke
// without a word), so that the locks it held are free to be taken again;
// it knows it by the process id and start time it recorded, and so never
// ends another host's. When connecting fails the next attempt waits 0.25 s,
// then twice as long each time up to 2 s. Each loss, failed attempt and
// recovery is one line in the log.
//
// The first connection is made on the calling thread, within the connect
// timeout: a board that cannot reach its database does not start.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvane::pg {

// Held while a part of the engine creates its tables, so that hosts starting
// at once on one database never race on CREATE TABLE IF NOT EXISTS.
constexpr const char* lock_schema_sql = "SELECT pg_advisory_xact_lock(4919131752989213779)";

// A failure of the database or of the connection; what() begins with the
// database's display name. lost: the connection was down or went down.
class error : public std::runtime_error {
 public:
  error(const std::string& message, bool lost) : std::runtime_error(message), lost_(lost) {}
  bool connection_lost() const { return lost_; }

 private:
  bool lost_;
};

// A connection URI as it may be shown and logged: scheme, user, host, port
// and database, never a password. Empty when libpq cannot read uri.
std::string display_name(const std::string& uri);

// Whether libpq reads uri as a connection string; the cause when not.
bool valid_uri(const std::string& uri, std::string& cause);

// The parameters of one statement, in binary. Bytes are borrowed: they must
// stay unchanged until the statement has run.
class parameters {
 public:
  parameters& bytes(std::string_view value);  // bytea, or text as its bytes
  parameters& integer(int64_t value);         // bigint
  parameters& null();                         // SQL NULL, of the type the statement casts it to
  parameters& text_array(const std::string& value);  // an array literal such as {1,2}, in text

  int count() const { return count_; }
  const char* const* values() const { return values_; }
  const int* lengths() const { return lengths_; }
  const int* formats() const { return formats_; }

 private:
  static constexpr int capacity = 16;  // the most any statement of the host takes (an account: 13)
  int add(const char* value, int length, int format);
  int count_ = 0;
  const char* values_[capacity] = {};
  int lengths_[capacity] = {};
  int formats_[capacity] = {};
  unsigned char integers_[capacity][8] = {};
};

// The result of one statement, cleared when it goes. Columns are binary.
class result {
 public:
  result() = default;
  explicit result(PGresult* r) : r_(r) {}

  int rows() const { return r_ ? PQntuples(r_.get()) : 0; }
  bool null(int row, int column) const { return PQgetisnull(r_.get(), row, column) != 0; }
  std::string_view bytes(int row, int column) const {
    return {PQgetvalue(r_.get(), row, column), static_cast<size_t>(PQgetlength(r_.get(), row, column))};
  }
  // An integer column (smallint, integer or bigint).
  int64_t integer(int row, int column) const;
  // Rows an INSERT, UPDATE or DELETE changed.
  int64_t changed() const;

 private:
  struct clear {
    void operator()(PGresult* r) const { PQclear(r); }
  };
  std::unique_ptr<PGresult, clear> r_;
};

// How long the session waits, each figure a setting of the board.
struct link_settings {
  // One attempt to connect (the URI's connect_timeout wins when it gives one).
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(5)};
  // The server's statement_timeout; the host waits this and dead_link for an answer.
  std::chrono::milliseconds statement_timeout{std::chrono::seconds(15)};
  // A link that carries nothing this long is dead: the TCP user timeout and
  // the keepalives (after half of it idle, three probes within the other
  // half) at the host's end and the server's.
  std::chrono::milliseconds dead_link{std::chrono::seconds(10)};
};

// A backend of the server as this host knew it: its process id and the
// time it started (as the server writes it), which together name it even
// once the pid is used again.
struct backend_identity {
  int pid = 0;
  std::string started;
};

class connector;

// Whether a statement only reads, and so may be tried again on a new
// connection when the old one is lost under it.
enum class access { read, write };

class session {
 public:
  using statement_id = size_t;

  // Connects to uri at once. Throws error naming the database when it
  // cannot: a board that cannot reach its database does not start.
  explicit session(const std::string& uri, const link_settings& link = {});
  ~session();
  session(const session&) = delete;
  session& operator=(const session&) = delete;

  // The database as logs and errors name it (display_name of the URI).
  const std::string& name() const { return name_; }

  // A statement to run many times; the same text gives the same id.
  statement_id define(std::string sql);
  // Runs a defined statement. Throws error.
  result run(statement_id id, const parameters& values, access kind);
  // Runs sql (one or more statements, no parameters) as a simple query;
  // results in text. For schema work and transactions. Throws error.
  void execute(const char* sql);
  // The same, with the value of its first row and column as text (empty when none).
  std::string query_value(const char* sql);

  // A SET statement (or several) for this connection and every later one,
  // which the connecting thread runs before the connection is handed over.
  // Throws error.
  void keep_setting(const std::string& sql);

  // Quotes name as an SQL identifier.
  std::string quote_identifier(std::string_view name);

  // Called after each new connection but the first, with the session, before
  // the statement that found the connection lost: whatever lived on the old
  // connection (session advisory locks) is taken again there. The number
  // returned forgets the callback again.
  size_t on_reconnect(std::function<void(session&)> callback) {
    reconnect_callbacks_.emplace(++last_callback_, std::move(callback));
    return last_callback_;
  }
  void forget_reconnect(size_t number) { reconnect_callbacks_.erase(number); }

  // Statements sent to the server so far, preparations included: the round
  // trips, for the benches.
  uint64_t round_trips() const { return round_trips_; }
  // Backend process id of the current connection.
  int backend_pid() const { return conn_ ? PQbackendPID(conn_) : 0; }
  // The backend of the connection the current one replaced (pid 0: none):
  // what it held may still be held by it, should the server keep it.
  const backend_identity& previous_backend() const { return previous_; }
  // Whether backend pid is the one of the connection the current one replaced.
  bool was_ours(int pid) const { return pid != 0 && pid == previous_.pid; }
  const link_settings& link() const { return link_; }
  // Which connection the session has (the first is 1): what lived on an
  // earlier one is gone.
  uint64_t connection_number() const { return connections_made_; }

 private:
  struct statement {
    std::string sql;
    std::string name;
  };

  // Throws error unless the connection is usable, taking the new one when
  // the connecting thread has it ready; waits for that at most wait.
  void ensure_connected(std::chrono::milliseconds wait = {});
  // Makes conn (set up, of backend made) the session's connection.
  void adopt(PGconn* conn, backend_identity made);
  void lose(const std::string& cause);
  [[noreturn]] void fail(const std::string& cause, bool lost) const;
  // Waits for the answer to what was sent; the last result, or throws
  // error (the connection lost when it did not answer in time).
  PGresult* answer();
  // Throws error for a failed result r (null: the connection's error).
  [[noreturn]] void failed(PGresult* r);
  result send(statement_id id, const parameters& values, bool& lost);

  std::string uri_;
  std::string name_;
  link_settings link_;
  std::vector<std::string> settings_;  // kept SET statements, in order
  PGconn* conn_ = nullptr;
  backend_identity backend_;   // of conn_
  backend_identity previous_;  // of the connection conn_ replaced
  std::unique_ptr<connector> connector_;  // while connecting again
  std::vector<statement> statements_;
  std::unordered_map<std::string, statement_id> by_text_;
  std::vector<bool> prepared_;  // by statement, on the current connection
  std::map<size_t, std::function<void(session&)>> reconnect_callbacks_;
  size_t last_callback_ = 0;
  uint64_t round_trips_ = 0;
  uint64_t connections_made_ = 0;
  int transaction_depth_ = 0;  // no connecting again inside a transaction
  friend class transaction;

  std::chrono::steady_clock::time_point lost_at_{};
};

// A transaction on a session: BEGIN when made, ROLLBACK when it goes
// uncommitted. A connection lost inside it is not replaced until it ends, so
// no statement of it runs outside it.
class transaction {
 public:
  explicit transaction(session& s);  // throws error
  ~transaction();
  transaction(const transaction&) = delete;
  transaction& operator=(const transaction&) = delete;
  void commit();  // throws error

 private:
  session& s_;
  bool done_ = false;
};

}  // namespace korvane::pg
