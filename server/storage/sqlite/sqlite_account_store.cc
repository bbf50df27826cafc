// Accounts and counters on SQLite, on statements prepared when the store
// opens. Keys are held as one comma-separated text, user ids compare without
// case (COLLATE NOCASE), and a write is durable when it returns (WAL,
// synchronous=FULL), but for the last-use date at the end of a visit: that
// goes through a second connection with synchronous=NORMAL, so a visit does
// not wait for a sync of board.db (see set_last_use_date in
// account_store.h for why losing it to a crash of the machine is harmless).
// A store opened with a commit_sync (the serving board's) commits every
// write with synchronous=NORMAL and hands it to the commit_sync, which syncs
// it on a thread of its own.
//
// The accounts table has grown columns since the first board.db; a file
// that lacks one gets it when it opens, with the value every account had
// before it existed:
//   locked   INTEGER NOT NULL DEFAULT 0      1: locked by the sysop
//   charset  TEXT NOT NULL DEFAULT 'UTF-8'   "UTF-8" or "CP437"
//   paging   INTEGER NOT NULL DEFAULT 1      1: a More prompt after each page
//   visited  INTEGER NOT NULL DEFAULT 1      0 until the account's first visit ends
// Beside it, logon_networks: the networks each account logged on from
// (user_id, network, last_logon in seconds since 1970), and ssh_keys: each
// account's SSH public keys (user_id, fingerprint, type, blob, comment,
// added), both made when missing.
#include "server/storage/sqlite/sqlite_account_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <optional>

#include "server/storage/account_row.h"
#include "server/storage/commit_sync.h"
#include "server/storage/sqlite/sqlite_handles.h"

