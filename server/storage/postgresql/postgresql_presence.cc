// Presence on PostgreSQL. Each account on the board holds an advisory lock
// on the connection of the host it is on; the lock's key is the board's
// schema (its oid, high 32 bits) and the account's id (low 32 bits), so two
// boards in one database never meet, and the key with id 0 is the board's
// own (the midnight run). A session lock lives exactly as long as the
// connection: when a host dies, or loses its connection, the server frees
// its accounts (one that vanished without a word within the dead-link
// figure, as the server gives up its link). The presence table says where each visit is, for the other
// hosts' who-is-online; a row counts only while its backend holds the
// account's lock, so the rows a dead host left behind show nobody, and the
// next claim of the account replaces them. A host that connects again takes
// its accounts again at once; one that another host took meanwhile is lost
// (lost_visits), and the board ends that visit here. The session has ended
// the host's previous backend by then; should it still hold an account (the
// server would not end it), that is this host's own hold, not another
// host's: the visit goes on, and the account is taken again once that
// backend is gone. The table is unlogged: it lives
// no longer than the locks it describes (a crash of the server empties it,
// as it frees every lock), and a claim or release waits for no disk.
//
// The midnight routines: the date of the last run is in routine_runs; a
// host claims a day by raising that date, under the board's advisory lock,
// in one transaction. The first host to ask for a later day wins; every
// other host, and any later ask for that day, finds it taken.
#include "server/storage/postgresql/postgresql_presence.h"

#include <spdlog/spdlog.h>

#include <map>
#include <utility>

#include "server/text/text.h"

namespace korvane {
namespace {

using pg::access;

using pg::lock_schema_sql;

constexpr const char* schema_sql =
    "CREATE UNLOGGED TABLE IF NOT EXISTS presence (user_key text COLLATE \"C\" PRIMARY KEY, user_id text NOT NULL,"
    " node text NOT NULL, door text NOT NULL, backend_pid integer NOT NULL, account_lock bigint NOT NULL,"
    " place text NOT NULL,"
    " since integer NOT NULL);"
    "CREATE TABLE IF NOT EXISTS routine_runs (routine text PRIMARY KEY, day integer NOT NULL)";

// A visit that counts on another host: its row is another backend's, and
// that backend holds the account's lock.
constexpr const char* live_elsewhere =
    "p.backend_pid <> pg_backend_pid()"
    " AND EXISTS (SELECT 1 FROM pg_locks l WHERE l.locktype = 'advisory' AND l.granted"
    " AND l.pid = p.backend_pid AND l.objsubid = 1"
    " AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database())"
    " AND ((l.classid::bigint << 32) | l.objid::bigint) = p.account_lock)";

// The board's key space: its schema's oid in the high half.
constexpr const char* board_key = "((SELECT oid FROM pg_namespace WHERE nspname = current_schema())::bigint << 32)";

class postgresql_presence final : public board_presence {
 public:
  postgresql_presence(std::shared_ptr<pg::session> session, const std::string& node);
  ~postgresql_presence() override { session_->forget_reconnect(callback_); }

  bool shared() const override { return true; }
  bool claim(const std::string& user_id, const std::string& door, const std::string& where,
             uint16_t since) override;
  void moved(const std::string& user_id, const std::string& where) override;
  void release(const std::string& user_id) override;
  std::vector<visit> elsewhere() override;
  size_t elsewhere_count() override;
  std::vector<visit> elsewhere_page(std::string_view after_key, std::string_view search, size_t limit) override;
  std::vector<std::string> lost_visits() override;
  bool claim_midnight(uint16_t day) override;

 private:
  struct held {
    std::string user_id;
    std::string door;
    std::string where;
    uint16_t since = 0;
    int64_t lock = 0;  // 0: no account row, nothing locked
    uint64_t connection = 0;  // the session's connection that took it; 0: waiting for the previous one to end
  };
  // Takes the lock and the presence row of user_key; the lock's key, or
  // none when another host holds it. Throws pg::error.
  std::optional<int64_t> take(const std::string& user_key, const held& h);
  void take_again();
  // Takes the account of key again on the current connection. False when
  // another host holds it; when this host's previous backend still does,
  // leaves it waiting (connection 0). Throws pg::error.
  bool take_again(const std::string& key, held& h);

