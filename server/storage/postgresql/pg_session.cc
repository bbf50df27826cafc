// The PostgreSQL session: one libpq connection, the statements prepared on
// it, and connecting again when it is lost. libpq keeps its socket
// non-blocking underneath its blocking calls, which is what lets the check
// for a connection closed by the server read without waiting.
#include "server/storage/postgresql/pg_session.h"

#include <poll.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace korvane::pg {

namespace {

constexpr std::chrono::milliseconds first_delay{250};
constexpr std::chrono::milliseconds longest_delay{15000};

// libpq's messages end in a newline, some in several lines.
std::string one_line(const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text.empty() ? "unknown error" : text;
}

// Options of a parsed connection string, freed when they go.
struct conninfo {
  PQconninfoOption* options = nullptr;
  ~conninfo() { PQconninfoFree(options); }
  std::string value(const char* keyword) const {
    for (auto* o = options; o && o->keyword; ++o) {
      if (std::strcmp(o->keyword, keyword) == 0 && o->val) return o->val;
    }
    return {};
  }
};

// A parse error without what it quotes: a quoted piece of the URI may be
// part of its password.
std::string without_quoted(std::string text) {
  for (size_t open = text.find('"'); open != std::string::npos; open = text.find('"', open + 1)) {
    size_t close = text.find('"', open + 1);
    if (close == std::string::npos) {
      text.erase(open);
      break;
    }
    text.erase(open + 1, close - open - 1);
    open += 1;
  }
  return text;
}

std::string format_seconds(std::chrono::milliseconds ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2g s", static_cast<double>(ms.count()) / 1000.0);
  return text;
}

}  // namespace

std::string display_name(const std::string& uri) {
  char* message = nullptr;
  conninfo info{PQconninfoParse(uri.c_str(), &message)};
  PQfreemem(message);
  if (!info.options) return {};
  std::string host = info.value("host"), port = info.value("port"), user = info.value("user");
  std::string database = info.value("dbname");
  bool socket = !host.empty() && host[0] == '/';
  std::string name = "postgresql://";
  if (!user.empty()) name += user + "@";
  if (!socket) name += host;
  if (!port.empty()) name += ":" + port;
  name += "/" + database;
  if (socket) name += "?host=" + host;
  return name;
}

bool valid_uri(const std::string& uri, std::string& cause) {
  char* message = nullptr;
  conninfo info{PQconninfoParse(uri.c_str(), &message)};
  if (!info.options) {
    cause = without_quoted(one_line(message ? message : "not a connection string"));
    PQfreemem(message);
    return false;
  }
  return true;
}

// ---- parameters and results -------------------------------------------------

int parameters::add(const char* value, int length, int format) {
  if (count_ == capacity) throw std::logic_error("too many statement parameters");
  values_[count_] = value;
  lengths_[count_] = length;
  formats_[count_] = format;
  return count_++;
}

parameters& parameters::bytes(std::string_view value) {
  // A null pointer would be SQL NULL; an empty value is an empty byte string.
  add(value.data() ? value.data() : "", static_cast<int>(value.size()), 1);
  return *this;
}

parameters& parameters::integer(int64_t value) {
  if (count_ == capacity) throw std::logic_error("too many statement parameters");
  auto u = static_cast<uint64_t>(value);
  for (int i = 7; i >= 0; --i, u >>= 8) integers_[count_][i] = static_cast<unsigned char>(u & 0xff);
  add(reinterpret_cast<const char*>(integers_[count_]), 8, 1);
  return *this;
}

parameters& parameters::null() {
  add(nullptr, 0, 1);
  return *this;
}

parameters& parameters::text_array(const std::string& value) {
  add(value.c_str(), static_cast<int>(value.size()), 0);
  return *this;
}

int64_t result::integer(int row, int column) const {
  std::string_view b = bytes(row, column);
  uint64_t u = 0;
  for (char c : b) u = (u << 8) | static_cast<unsigned char>(c);
  // Sign-extend the narrower integer types.
  if (b.size() < 8 && !b.empty() && (static_cast<unsigned char>(b[0]) & 0x80)) u |= ~uint64_t{0} << (8 * b.size());
  return static_cast<int64_t>(u);
}