namespace korvane {
namespace {

using sqlite::connection;
using sqlite::statement;
using sqlite::statement_scope;

[[noreturn]] void raise_account_error(const std::string& message) { throw account_error(message); }

// The columns added after the first schema, each with the value an older
// account reads as.
struct added_column {
  const char* name;
  const char* definition;
};
constexpr added_column added_columns[] = {
    {"locked", "INTEGER NOT NULL DEFAULT 0"},
    {"charset", "TEXT NOT NULL DEFAULT 'UTF-8'"},
    {"paging", "INTEGER NOT NULL DEFAULT 1"},
    {"visited", "INTEGER NOT NULL DEFAULT 1"},
};

account read_account(const statement& s) {
  return account_from_row([&](int i) { return s.column_text(i); }, [&](int i) { return s.column_int(i); });
}

// A board.db written before accounts could be locked has no locked column;
// it is added, every account unlocked. A new board.db is made the same way
// (the table as it always was, then this), so every file takes one path.
// The write lock is taken before the look, so two processes opening an old
// file at once add the column once.
// Gives a board.db of an earlier schema the columns added since, under the
// write lock, so that two processes opening one file add each column once.
void add_missing_columns(connection& db) {
  db.exec("BEGIN IMMEDIATE");
  try {
    std::vector<std::string> present;
    {
      statement columns = db.prepare("SELECT name FROM pragma_table_info('accounts')");
      while (columns.step()) present.push_back(columns.column_text(0));
    }
    for (const added_column& c : added_columns) {
      if (std::find(present.begin(), present.end(), c.name) != present.end()) continue;
      db.exec((std::string("ALTER TABLE accounts ADD COLUMN ") + c.name + " " + c.definition).c_str());
    }
    db.exec("COMMIT");
  } catch (...) {
    sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

class sqlite_account_store final : public account_store {
 public:
  sqlite_account_store(const std::filesystem::path& file, std::chrono::milliseconds lock_wait,
                       std::shared_ptr<commit_sync> commits);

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
  // A write has committed: with a commit_sync, it is to be synced.
  void stored() {
    if (commits_) commits_->committed(path_);
  }

  std::filesystem::path path_;
  std::shared_ptr<commit_sync> commits_;
  // Declared before the statements, so they are finalized before they close.
  connection db_;
  // The same file with synchronous=NORMAL: a commit is written to the log
  // and not synced, so it survives the process being killed and is synced
  // with the next durable commit or checkpoint. Opened once the schema is
  // in place.
  std::optional<connection> unsynced_db_;
  statement find_;
  statement save_;
  statement update_;
  statement create_;
  statement set_last_use_date_;
  statement remove_;
  statement all_;
  statement next_counter_;
  statement counter_value_;
  statement counters_;
  statement set_counter_;
  statement logon_networks_;
  statement remember_network_;
  statement forget_old_networks_;
  statement remove_networks_;
  statement ssh_keys_;
  statement add_ssh_key_;
  statement remove_ssh_key_;
  statement remove_ssh_keys_;
};

sqlite_account_store::sqlite_account_store(const std::filesystem::path& file, std::chrono::milliseconds lock_wait,
                                           std::shared_ptr<commit_sync> commits)
    : path_(file), commits_(std::move(commits)),
      db_(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, raise_account_error, lock_wait) {
  db_.exec("PRAGMA journal_mode=WAL");
  // With a commit_sync, it syncs and folds the log in.
  db_.exec(commits_ ? "PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=0" : "PRAGMA synchronous=FULL");
  db_.exec(
      "CREATE TABLE IF NOT EXISTS accounts ("
      " user_id TEXT PRIMARY KEY COLLATE NOCASE, password_hash TEXT NOT NULL DEFAULT '',"
      " age INTEGER NOT NULL, sex TEXT NOT NULL, class TEXT NOT NULL DEFAULT '',"
      " keys TEXT NOT NULL DEFAULT '', ansi INTEGER NOT NULL, last_use_date INTEGER NOT NULL)");
  db_.exec("CREATE TABLE IF NOT EXISTS counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL)");
  db_.exec(
      "CREATE TABLE IF NOT EXISTS logon_networks (user_id TEXT NOT NULL COLLATE NOCASE, network TEXT NOT NULL,"
      " last_logon INTEGER NOT NULL, PRIMARY KEY (user_id, network))");
  db_.exec(
      "CREATE TABLE IF NOT EXISTS ssh_keys (user_id TEXT NOT NULL COLLATE NOCASE, fingerprint TEXT NOT NULL,"
      " type TEXT NOT NULL, blob TEXT NOT NULL, comment TEXT NOT NULL, added INTEGER NOT NULL,"
      " PRIMARY KEY (user_id, fingerprint))");
  add_missing_columns(db_);
  find_ = db_.prepare(std::string(account_select_columns) + "WHERE user_id = ?1");
  save_ = db_.prepare(
      "INSERT INTO accounts (user_id, password_hash, age, sex, class, keys, ansi, last_use_date, locked, charset,"
      " paging, visited) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) ON CONFLICT(user_id) DO UPDATE SET"
      " password_hash=excluded.password_hash, age=excluded.age, sex=excluded.sex,"
      " class=excluded.class, keys=excluded.keys, ansi=excluded.ansi,"
      " last_use_date=excluded.last_use_date, locked=excluded.locked, charset=excluded.charset,"
      " paging=excluded.paging, visited=excluded.visited");
  // A column given NULL keeps what it holds.
  update_ = db_.prepare(
      "UPDATE accounts SET password_hash = COALESCE(?2, password_hash), age = COALESCE(?3, age),"
      " sex = COALESCE(?4, sex), class = COALESCE(?5, class), keys = COALESCE(?6, keys),"
      " ansi = COALESCE(?7, ansi), charset = COALESCE(?8, charset), paging = COALESCE(?9, paging),"
      " locked = COALESCE(?10, locked) WHERE user_id = ?1");
  create_ = db_.prepare(
      "INSERT INTO accounts (user_id, password_hash, age, sex, class, keys, ansi, last_use_date, locked, charset,"
      " paging, visited) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) ON CONFLICT(user_id) DO NOTHING");
  unsynced_db_.emplace(file, SQLITE_OPEN_READWRITE, raise_account_error, lock_wait);
  unsynced_db_->exec(commits_ ? "PRAGMA synchronous=NORMAL; PRAGMA wal_autocheckpoint=0" : "PRAGMA synchronous=NORMAL");
  set_last_use_date_ =
      unsynced_db_->prepare("UPDATE accounts SET last_use_date = ?2, visited = 1 WHERE user_id = ?1");
  remove_ = db_.prepare("DELETE FROM accounts WHERE user_id = ?1");
  all_ = db_.prepare(std::string(account_select_columns) + "ORDER BY user_id");
  next_counter_ = db_.prepare(
      "INSERT INTO counters (name, value) VALUES (?1, 1) ON CONFLICT(name) DO UPDATE SET"
      " value = value + 1 RETURNING value");
  counters_ = db_.prepare("SELECT name, value FROM counters ORDER BY name");
  counter_value_ = db_.prepare("SELECT value FROM counters WHERE name = ?1");
  set_counter_ = db_.prepare(
      "INSERT INTO counters (name, value) VALUES (?1, ?2) ON CONFLICT(name) DO UPDATE SET value = excluded.value");
  logon_networks_ =
      db_.prepare("SELECT network FROM logon_networks WHERE user_id = ?1 ORDER BY last_logon DESC, network");
  remember_network_ = db_.prepare(
      "INSERT INTO logon_networks (user_id, network, last_logon) VALUES (?1, ?2, ?3)"
      " ON CONFLICT(user_id, network) DO UPDATE SET last_logon = excluded.last_logon");
  forget_old_networks_ = db_.prepare(
      "DELETE FROM logon_networks WHERE user_id = ?1 AND network NOT IN (SELECT network FROM logon_networks"
      " WHERE user_id = ?1 ORDER BY last_logon DESC, network LIMIT ?2)");
  remove_networks_ = db_.prepare("DELETE FROM logon_networks WHERE user_id = ?1");
  ssh_keys_ = db_.prepare(
      "SELECT type, blob, comment, fingerprint, added FROM ssh_keys WHERE user_id = ?1 ORDER BY added, rowid");
  // Under the account's own spelling of its id, and only for an account
  // that is there.
  add_ssh_key_ = db_.prepare(
      "INSERT INTO ssh_keys (user_id, fingerprint, type, blob, comment, added)"
      " SELECT user_id, ?2, ?3, ?4, ?5, ?6 FROM accounts WHERE user_id = ?1"
      " ON CONFLICT(user_id, fingerprint) DO NOTHING");
  remove_ssh_key_ = db_.prepare("DELETE FROM ssh_keys WHERE user_id = ?1 AND fingerprint = ?2");
  remove_ssh_keys_ = db_.prepare("DELETE FROM ssh_keys WHERE user_id = ?1");
}

std::optional<account> sqlite_account_store::find(std::string_view user_id) {
  statement_scope scope(find_);
  find_.bind_text(1, user_id);
  if (!find_.step()) return std::nullopt;
  return read_account(find_);
}

// Binds the columns of a to ?1 .. ?9 of an insert.
void bind_account(statement& s, const account& a) {
  s.bind_text(1, a.user_id);
  s.bind_text(2, a.password_hash);
  s.bind_int(3, a.age);
  s.bind_text(4, std::string_view(&a.sex, 1));
  s.bind_text(5, a.account_class);
  s.bind_text(6, join_keys(a.keys));
  s.bind_int(7, a.ansi ? 1 : 0);
  s.bind_int(8, a.last_use_date);
  s.bind_int(9, a.locked ? 1 : 0);
  s.bind_text(10, charset_name(a.caller_charset));
  s.bind_int(11, a.paging ? 1 : 0);
  s.bind_int(12, a.visited ? 1 : 0);
}

void sqlite_account_store::save(const account& a) {
  statement_scope scope(save_);
  bind_account(save_, a);
  save_.step();
  stored();
}

bool sqlite_account_store::update(std::string_view user_id, const account_update& u) {
  statement_scope scope(update_);
  update_.bind_text(1, user_id);
  auto text = [&](int index, const std::optional<std::string>& value) {
    if (value) update_.bind_text(index, *value);
    else update_.bind_null(index);
  };
  auto number = [&](int index, std::optional<int64_t> value) {
    if (value) update_.bind_int(index, *value);
    else update_.bind_null(index);
  };
  auto flag = [](std::optional<bool> value) { return value ? std::optional<int64_t>(*value ? 1 : 0) : std::nullopt; };
  text(2, u.password_hash);
  number(3, u.age);
  text(4, u.sex ? std::optional<std::string>(std::string(1, *u.sex)) : std::nullopt);
  text(5, u.account_class);
  text(6, u.keys ? std::optional<std::string>(join_keys(*u.keys)) : std::nullopt);
  number(7, flag(u.ansi));
  text(8, u.caller_charset ? std::optional<std::string>(charset_name(*u.caller_charset)) : std::nullopt);
  number(9, flag(u.paging));
  number(10, flag(u.locked));
  update_.step();
  stored();
  return db_.changes() == 1;
}

bool sqlite_account_store::create(const account& a) {
  statement_scope scope(create_);
  bind_account(create_, a);
  create_.step();
  stored();
  return db_.changes() == 1;
}

bool sqlite_account_store::remove(std::string_view user_id) {
  // The keys first: a remove cut short leaves an account without its keys,
  // never keys that a new account of the same id would log on with.
  {
    statement_scope scope(remove_ssh_keys_);
    remove_ssh_keys_.bind_text(1, user_id);
    remove_ssh_keys_.step();
  }
  bool removed = false;
  {
    statement_scope scope(remove_);
    remove_.bind_text(1, user_id);
    remove_.step();
    removed = sqlite3_changes(db_.get()) > 0;
  }
  stored();
  statement_scope scope(remove_networks_);
  remove_networks_.bind_text(1, user_id);
  remove_networks_.step();
  stored();
  return removed;
}

std::vector<std::string> sqlite_account_store::logon_networks(std::string_view user_id) {
  statement_scope scope(logon_networks_);
  logon_networks_.bind_text(1, user_id);
  std::vector<std::string> out;
  while (logon_networks_.step()) out.push_back(logon_networks_.column_text(0));
  return out;
}

void sqlite_account_store::remember_logon_network(std::string_view user_id, std::string_view network,
                                                  int64_t when) {
  {
    statement_scope scope(remember_network_);
    remember_network_.bind_text(1, user_id);
    remember_network_.bind_text(2, network);
    remember_network_.bind_int(3, when);
    remember_network_.step();
  }
  stored();
  statement_scope scope(forget_old_networks_);
  forget_old_networks_.bind_text(1, user_id);
  forget_old_networks_.bind_int(2, static_cast<int64_t>(logon_networks_kept));
  forget_old_networks_.step();
  stored();
}

std::vector<ssh_public_key> sqlite_account_store::ssh_keys(std::string_view user_id) {
  statement_scope scope(ssh_keys_);
  ssh_keys_.bind_text(1, user_id);
  std::vector<ssh_public_key> out;
  while (ssh_keys_.step())
    out.push_back(ssh_public_key{ssh_keys_.column_text(0), ssh_keys_.column_text(1), ssh_keys_.column_text(2),
                                 ssh_keys_.column_text(3), ssh_keys_.column_int(4)});
  return out;
}

bool sqlite_account_store::add_ssh_key(std::string_view user_id, const ssh_public_key& key) {
  statement_scope scope(add_ssh_key_);
  add_ssh_key_.bind_text(1, user_id);
  add_ssh_key_.bind_text(2, key.fingerprint);
  add_ssh_key_.bind_text(3, key.type);
  add_ssh_key_.bind_text(4, key.blob);
  add_ssh_key_.bind_text(5, key.comment);
  add_ssh_key_.bind_int(6, key.added);
  add_ssh_key_.step();
  stored();
  return db_.changes() == 1;
}

bool sqlite_account_store::remove_ssh_key(std::string_view user_id, std::string_view fingerprint) {
  statement_scope scope(remove_ssh_key_);
  remove_ssh_key_.bind_text(1, user_id);
  remove_ssh_key_.bind_text(2, fingerprint);
  remove_ssh_key_.step();
  stored();
  return db_.changes() == 1;
}

uint32_t sqlite_account_store::counter_value(std::string_view name) {
  statement_scope scope(counter_value_);
  counter_value_.bind_text(1, name);
  return counter_value_.step() ? static_cast<uint32_t>(counter_value_.column_int(0)) : 0;
}

void sqlite_account_store::set_last_use_date(std::string_view user_id, uint16_t date) {
  statement_scope scope(set_last_use_date_);
  set_last_use_date_.bind_text(1, user_id);
  set_last_use_date_.bind_int(2, date);
  set_last_use_date_.step();
  stored();
}

std::vector<account> sqlite_account_store::all() {
  statement_scope scope(all_);
  std::vector<account> out;
  while (all_.step()) out.push_back(read_account(all_));
  return out;
}

uint32_t sqlite_account_store::next_counter(std::string_view name) {
  statement_scope scope(next_counter_);
  next_counter_.bind_text(1, name);
  if (!next_counter_.step()) db_.fail("counter " + std::string(name) + " not updated");
  auto value = static_cast<uint32_t>(next_counter_.column_int(0));
  // The write is made when the statement runs to its end.
  while (next_counter_.step()) {
  }
  stored();
  return value;
}

std::vector<std::pair<std::string, uint32_t>> sqlite_account_store::counters() {
  statement_scope scope(counters_);
  std::vector<std::pair<std::string, uint32_t>> out;
  while (counters_.step()) out.emplace_back(counters_.column_text(0), static_cast<uint32_t>(counters_.column_int(1)));
  return out;
}

void sqlite_account_store::set_counter(std::string_view name, uint32_t value) {
  statement_scope scope(set_counter_);
  set_counter_.bind_text(1, name);
  set_counter_.bind_int(2, value);
  set_counter_.step();
  stored();
}

}  // namespace

std::unique_ptr<account_store> open_sqlite_account_store(const std::filesystem::path& file,
                                                         std::chrono::milliseconds lock_wait,
                                                         std::shared_ptr<commit_sync> commits) {
  return std::make_unique<sqlite_account_store>(file, lock_wait, std::move(commits));
}

}  // namespace korvane
