// Accounts and counters on PostgreSQL. An account's row is found by
// user_key, its user id with ASCII letters made small on the host, so that
// "ignoring case" means exactly what it means on SQLite whatever the
// database's locale; the id column numbers accounts for the locks that keep
// an account on one host at a time. Keys are one comma-separated text, as on
// SQLite (server/storage/account_row.h). Every write waits for the server's
// disk (synchronous_commit on) but the last-use date at the end of a visit.
// A counter's next value is one statement, so hosts sharing the board never
// hand out the same number.
#include "server/storage/postgresql/postgresql_account_store.h"

#include "server/storage/account_row.h"
#include "server/text/text.h"

namespace korvane {
namespace {

using pg::access;

using pg::lock_schema_sql;

// The whole text runs at every opening of the store, so each statement must be harmless on tables
// that already exist. CREATE TABLE stays as it was and later columns come through ALTER, on new
// databases too. Such a column needs its DEFAULT, since PostgreSQL refuses a NOT NULL column
// without one on a table that has rows. A new account column must also join save_, create_ and
// run_with_account. No foreign key ties logon_networks and ssh_keys to accounts, so remove_ has to
// clear them itself.
constexpr const char* accounts_schema_sql =
    "CREATE TABLE IF NOT EXISTS accounts (user_key text COLLATE \"C\" PRIMARY KEY, user_id text NOT NULL,"
    " id bigint GENERATED ALWAYS AS IDENTITY UNIQUE, password_hash text NOT NULL, age integer NOT NULL,"
    " sex text NOT NULL, class text NOT NULL, keys text NOT NULL, ansi integer NOT NULL,"
    " last_use_date integer NOT NULL);"
    // Added when accounts could be locked; earlier tables gain it, unlocked.
    "ALTER TABLE accounts ADD COLUMN IF NOT EXISTS locked integer NOT NULL DEFAULT 0;"
    // Added with the terminal settings; earlier accounts read as UTF-8, paged
    // and with a visit behind them.
    "ALTER TABLE accounts ADD COLUMN IF NOT EXISTS charset text NOT NULL DEFAULT 'UTF-8';"
    "ALTER TABLE accounts ADD COLUMN IF NOT EXISTS paging integer NOT NULL DEFAULT 1;"
    "ALTER TABLE accounts ADD COLUMN IF NOT EXISTS visited integer NOT NULL DEFAULT 1;"
    "CREATE TABLE IF NOT EXISTS counters (name text COLLATE \"C\" PRIMARY KEY, value bigint NOT NULL);"
    // The networks each account logged on from, by its user_key.
    "CREATE TABLE IF NOT EXISTS logon_networks (user_key text COLLATE \"C\" NOT NULL, network text NOT NULL,"
    " last_logon bigint NOT NULL, PRIMARY KEY (user_key, network));"
    // The SSH public keys each account logs on with, by its user_key.
    "CREATE TABLE IF NOT EXISTS ssh_keys (user_key text COLLATE \"C\" NOT NULL, fingerprint text NOT NULL,"
    " type text NOT NULL, blob text NOT NULL, comment text NOT NULL, added bigint NOT NULL,"
    " id bigint GENERATED ALWAYS AS IDENTITY, PRIMARY KEY (user_key, fingerprint))";

// The lock comes first in the same transaction as the tables, so hosts that open the board
// together take turns: IF NOT EXISTS alone can still collide when two sessions create one table.
// PostgreSQL's DDL is transactional, so when a statement throws, commit is not reached and no
// half-made schema stays.
void create_tables(pg::session& s, const char* sql) {
  pg::transaction t(s);
  s.execute(lock_schema_sql);
  s.execute(sql);
  t.commit();
}

// Lends account_from_row two readers of one row, text and integer, each taking a column index. The
// indexes count the columns of account_select_columns, with which both find_ and all_ begin.
account read_account(const pg::result& r, int row) {
  return account_from_row([&](int i) { return r.bytes(row, i); }, [&](int i) { return r.integer(row, i); });
}

// The constructor defines each statement once on the session, and the methods then run them by id.
// A method that takes a user id lowers it to the key before it binds it, so callers may pass any
// mix of ASCII case.
class postgresql_account_store final : public account_store {
 public:
  explicit postgresql_account_store(std::shared_ptr<pg::session> session);