int64_t result::changed() const {
  const char* text = r_ ? PQcmdTuples(r_.get()) : "";
  int64_t n = 0;
  std::from_chars(text, text + std::strlen(text), n);
  return n;
}

// ---- the session ------------------------------------------------------------

session::session(const std::string& uri) : uri_(uri), name_(display_name(uri)) {
  if (name_.empty()) name_ = "postgresql";
  std::string cause;
  if (!connect(cause)) throw error(name_ + ": cannot connect: " + cause, true);
}

session::~session() {
  if (conn_) PQfinish(conn_);
}

bool session::connect(std::string& cause) {
  // The URI's own connect_timeout wins over ours; our encoding wins over
  // its. Connecting blocks the board's one thread, so it is not left to
  // wait long for a server that does not answer.
  const char* keywords[] = {"connect_timeout", "dbname", "fallback_application_name", "client_encoding", nullptr};
  const char* values[] = {"5", uri_.c_str(), "korvane-host", "UTF8", nullptr};
  PGconn* conn = PQconnectdbParams(keywords, values, 1);
  if (!conn || PQstatus(conn) != CONNECTION_OK) {
    cause = conn ? one_line(PQerrorMessage(conn)) : "out of memory";
    if (conn) PQfinish(conn);
    return false;
  }
  PQsetNoticeProcessor(
      conn,
      [](void* arg, const char* message) {
        spdlog::debug("{}: {}", static_cast<session*>(arg)->name_, one_line(message));
      },
      this);
  // A write is acknowledged only once the server has it on disk, whatever
  // the server's default.
  PGresult* set = PQexec(conn, "SET synchronous_commit = on");
  bool ok = PQresultStatus(set) == PGRES_COMMAND_OK;
  if (!ok) cause = one_line(PQresultErrorMessage(set));
  PQclear(set);
  if (!ok) {
    PQfinish(conn);
    return false;
  }
  if (conn_) PQfinish(conn_);
  conn_ = conn;
  ++connections_made_;
  prepared_.assign(statements_.size(), false);
  return true;
}

void session::lose(const std::string& cause) {
  if (!conn_) return;
  spdlog::warn("{}: the connection is lost ({}); connecting again", name_, cause);
  PQfinish(conn_);
  conn_ = nullptr;
  lost_at_ = std::chrono::steady_clock::now();
  next_attempt_ = lost_at_;
  delay_ = std::chrono::milliseconds(0);
  failed_attempts_ = 0;
}

void session::fail(const std::string& cause, bool lost) const { throw error(name_ + ": " + cause, lost); }

void session::ensure_connected() {
  if (conn_ && PQstatus(conn_) == CONNECTION_OK) {
    // A server that ends the connection says so and closes it; whatever it
    // sent waits on the socket. A few reads at most: each takes what is there.
    pollfd p{PQsocket(conn_), POLLIN, 0};
    for (int round = 0; round < 4 && ::poll(&p, 1, 0) > 0; ++round) {
      if (!PQconsumeInput(conn_) || PQstatus(conn_) != CONNECTION_OK) {
        lose(one_line(PQerrorMessage(conn_)));
        break;
      }
    }
    if (conn_) return;
  } else if (conn_) {
    lose(one_line(PQerrorMessage(conn_)));
  }
  if (transaction_depth_ > 0) fail("the connection was lost during a transaction", true);
  auto now = std::chrono::steady_clock::now();
  if (now < next_attempt_) {
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_attempt_ - now);
    fail("no connection (the next attempt is in " + format_seconds(wait) + ")", true);
  }
  std::string cause;
  if (!connect(cause)) {
    ++failed_attempts_;
    delay_ = delay_.count() == 0 ? first_delay : std::min(delay_ * 2, longest_delay);
    next_attempt_ = now + delay_;
    spdlog::warn("{}: cannot connect ({}); the next attempt is in {}", name_, cause, format_seconds(delay_));
    fail("cannot connect: " + cause, true);
  }
  auto without = std::chrono::duration_cast<std::chrono::milliseconds>(now - lost_at_);
  spdlog::info("{}: connected again after {} without a connection and {} failed attempt{}", name_,
               format_seconds(without), failed_attempts_, failed_attempts_ == 1 ? "" : "s");
  failed_attempts_ = 0;
  delay_ = std::chrono::milliseconds(0);
  for (auto& [number, callback] : reconnect_callbacks_) {
    try {
      callback(*this);
    } catch (const std::exception& e) {
      spdlog::error("{}: after connecting again: {}", name_, e.what());
    }
  }
}

