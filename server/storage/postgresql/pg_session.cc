// The PostgreSQL session: one libpq connection, the statements prepared on
// it, and connecting again when it is lost, on a thread of its own. Every
// exchange goes through libpq's non-blocking calls and a poll with a
// deadline, so nothing waits on the server without a bound.
#include "server/storage/postgresql/pg_session.h"

#include <fcntl.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "server/logging/board_metrics.h"

namespace korvane::pg {

namespace {

using clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds first_delay{250};
constexpr milliseconds longest_delay{2000};
// A read whose connection was lost under it waits this long at most for a
// new one to be tried on.
constexpr milliseconds retry_wait{500};
// A failed attempt to connect is logged when its cause is new, else once
// in this long.
constexpr std::chrono::seconds repeat_log_every{60};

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

// ---- bounded exchanges -------------------------------------------------------

namespace {

enum class waited { ready, timed_out, woken };

// Waits until socket is ready for events, deadline passes or wake (-1:
// none) can be read.
waited wait_for_socket(int socket, short events, clock::time_point deadline, int wake) {
  for (;;) {
    auto left = std::chrono::ceil<milliseconds>(deadline - clock::now());
    if (left.count() <= 0) return waited::timed_out;
    pollfd p[2] = {{socket, events, 0}, {wake, POLLIN, 0}};
    int n = ::poll(p, wake >= 0 ? 2 : 1, static_cast<int>(std::min<int64_t>(left.count(), INT_MAX)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return waited::ready;  // libpq meets the fault and says what it is
    if (n == 0) continue;
    if (wake >= 0 && p[1].revents) return waited::woken;
    return waited::ready;
  }
}

std::string no_answer(milliseconds within) {
  return "no answer from the server within " + format_seconds(within);
}

// Sends what libpq holds for conn (in non-blocking mode) and reads the whole
// answer. The last result (the error one when a statement failed), or null
// with cause when the connection failed, deadline passed (timed_out) or wake
// was readable. After a null the connection is not to be used again.
PGresult* exchange(PGconn* conn, clock::time_point deadline, milliseconds within, int wake, std::string& cause,
                   bool& timed_out) {
  timed_out = false;
  auto stop = [&](waited w) {
    timed_out = w == waited::timed_out;
    cause = timed_out ? no_answer(within) : "stopped";
    return nullptr;
  };
  for (int flushed; (flushed = PQflush(conn)) != 0;) {
    if (flushed < 0) {
      cause = one_line(PQerrorMessage(conn));
      return nullptr;
    }
    // The server may be answering meanwhile; take that in so it can go on.
    waited w = wait_for_socket(PQsocket(conn), POLLOUT | POLLIN, deadline, wake);
    if (w != waited::ready) return stop(w);
    if (!PQconsumeInput(conn)) {
      cause = one_line(PQerrorMessage(conn));
      return nullptr;
    }
  }
  PGresult* last = nullptr;
  for (;;) {
    while (!PQisBusy(conn)) {
      PGresult* r = PQgetResult(conn);
      if (!r) {
        if (!last) cause = one_line(PQerrorMessage(conn));
        return last;
      }
      // A failed statement ends the rest; its error is what is told.
      if (last && PQresultStatus(last) == PGRES_FATAL_ERROR) {
        PQclear(r);
        continue;
      }
      PQclear(last);
      last = r;
    }
    waited w = wait_for_socket(PQsocket(conn), POLLIN, deadline, wake);
    if (w != waited::ready || !PQconsumeInput(conn)) {
      PQclear(last);
      if (w != waited::ready) return stop(w);
      cause = one_line(PQerrorMessage(conn));
      return nullptr;
    }
  }
}

// The keepalives of a link found dead within dead_link: idle for half of it,
// then three probes a second or more apart within the rest (whole seconds,
// as TCP takes them).
struct keepalive_figures {
  std::string idle, interval;
};
keepalive_figures keepalives_for(milliseconds dead_link) {
  int64_t seconds = std::max<int64_t>(2, dead_link.count() / 1000);
  int64_t idle = seconds / 2;
  return {std::to_string(idle), std::to_string(std::max<int64_t>(1, (seconds - idle) / 3))};
}

// What every connection of the session is told first: durable commits, the
// timeouts, and watching the link at the server's end as the host watches
// its own. On a Unix socket the server ignores the TCP figures.
std::string setup_sql(const link_settings& link, const std::vector<std::string>& kept) {
  keepalive_figures keepalives = keepalives_for(link.dead_link);
  std::string sql = "SET synchronous_commit = on; SET statement_timeout = " +
                    std::to_string(link.statement_timeout.count()) + "; SET tcp_keepalives_idle = " +
                    keepalives.idle + "; SET tcp_keepalives_interval = " + keepalives.interval +
                    "; SET tcp_keepalives_count = 3; SET tcp_user_timeout = " +
                    std::to_string(link.dead_link.count()) + ";";
  for (const std::string& k : kept) sql += " " + k + ";";
  // Last, so that the answer kept is this one: what names the backend.
  sql += " SELECT pg_backend_pid(), backend_start::text FROM pg_stat_activity WHERE pid = pg_backend_pid()";
  return sql;
}

// The connect timeout of uri when it gives one, else the setting's.
milliseconds connect_timeout_of(const std::string& uri, milliseconds setting) {
  char* message = nullptr;
  conninfo info{PQconninfoParse(uri.c_str(), &message)};
  PQfreemem(message);
  std::string given = info.value("connect_timeout");
  int seconds = 0;
  std::from_chars(given.data(), given.data() + given.size(), seconds);
  // libpq takes less than 2 s as 2 s, and 0 as no limit, which is none here.
  return seconds > 0 ? milliseconds(std::max(seconds, 2) * 1000) : setting;
}

// Ends backend previous when the server still has it; says what it did.
void end_previous_backend(PGconn* conn, const backend_identity& previous, const link_settings& link, int wake,
                          const std::string& name) {
  if (previous.pid == 0) return;
  // The server waits for the backend to be gone, so that its locks are free
  // once this answers.
  const milliseconds waiting = std::min(link.dead_link, milliseconds(5000));
  std::string pid = std::to_string(previous.pid), wait = std::to_string(waiting.count());
  const char* values[] = {pid.c_str(), previous.started.c_str(), wait.c_str()};
  if (!PQsendQueryParams(conn,
                         "SELECT pg_terminate_backend(pid, $3::bigint) FROM pg_stat_activity"
                         " WHERE pid = $1::integer AND backend_start::text = $2::text",
                         3, nullptr, values, nullptr, nullptr, 0)) {
    spdlog::warn("{}: this host's previous session (backend {}) was not looked for: {}", name, previous.pid,
                 one_line(PQerrorMessage(conn)));
    return;
  }
  std::string cause;
  bool timed_out = false;
  milliseconds within = waiting + link.dead_link;
  PGresult* r = exchange(conn, clock::now() + within, within, wake, cause, timed_out);
  if (!r) {
    spdlog::warn("{}: this host's previous session (backend {}) was not ended: {}", name, previous.pid, cause);
  } else if (PQresultStatus(r) != PGRES_TUPLES_OK) {
    spdlog::warn("{}: this host's previous session (backend {}) was not ended: {}", name, previous.pid,
                 one_line(PQresultErrorMessage(r)));
  } else if (PQntuples(r) == 1) {
    bool ended = std::strcmp(PQgetvalue(r, 0, 0), "t") == 0;
    if (ended)
      spdlog::info("{}: ended this host's previous session (backend {}), which the server still kept", name,
                   previous.pid);
    else
      spdlog::warn("{}: this host's previous session (backend {}) did not end within {}", name, previous.pid,
                   format_seconds(waiting));
  }
  PQclear(r);
}

// Opens a connection to uri and sets it up; null, with cause, when it
// failed, took longer than the connect timeout, or wake was readable. made
// names the new backend. With previous, ends that backend of this host's
// first, should the server still keep it.
PGconn* open_connection(const std::string& uri, const std::string& name, const link_settings& link,
                        const std::vector<std::string>& kept, const backend_identity& previous, int wake,
                        std::string& cause, backend_identity& made) {
  // The URI comes first, so what follows it wins: the host's encoding, its
  // watch on the link. Its connect timeout is kept by the poll below.
  keepalive_figures keepalives = keepalives_for(link.dead_link);
  std::string user_timeout = std::to_string(link.dead_link.count());
  const char* keywords[] = {"dbname",        "fallback_application_name", "client_encoding",  "keepalives",
                            "keepalives_idle", "keepalives_interval",     "keepalives_count", "tcp_user_timeout",
                            nullptr};
  const char* values[] = {uri.c_str(),  "korvane-host",   "UTF8", "1", keepalives.idle.c_str(), keepalives.interval.c_str(), "3",
                          user_timeout.c_str(), nullptr};
  PGconn* conn = PQconnectStartParams(keywords, values, 1);
  if (!conn) {
    cause = "out of memory";
    return nullptr;
  }
  auto give_up = [&](std::string why) {
    cause = std::move(why);
    PQfinish(conn);
    return nullptr;
  };
  if (PQstatus(conn) == CONNECTION_BAD) return give_up(one_line(PQerrorMessage(conn)));
  // Until the session takes the connection over, what the server notes
  // (such as a backend that would not end in time) goes to the log too.
  PQsetNoticeProcessor(
      conn, [](void* arg, const char* message) {
        spdlog::debug("{}: {}", *static_cast<const std::string*>(arg), one_line(message));
      },
      const_cast<std::string*>(&name));
  const milliseconds timeout = connect_timeout_of(uri, link.connect_timeout);
  const auto deadline = clock::now() + timeout;
  for (PostgresPollingStatusType status = PGRES_POLLING_WRITING; status != PGRES_POLLING_OK;) {
    if (status == PGRES_POLLING_FAILED) return give_up(one_line(PQerrorMessage(conn)));
    waited w = wait_for_socket(PQsocket(conn), status == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline, wake);
    if (w == waited::timed_out) return give_up("no connection within " + format_seconds(timeout));
    if (w == waited::woken) return give_up("stopped");
    status = PQconnectPoll(conn);
  }
  if (PQsetnonblocking(conn, 1) != 0) return give_up(one_line(PQerrorMessage(conn)));
  if (!PQsendQuery(conn, setup_sql(link, kept).c_str())) return give_up(one_line(PQerrorMessage(conn)));
  bool timed_out = false;
  const milliseconds within = link.statement_timeout + link.dead_link;
  PGresult* r = exchange(conn, clock::now() + within, within, wake, cause, timed_out);
  if (!r) return give_up(cause);
  if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 1) {
    std::string why = one_line(PQresultErrorMessage(r));
    PQclear(r);
    return give_up(why);
  }
  made.pid = std::atoi(PQgetvalue(r, 0, 0));
  made.started = PQgetvalue(r, 0, 1);
  PQclear(r);
  end_previous_backend(conn, previous, link, wake, name);
  return conn;
}

}  // namespace

// ---- connecting again ---------------------------------------------------------

// A thread that connects until it has a connection or is stopped, waiting
// between attempts as the back-off says. Stopping it is at once: its waits
// also watch a pipe that the destructor writes to (a host name still being
// looked up is the one wait it cannot cut short).
class connector {
 public:
  connector(std::string uri, std::string name, link_settings link, std::vector<std::string> kept,
            backend_identity previous)
      : uri_(std::move(uri)), name_(std::move(name)), link_(link), kept_(std::move(kept)),
        previous_(std::move(previous)) {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    thread_ = std::thread([this] { run(); });
  }
  ~connector() {
    char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(wake_[1], &byte, 1);
    thread_.join();
    if (ready_) PQfinish(ready_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  connector(const connector&) = delete;
  connector& operator=(const connector&) = delete;

  // The new connection once made (the caller owns it), or null; waits at
  // most wait for it.
  PGconn* take(milliseconds wait, backend_identity& made, unsigned& failed_attempts, std::string& last_cause) {
    std::unique_lock lock(m_);
    if (wait.count() > 0) ready_made_.wait_for(lock, wait, [&] { return ready_ != nullptr; });
    failed_attempts = failed_;
    last_cause = last_cause_;
    if (!ready_) return nullptr;
    made = made_;
    return std::exchange(ready_, nullptr);
  }

 private:
  void run() {
    milliseconds delay{0};
    std::string logged;
    clock::time_point logged_at{};
    for (;;) {
      std::string cause;
      backend_identity made;
      PGconn* conn = open_connection(uri_, name_, link_, kept_, previous_, wake_[0], cause, made);
      if (conn) {
        std::lock_guard lock(m_);
        ready_ = conn;
        made_ = made;
        ready_made_.notify_all();
        return;
      }
      if (cause == "stopped") return;
      delay = delay.count() == 0 ? first_delay : std::min(delay * 2, longest_delay);
      {
        std::lock_guard lock(m_);
        ++failed_;
        last_cause_ = cause;
      }
      auto now = clock::now();
      if (cause != logged || now - logged_at >= repeat_log_every) {
        spdlog::warn("{}: cannot connect ({}); the next attempt is in {}", name_, cause, format_seconds(delay));
        logged = cause;
        logged_at = now;
      }
      pollfd p{wake_[0], POLLIN, 0};
      int n;
      while ((n = ::poll(&p, 1, static_cast<int>(delay.count()))) < 0 && errno == EINTR) {
      }
      if (n > 0) return;
    }
  }

  const std::string uri_, name_;
  const link_settings link_;
  const std::vector<std::string> kept_;
  const backend_identity previous_;
  int wake_[2] = {-1, -1};
  std::mutex m_;
  std::condition_variable ready_made_;
  PGconn* ready_ = nullptr;  // made, not yet taken
  backend_identity made_;
  unsigned failed_ = 0;
  std::string last_cause_;
  std::thread thread_;
};

// ---- the session ------------------------------------------------------------

session::session(const std::string& uri, const link_settings& link)
    : uri_(uri), name_(display_name(uri)), link_(link) {
  if (name_.empty()) name_ = "postgresql";
  std::string cause;
  backend_identity made;
  PGconn* conn = open_connection(uri_, name_, link_, settings_, {}, -1, cause, made);
  if (!conn) throw error(name_ + ": cannot connect: " + cause, true);
  adopt(conn, made);
}

session::~session() {
  connector_.reset();
  if (conn_) PQfinish(conn_);
}

void session::adopt(PGconn* conn, backend_identity made) {
  PQsetNoticeProcessor(
      conn,
      [](void* arg, const char* message) {
        spdlog::debug("{}: {}", static_cast<session*>(arg)->name_, one_line(message));
      },
      this);
  if (conn_) PQfinish(conn_);
  conn_ = conn;
  if (connections_made_ > 0) previous_ = std::move(backend_);
  backend_ = std::move(made);
  ++connections_made_;
  prepared_.assign(statements_.size(), false);
}

void session::lose(const std::string& cause) {
  if (!conn_) return;
  spdlog::warn("{}: the connection is lost ({}); connecting again", name_, cause);
  PQfinish(conn_);
  conn_ = nullptr;
  lost_at_ = clock::now();
  // The backend just left behind is the one to end, should the server keep it.
  connector_ = std::make_unique<connector>(uri_, name_, link_, settings_, backend_);
}

void session::fail(const std::string& cause, bool lost) const {
  bump(metrics().storage_errors);
  throw error(name_ + ": " + cause, lost);
}

void session::ensure_connected(milliseconds wait) {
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
  if (!connector_) connector_ = std::make_unique<connector>(uri_, name_, link_, settings_, backend_);
  backend_identity made;
  unsigned failed_attempts = 0;
  std::string last_cause;
  PGconn* conn = connector_->take(wait, made, failed_attempts, last_cause);
  if (!conn) {
    auto without = std::chrono::duration_cast<milliseconds>(clock::now() - lost_at_);
    fail("no connection for " + format_seconds(without) + ", connecting again" +
             (last_cause.empty() ? std::string() : " (" + last_cause + ")"),
         true);
  }
  connector_.reset();
  adopt(conn, made);
  bump(metrics().storage_reconnects);
  auto without = std::chrono::duration_cast<milliseconds>(clock::now() - lost_at_);
  spdlog::info("{}: connected again after {} without a connection and {} failed attempt{}", name_,
               format_seconds(without), failed_attempts, failed_attempts == 1 ? "" : "s");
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

PGresult* session::answer() {
  std::string cause;
  bool timed_out = false;
  const milliseconds within = link_.statement_timeout + link_.dead_link;
  PGresult* r = exchange(conn_, clock::now() + within, within, -1, cause, timed_out);
  if (r) return r;
  // Whatever happened, this connection is in no state for another statement.
  lose(cause);
  fail(cause, true);
}

void session::failed(PGresult* r) {
  std::string cause = one_line(r ? PQresultErrorMessage(r) : PQerrorMessage(conn_));
  PQclear(r);
  bool lost = PQstatus(conn_) != CONNECTION_OK;
  if (lost) lose(cause);
  fail(cause, lost);
}

result session::send(statement_id id, const parameters& values, bool& lost) {
  const statement& s = statements_.at(id);
  lost = true;  // until the server has answered
  if (!prepared_[id]) {
    ++round_trips_;
    if (!PQsendPrepare(conn_, s.name.c_str(), s.sql.c_str(), 0, nullptr)) failed(nullptr);
    PGresult* r = answer();
    lost = false;
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
      lost = PQstatus(conn_) != CONNECTION_OK;
      failed(r);
    }
    PQclear(r);
    prepared_[id] = true;
    lost = true;
  }
  ++round_trips_;
  if (!PQsendQueryPrepared(conn_, s.name.c_str(), values.count(), values.values(), values.lengths(),
                           values.formats(), 1))
    failed(nullptr);
  PGresult* r = answer();
  lost = false;
  ExecStatusType status = PQresultStatus(r);
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    lost = PQstatus(conn_) != CONNECTION_OK;
    failed(r);
  }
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
  ensure_connected(retry_wait);
  return send(id, values, lost);
}

void session::execute(const char* sql) {
  ensure_connected();
  ++round_trips_;
  if (!PQsendQuery(conn_, sql)) failed(nullptr);
  PGresult* r = answer();
  ExecStatusType status = PQresultStatus(r);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
    PQclear(r);
    return;
  }
  failed(r);
}

std::string session::query_value(const char* sql) {
  ensure_connected();
  ++round_trips_;
  if (!PQsendQuery(conn_, sql)) failed(nullptr);
  PGresult* r = answer();
  if (PQresultStatus(r) != PGRES_TUPLES_OK) failed(r);
  std::string value = PQntuples(r) > 0 && !PQgetisnull(r, 0, 0) ? PQgetvalue(r, 0, 0) : "";
  PQclear(r);
  return value;
}

void session::keep_setting(const std::string& sql) {
  execute(sql.c_str());
  settings_.push_back(sql);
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