  std::shared_ptr<pg::session> session_;
  std::string node_;
  size_t callback_ = 0;
  std::map<std::string, held> held_;  // by user_key
  std::vector<std::string> lost_;      // user ids another host took meanwhile
  bool taking_again_ = false;
  bool connected_again_meanwhile_ = false;
  pg::session::statement_id claim_, has_account_, holder_, moved_, release_, elsewhere_, elsewhere_count_,
      elsewhere_page_, elsewhere_search_, midnight_lock_, midnight_;
};

postgresql_presence::postgresql_presence(std::shared_ptr<pg::session> session, const std::string& node)
    : session_(std::move(session)), node_(node) {
  pg::session& s = *session_;
  {
    pg::transaction t(s);
    s.execute(lock_schema_sql);
    s.execute(schema_sql);
    t.commit();
  }
  claim_ = s.define(std::string("WITH account AS (SELECT ") + board_key +
                    " | id AS lock FROM accounts WHERE user_key = $1::text),"
                    " taken AS (SELECT lock FROM account WHERE pg_try_advisory_lock(lock))"
                    " INSERT INTO presence (user_key, user_id, node, door, backend_pid, account_lock, place, since)"
                    " SELECT $1::text, $2::text, $3::text, $4::text, pg_backend_pid(), lock, $5::text, $6::bigint"
                    " FROM taken ON CONFLICT (user_key) DO UPDATE SET user_id = excluded.user_id,"
                    " node = excluded.node, door = excluded.door,"
                    " backend_pid = excluded.backend_pid, account_lock = excluded.account_lock,"
                    " place = excluded.place, since = excluded.since RETURNING account_lock");
  has_account_ = s.define("SELECT 1 FROM accounts WHERE user_key = $1::text");
  holder_ = s.define(
      "SELECT l.pid FROM pg_locks l WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 1"
      " AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database())"
      " AND ((l.classid::bigint << 32) | l.objid::bigint) = $1::bigint");
  moved_ = s.define(
      "UPDATE presence SET place = $2::text WHERE user_key = $1::text AND backend_pid = pg_backend_pid()");
  release_ = s.define(
      "WITH gone AS (DELETE FROM presence WHERE user_key = $1::text AND backend_pid = pg_backend_pid())"
      " SELECT pg_advisory_unlock($2::bigint)");
  elsewhere_ = s.define(std::string("SELECT p.user_id, p.node, p.door, p.place, p.since FROM presence p WHERE ") +
                        live_elsewhere + " ORDER BY p.user_key");
  elsewhere_count_ = s.define(std::string("SELECT count(*) FROM presence p WHERE ") + live_elsewhere);
  elsewhere_page_ = s.define(std::string("SELECT p.user_id, p.node, p.door, p.place, p.since FROM presence p"
                                         " WHERE p.user_key > $1::text AND ") +
                             live_elsewhere + " ORDER BY p.user_key LIMIT $2::bigint");
  // The names that begin with $2: from $2 up to $2 followed by the last
  // character there is, a range the primary key's index walks in order (a
  // name with that very character next is not found).
  elsewhere_search_ = s.define(std::string("SELECT p.user_id, p.node, p.door, p.place, p.since FROM presence p"
                                           " WHERE p.user_key > $1::text AND p.user_key >= $2::text"
                                           " AND p.user_key < $3::text AND ") +
                               live_elsewhere + " ORDER BY p.user_key LIMIT $4::bigint");
  midnight_lock_ = s.define(std::string("SELECT pg_advisory_xact_lock(") + board_key + ")");
  midnight_ = s.define(
      "INSERT INTO routine_runs (routine, day) VALUES ('midnight', $1::bigint) ON CONFLICT (routine)"
      " DO UPDATE SET day = excluded.day WHERE routine_runs.day < excluded.day RETURNING day");
  // The server freed every lock with the old connection.
  callback_ = s.on_reconnect([this](pg::session&) { take_again(); });
}

std::optional<int64_t> postgresql_presence::take(const std::string& user_key, const held& h) {
  pg::result r = session_->run(
      claim_,
      pg::parameters().bytes(user_key).bytes(h.user_id).bytes(node_).bytes(h.door).bytes(h.where).integer(h.since),
      access::write);
  if (r.rows() == 1) return r.integer(0, 0);
  // No row: another host holds the account, or there is no account to hold.
  if (session_->run(has_account_, pg::parameters().bytes(user_key), access::read).rows() == 0) return 0;
  return std::nullopt;
}

bool postgresql_presence::claim(const std::string& user_id, const std::string& door, const std::string& where,
                                uint16_t since) {
  std::string key = ascii_lower(user_id);
  if (held_.count(key)) return false;
  held h{user_id, door, where, since, 0};
  std::optional<int64_t> lock = take(key, h);
  if (!lock) return false;
  h.lock = *lock;
  h.connection = session_->connection_number();
  held_.emplace(key, h);
  // A visit lost earlier is not this one.
  std::erase_if(lost_, [&](const std::string& id) { return ascii_lower(id) == key; });
  return true;
}

void postgresql_presence::moved(const std::string& user_id, const std::string& where) {
  auto it = held_.find(ascii_lower(user_id));
  if (it == held_.end()) return;
  it->second.where = where;
  try {
    session_->run(moved_, pg::parameters().bytes(it->first).bytes(where), access::write);
  } catch (const pg::error& e) {
    spdlog::warn("where {} is was not stored: {}", user_id, e.what());
  }
}

void postgresql_presence::release(const std::string& user_id) {
  auto it = held_.find(ascii_lower(user_id));
  if (it == held_.end()) return;
  held h = it->second;
  std::string key = it->first;
  held_.erase(it);
  try {
    session_->run(release_, pg::parameters().bytes(key).integer(h.lock), access::write);
  } catch (const pg::error& e) {
    // A lost connection took the lock with it.
    spdlog::warn("the end of {}'s visit was not stored: {}", user_id, e.what());
  }
}

namespace {

std::vector<visit> visits_of(const pg::result& r) {
  std::vector<visit> out;
  for (int row = 0; row < r.rows(); ++row)
    out.push_back({std::string(r.bytes(row, 0)), std::string(r.bytes(row, 1)), std::string(r.bytes(row, 2)),
                   std::string(r.bytes(row, 3)), static_cast<uint16_t>(r.integer(row, 4))});
  return out;
}

}  // namespace

std::vector<visit> postgresql_presence::elsewhere() {
  return visits_of(session_->run(elsewhere_, pg::parameters(), access::read));
}

size_t postgresql_presence::elsewhere_count() {
  return static_cast<size_t>(session_->run(elsewhere_count_, pg::parameters(), access::read).integer(0, 0));
}

std::vector<visit> postgresql_presence::elsewhere_page(std::string_view after_key, std::string_view search,
                                                       size_t limit) {
  auto rows = static_cast<int64_t>(limit);
  if (search.empty())
    return visits_of(session_->run(elsewhere_page_, pg::parameters().bytes(after_key).integer(rows), access::read));
  std::string search_end = std::string(search) + "\xF4\x8F\xBF\xBF";  // U+10FFFF
  return visits_of(session_->run(
      elsewhere_search_, pg::parameters().bytes(after_key).bytes(search).bytes(search_end).integer(rows),
      access::read));
}

std::vector<std::string> postgresql_presence::lost_visits() {
  // The accounts still held by this host's previous backend: taken once it is gone.
  std::vector<std::string> keys;
  for (const auto& [key, h] : held_)
    if (h.connection == 0) keys.push_back(key);
  for (const std::string& key : keys) {
    auto it = held_.find(key);
    try {
      if (!take_again(key, it->second)) held_.erase(it);
    } catch (const pg::error&) {
      break;  // no connection: the next one takes them all
    }
  }
  return std::exchange(lost_, {});
}

bool postgresql_presence::take_again(const std::string& key, held& h) {
  if (std::optional<int64_t> lock = take(key, h)) {
    if (h.connection == 0) spdlog::info("{}: the account is held again", h.user_id);
    h.lock = *lock;
    h.connection = session_->connection_number();
    return true;
  }
  pg::result holder = session_->run(holder_, pg::parameters().integer(h.lock), access::read);
  if (holder.rows() == 1 && session_->was_ours(static_cast<int>(holder.integer(0, 0)))) {
    if (h.connection != 0)
      spdlog::warn("{}: the account is still held by this host's previous session (backend {}); the visit goes on,"
                   " and the account is taken again once that session ends",
                   h.user_id, holder.integer(0, 0));
    h.connection = 0;
    return true;
  }
  spdlog::warn("{} logged on at another host while this one had no connection; the visit here ends", h.user_id);
  lost_.push_back(h.user_id);
  return false;
}

bool postgresql_presence::claim_midnight(uint16_t day) {
  pg::session& s = *session_;
  pg::transaction t(s);
  s.run(midnight_lock_, pg::parameters(), access::write);
  bool ours = s.run(midnight_, pg::parameters().integer(day), access::write).rows() == 1;
  t.commit();
  return ours;
}

void postgresql_presence::take_again() {
  // Connecting again while this runs (the new connection was lost too)
  // brings the session back here: the round under way goes on, on the
  // newest connection, and is followed by another for what it took on an
  // older one. A lock is never taken twice on one connection: the server
  // counts those, and one release would leave it held.
  if (taking_again_) {
    connected_again_meanwhile_ = true;
    return;
  }
  taking_again_ = true;
  do {
    connected_again_meanwhile_ = false;
    std::vector<std::string> keys;
    for (const auto& [key, h] : held_) keys.push_back(key);
    for (const std::string& key : keys) {
      auto it = held_.find(key);
      if (it == held_.end() || it->second.connection == session_->connection_number()) continue;
      held& h = it->second;
      try {
        if (!take_again(key, h)) held_.erase(it);
      } catch (const pg::error& e) {
        spdlog::error("{}: the account's lock was not taken again: {}", h.user_id, e.what());
        if (e.connection_lost()) break;  // the next connection takes them all
      }
    }
  } while (connected_again_meanwhile_);
  taking_again_ = false;
}

}  // namespace

std::unique_ptr<board_presence> open_postgresql_presence(std::shared_ptr<pg::session> session,
                                                         const std::string& node) {
  return std::make_unique<postgresql_presence>(std::move(session), node);
}

}  // namespace korvane