session::statement_id session::define(std::string sql) {
  auto found = by_text_.find(sql);
  if (found != by_text_.end()) return found->second;
  statement_id id = statements_.size();
  statements_.push_back({sql, "korvane_" + std::to_string(id)});
  prepared_.push_back(false);
  by_text_.emplace(std::move(sql), id);
  return id;
}

result session::send(statement_id id, const parameters& values, bool& lost) {
  const statement& s = statements_.at(id);
  auto failed = [&](PGresult* r) {
    std::string cause = one_line(r ? PQresultErrorMessage(r) : PQerrorMessage(conn_));
    PQclear(r);
    lost = PQstatus(conn_) != CONNECTION_OK;
    if (lost) lose(cause);
    fail(cause, lost);
  };
  if (!prepared_[id]) {
    ++round_trips_;
    PGresult* r = PQprepare(conn_, s.name.c_str(), s.sql.c_str(), 0, nullptr);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) failed(r);
    PQclear(r);
    prepared_[id] = true;
  }
  ++round_trips_;
  PGresult* r = PQexecPrepared(conn_, s.name.c_str(), values.count(), values.values(), values.lengths(),
                               values.formats(), 1);
  ExecStatusType status = PQresultStatus(r);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) failed(r);
  return result(r);
}

result session::run(statement_id id, const parameters& values, access kind) {
  ensure_connected();
  bool lost = false;
  try {
    return send(id, values, lost);
  } catch (const error&) {
    // A read is tried again once on a new connection; a write may have
    // been made, and is not.
    if (!lost || kind == access::write || transaction_depth_ > 0) throw;
  }
  ensure_connected();
  return send(id, values, lost);
}

void session::execute(const char* sql) {
  ensure_connected();
  ++round_trips_;
  PGresult* r = PQexec(conn_, sql);
  ExecStatusType status = PQresultStatus(r);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
    PQclear(r);
    return;
  }
  std::string cause = one_line(r ? PQresultErrorMessage(r) : PQerrorMessage(conn_));
  PQclear(r);
  bool lost = PQstatus(conn_) != CONNECTION_OK;
  if (lost) lose(cause);
  fail(cause, lost);
}

std::string session::query_value(const char* sql) {
  ensure_connected();
  ++round_trips_;
  PGresult* r = PQexec(conn_, sql);
  if (PQresultStatus(r) != PGRES_TUPLES_OK) {
    std::string cause = one_line(r ? PQresultErrorMessage(r) : PQerrorMessage(conn_));
    PQclear(r);
    bool lost = PQstatus(conn_) != CONNECTION_OK;
    if (lost) lose(cause);
    fail(cause, lost);
  }
  std::string value = PQntuples(r) > 0 && !PQgetisnull(r, 0, 0) ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  return value;
}

std::string session::quote_identifier(std::string_view name) {
  ensure_connected();
  char* quoted = PQescapeIdentifier(conn_, name.data(), name.size());
  if (!quoted) fail("cannot quote an identifier: " + one_line(PQerrorMessage(conn_)), false);
  std::string text = quoted;
  PQfreemem(quoted);
  return text;
}

// ---- transactions -----------------------------------------------------------

transaction::transaction(session& s) : s_(s) {
  s_.execute("BEGIN");
  ++s_.transaction_depth_;
}

void transaction::commit() {
  s_.execute("COMMIT");
  done_ = true;
  --s_.transaction_depth_;
}

transaction::~transaction() {
  if (done_) return;
  --s_.transaction_depth_;
  try {
    s_.execute("ROLLBACK");
  } catch (const error&) {
    // A connection lost meanwhile ended the transaction with it.
  }
}

}  // namespace korvane::pg