  std::optional<account> find(std::string_view user_id) override;
  void save(const account& a) override;
  bool update(std::string_view user_id, const account_update& u) override;
  bool create(const account& a) override;
  void set_last_use_date(std::string_view user_id, uint16_t date) override;
  bool remove(std::string_view user_id) override;
  std::vector<account> all() override;
  uint32_t next_counter(std::string_view name) override;
  uint32_t counter_value(std::string_view name) override;
  std::vector<std::pair<std::string, uint32_t>> counters() override;
  void set_counter(std::string_view name, uint32_t value) override;
  std::vector<std::string> logon_networks(std::string_view user_id) override;
  void remember_logon_network(std::string_view user_id, std::string_view network, int64_t when) override;
  std::vector<ssh_public_key> ssh_keys(std::string_view user_id) override;
  bool add_ssh_key(std::string_view user_id, const ssh_public_key& key) override;
  bool remove_ssh_key(std::string_view user_id, std::string_view fingerprint) override;

 private:
  // Turns the session's pg::error into the account_error that callers of the store expect. Other
  // exceptions pass unchanged, among them an account_error thrown inside f. Returning f() directly
  // serves lambdas that give nothing as well.
  template <typename F>
  auto guarded(F&& f) -> decltype(f()) {
    try {
      return f();
    } catch (const pg::error& e) {
      throw account_error(std::string("accounts: ") + e.what());
    }
  }

  std::shared_ptr<pg::session> session_;
  // Set in the constructor by define on session_, and handed back to that same session at each
  // run.
  pg::session::statement_id find_, save_, update_, create_, set_last_use_date_, remove_, all_, next_counter_, counter_value_, counters_,
      set_counter_, logon_networks_, remember_network_, ssh_keys_, add_ssh_key_, remove_ssh_key_;
};

postgresql_account_store::postgresql_account_store(std::shared_ptr<pg::session> session)
    : session_(std::move(session)) {
  // Taken from the member because the parameter session has been moved from and is null by now.
  pg::session& s = *session_;
  // Before the definitions, as they name columns that an older database gains only through the
  // ALTERs.
  guarded([&] { create_tables(s, accounts_schema_sql); });
  find_ = s.define(std::string(account_select_columns) + "WHERE user_key = $1::text");
  // On a conflict user_id is left out of the SET list, so an account keeps the spelling it was
  // made with: saving "ANN" over "Ann" changes the other columns and still shows "Ann". The id
  // stays too, which the account locks rely on.
  save_ = s.define(
      "INSERT INTO accounts (user_key, user_id, password_hash, age, sex, class, keys, ansi, last_use_date, locked,"
      " charset, paging, visited)"
      " VALUES ($1::text, $2::text, $3::text, $4::bigint, $5::text, $6::text, $7::text, $8::bigint, $9::bigint,"
      " $10::bigint, $11::text, $12::bigint, $13::bigint)"
      " ON CONFLICT (user_key) DO UPDATE SET password_hash = excluded.password_hash, age = excluded.age,"
      " sex = excluded.sex, class = excluded.class, keys = excluded.keys, ansi = excluded.ansi,"
      " last_use_date = excluded.last_use_date, locked = excluded.locked, charset = excluded.charset,"
      " paging = excluded.paging, visited = excluded.visited");
  // A column given NULL keeps what it holds.
  update_ = s.define(
      "UPDATE accounts SET password_hash = COALESCE($2::text, password_hash), age = COALESCE($3::bigint, age),"
      " sex = COALESCE($4::text, sex), class = COALESCE($5::text, class), keys = COALESCE($6::text, keys),"
      " ansi = COALESCE($7::bigint, ansi), charset = COALESCE($8::text, charset),"
      " paging = COALESCE($9::bigint, paging), locked = COALESCE($10::bigint, locked)"
      " WHERE user_key = $1::text");
  // The columns and parameter order must stay those of save_, because run_with_account binds both.
  // Only the conflict differs: here the stored row wins and the statement changes no row.
  create_ = s.define(
      "INSERT INTO accounts (user_key, user_id, password_hash, age, sex, class, keys, ansi, last_use_date, locked,"
      " charset, paging, visited)"
      " VALUES ($1::text, $2::text, $3::text, $4::bigint, $5::text, $6::text, $7::text, $8::bigint, $9::bigint,"
      " $10::bigint, $11::text, $12::bigint, $13::bigint)"
      " ON CONFLICT (user_key) DO NOTHING");
  // The last-use date commits without waiting for the server's disk (see
  // account_store.h): synchronous_commit off for this statement's own
  // transaction alone, set in the statement, so it costs no round trip more.
  set_last_use_date_ = s.define(
      "UPDATE accounts SET last_use_date = $2::bigint, visited = 1"
      " FROM (SELECT set_config('synchronous_commit', 'off', true)) AS unsynced WHERE user_key = $1::text");
  // One statement, so the account, its networks and its keys go together or not at all. PostgreSQL
  // runs the deletes in WITH to their end though the main query never reads them. RETURNING speaks
  // for the accounts row alone.
  remove_ = s.define(
      "WITH networks AS (DELETE FROM logon_networks WHERE user_key = $1::text),"
      " keys AS (DELETE FROM ssh_keys WHERE user_key = $1::text)"
      " DELETE FROM accounts WHERE user_key = $1::text RETURNING user_key");
  // The id orders keys that share one added time, in the order they were inserted. ssh_keys()
  // reads these columns by position.
  ssh_keys_ = s.define(
      "SELECT type, blob, comment, fingerprint, added FROM ssh_keys WHERE user_key = $1::text ORDER BY added, id");
  // Only for an account that is there.
  add_ssh_key_ = s.define(
      "INSERT INTO ssh_keys (user_key, fingerprint, type, blob, comment, added)"
      " SELECT user_key, $2::text, $3::text, $4::text, $5::text, $6::bigint FROM accounts WHERE user_key = $1::text"
      " ON CONFLICT (user_key, fingerprint) DO NOTHING");
  remove_ssh_key_ =
      s.define("DELETE FROM ssh_keys WHERE user_key = $1::text AND fingerprint = $2::text RETURNING fingerprint");
  logon_networks_ = s.define(
      "SELECT network FROM logon_networks WHERE user_key = $1::text ORDER BY last_logon DESC, network");
  // One statement: the upsert, then all but the latest kept of the account
  // (the new row among them) are let go.
  remember_network_ = s.define(
      "WITH noted AS (INSERT INTO logon_networks (user_key, network, last_logon)"
      " VALUES ($1::text, $2::text, $3::bigint) ON CONFLICT (user_key, network) DO UPDATE SET"
      " last_logon = excluded.last_logon RETURNING network)"
      " DELETE FROM logon_networks WHERE user_key = $1::text AND network NOT IN (SELECT network FROM noted)"
      " AND network NOT IN (SELECT network FROM logon_networks WHERE user_key = $1::text"
      " ORDER BY last_logon DESC, network LIMIT $4::bigint - 1)");
  // The key has the "C" collation, so the order is by the bytes of the lowered id: "ann" comes
  // before "Bea", whose key is "bea", whatever the database's locale.
  all_ = s.define(std::string(account_select_columns) + "ORDER BY user_key");
  // A name not seen before is stored as 1 and gives 1, the next call gives 2. The sum must use
  // counters.value, the stored number: excluded.value is the 1 offered for insertion and would
  // give 2 each time. The conflicting row is locked until commit, so a second host waits and then
  // counts on from the first one's number.
  next_counter_ = s.define(
      "INSERT INTO counters (name, value) VALUES ($1::text, 1) ON CONFLICT (name) DO UPDATE SET"
      " value = counters.value + 1 RETURNING value");
  counters_ = s.define("SELECT name, value FROM counters ORDER BY name");
  counter_value_ = s.define("SELECT value FROM counters WHERE name = $1::text");
  // Replaces the number whatever it was, lower ones included. After setting 41, next_counter gives
  // 42.
  set_counter_ = s.define(
      "INSERT INTO counters (name, value) VALUES ($1::text, $2::bigint) ON CONFLICT (name) DO UPDATE SET"
      " value = excluded.value");
}

// An unknown id gives nullopt, not an error. The account found carries its user_id as stored, so
// looking up "ANN" can return "Ann".
std::optional<account> postgresql_account_store::find(std::string_view user_id) {
  return guarded([&]() -> std::optional<account> {
    std::string key = ascii_lower(user_id);
    pg::result r = session_->run(find_, pg::parameters().bytes(key), access::read);
    if (r.rows() == 0) return std::nullopt;
    return read_account(r, 0);
  });
}

// Runs an insert whose parameters are the columns of a; the result.
pg::result run_with_account(pg::session& s, pg::session::statement_id statement, const account& a) {
  // Both strings are named locals because the parameters keep only addresses, which must hold
  // until the run is over. The binds below follow $1 to $13 of save_ and create_, and flags go in
  // as 1 or 0 since their columns are integers.
  std::string key = ascii_lower(a.user_id), keys = join_keys(a.keys);
  return s.run(statement,
               pg::parameters()
                   .bytes(key)
                   .bytes(a.user_id)
                   .bytes(a.password_hash)
                   .integer(a.age)
                   .bytes(std::string_view(&a.sex, 1))
                   .bytes(a.account_class)
                   .bytes(keys)
                   .integer(a.ansi ? 1 : 0)
                   .integer(a.last_use_date)
                   .integer(a.locked ? 1 : 0)
                   .bytes(charset_name(a.caller_charset))
                   .integer(a.paging ? 1 : 0)
                   .integer(a.visited ? 1 : 0),
               access::write);
}

// Writes every column but the spelling of the user id, the last-use date and visited among them.
// An account read earlier therefore puts back its old values over anything changed since; update
// touches only the fields it is given.
void postgresql_account_store::save(const account& a) {
  guarded([&] { run_with_account(*session_, save_, a); });
}

// A field left unset is bound as NULL, which the statement's COALESCE turns into the stored value.
// The last-use date and visited cannot be changed here.
bool postgresql_account_store::update(std::string_view user_id, const account_update& u) {
  return guarded([&] {
    // The values outlive the run: parameters hold only their addresses.
    std::string key = ascii_lower(user_id), sex = u.sex ? std::string(1, *u.sex) : std::string();
    // Declared outside the if so that the joined text lives until the run. A list that is present
    // but empty still binds a text, not NULL, and so replaces the stored keys.
    std::optional<std::string> keys;
    if (u.keys) keys = join_keys(*u.keys);
    pg::parameters values;
    // Takes its argument by reference: a copy would be gone when the lambda returns, leaving the
    // bound address pointing at nothing.
    auto text = [&](const std::optional<std::string>& value) {
      if (value) values.bytes(*value);
      else values.null();
    };
    auto number = [&](std::optional<int64_t> value) {
      if (value) values.integer(*value);
      else values.null();
    };
    // Keeps "unset" apart from "false". An ansi of false becomes 0, and COALESCE(0, ansi) stores
    // 0; an unset one stays empty, is bound as NULL and leaves the column alone.
    auto flag = [](std::optional<bool> value) { return value ? std::optional<int64_t>(*value ? 1 : 0) : std::nullopt; };
    // From here the order must match $1 to $10 of update_. Two text fields swapped would be stored
    // in each other's columns without any error.
    values.bytes(key);
    text(u.password_hash);
    number(u.age);
    if (u.sex) values.bytes(sex);
    else values.null();
    text(u.account_class);
    text(keys);
    number(flag(u.ansi));
    if (u.caller_charset) values.bytes(charset_name(*u.caller_charset));
    else values.null();
    number(flag(u.paging));
    number(flag(u.locked));
    // PostgreSQL counts the rows matched, not those whose values differ, so an update with no
    // field set is still true for an account that exists. False means there is no such account.
    return session_->run(update_, values, access::write).changed() == 1;
  });
}

// False when the key is taken, in any ASCII case: with "Ann" stored, creating "ANN" changes
// nothing. The primary key decides, so of two hosts creating one id at once only one gets true.
bool postgresql_account_store::create(const account& a) {
  return guarded([&] { return run_with_account(*session_, create_, a).changed() == 1; });
}

// True only when the account itself was there. Networks and SSH keys left under the key are
// deleted either way.
bool postgresql_account_store::remove(std::string_view user_id) {
  return guarded([&] {
    std::string key = ascii_lower(user_id);
    pg::result r = session_->run(remove_, pg::parameters().bytes(key), access::write);
    return r.rows() > 0;
  });
}

// Only looks: a counter never used reads as 0 and gets no row, so 0 does not tell a missing
// counter from one set to 0.
uint32_t postgresql_account_store::counter_value(std::string_view name) {
  return guarded([&] {
    pg::result r = session_->run(counter_value_, pg::parameters().bytes(name), access::read);
    return r.rows() == 0 ? 0u : static_cast<uint32_t>(r.integer(0, 0));
  });
}

// Also marks the account as visited. An unknown id matches no row and passes silently.
void postgresql_account_store::set_last_use_date(std::string_view user_id, uint16_t date) {
  guarded([&] {
    std::string key = ascii_lower(user_id);
    session_->run(set_last_use_date_, pg::parameters().bytes(key).integer(date), access::write);
  });
}

std::vector<account> postgresql_account_store::all() {
  return guarded([&] {
    pg::result r = session_->run(all_, pg::parameters(), access::read);
    std::vector<account> out;
    for (int row = 0; row < r.rows(); ++row) out.push_back(read_account(r, row));
    return out;
  });
}

uint32_t postgresql_account_store::next_counter(std::string_view name) {
  return guarded([&] {
    pg::result r = session_->run(next_counter_, pg::parameters().bytes(name), access::write);
    // The upsert returns its one row on insert and on update alike, so another count means no
    // number can be handed out. The message carries its own "accounts: " because guarded adds that
    // only to a pg::error.
    if (r.rows() != 1) throw account_error("accounts: counter " + std::string(name) + " not updated");
    return static_cast<uint32_t>(r.integer(0, 0));
  });
}

std::vector<std::pair<std::string, uint32_t>> postgresql_account_store::counters() {
  return guarded([&] {
    pg::result r = session_->run(counters_, pg::parameters(), access::read);
    std::vector<std::pair<std::string, uint32_t>> out;
    for (int row = 0; row < r.rows(); ++row)
      out.emplace_back(std::string(r.bytes(row, 0)), static_cast<uint32_t>(r.integer(row, 1)));
    return out;
  });
}

void postgresql_account_store::set_counter(std::string_view name, uint32_t value) {
  guarded([&] { session_->run(set_counter_, pg::parameters().bytes(name).integer(value), access::write); });
}

// The latest network comes first; those with the same logon time follow by name.
std::vector<std::string> postgresql_account_store::logon_networks(std::string_view user_id) {
  return guarded([&] {
    std::string key = ascii_lower(user_id);
    pg::result r = session_->run(logon_networks_, pg::parameters().bytes(key), access::read);
    std::vector<std::string> out;
    for (int row = 0; row < r.rows(); ++row) out.emplace_back(r.bytes(row, 0));
    return out;
  });
}

// A further logon from a known network moves its time to when and adds no second row, as account
// and network together are the key.
void postgresql_account_store::remember_logon_network(std::string_view user_id, std::string_view network,
                                                      int64_t when) {
  guarded([&] {
    std::string key = ascii_lower(user_id);
    session_->run(remember_network_,
                  pg::parameters().bytes(key).bytes(network).integer(when).integer(
                      static_cast<int64_t>(logon_networks_kept)),
                  access::write);
  });
}

std::vector<ssh_public_key> postgresql_account_store::ssh_keys(std::string_view user_id) {
  return guarded([&] {
    std::string key = ascii_lower(user_id);
    pg::result r = session_->run(ssh_keys_, pg::parameters().bytes(key), access::read);
    std::vector<ssh_public_key> out;
    // The braces fill ssh_public_key by position, so the column order of ssh_keys_ and the order
    // of the struct's fields must change together.
    for (int row = 0; row < r.rows(); ++row)
      out.push_back(ssh_public_key{std::string(r.bytes(row, 0)), std::string(r.bytes(row, 1)),
                                   std::string(r.bytes(row, 2)), std::string(r.bytes(row, 3)), r.integer(row, 4)});
    return out;
  });
}

// False has two causes the caller cannot tell apart: no such account, from which the insert then
// selects no row, or a fingerprint the account already has. The same key may stand under several
// accounts, since only the pair of account and fingerprint is unique.
bool postgresql_account_store::add_ssh_key(std::string_view user_id, const ssh_public_key& ssh_key) {
  return guarded([&] {
    std::string key = ascii_lower(user_id);
    pg::parameters values;
    // Bound in a statement of its own, before the run, so only strings that outlive this line may
    // be passed, not temporaries.
    values.bytes(key).bytes(ssh_key.fingerprint).bytes(ssh_key.type).bytes(ssh_key.blob).bytes(ssh_key.comment).integer(
        ssh_key.added);
    return session_->run(add_ssh_key_, values, access::write).changed() == 1;
  });
}

// The fingerprint is compared exactly as given, while the user id ignores ASCII case. False when
// the account has no such key.
bool postgresql_account_store::remove_ssh_key(std::string_view user_id, std::string_view fingerprint) {
  return guarded([&] {
    std::string key = ascii_lower(user_id);
    pg::result r = session_->run(remove_ssh_key_, pg::parameters().bytes(key).bytes(fingerprint), access::write);
    return r.rows() > 0;
  });
}

}  // namespace

// The store shares ownership of the session, which thus lives at least as long as the store does.
std::unique_ptr<account_store> open_postgresql_account_store(std::shared_ptr<pg::session> session) {
  return std::make_unique<postgresql_account_store>(std::move(session));
}

bool has_postgresql_account_store(pg::session& session) {
  try {
    // to_regclass gives NULL for a missing table where naming it in a query would fail, so a new
    // database answers false instead of throwing. "t" is PostgreSQL's text for true. Nothing is
    // created by asking.
    return session.query_value("SELECT to_regclass('accounts') IS NOT NULL") == "t";
  } catch (const pg::error& e) {
    throw account_error(std::string("accounts: ") + e.what());
  }
}

}  // namespace korvane
