// The PostgreSQL engine against raw libpq and against the SQLite engine.
//
// Data files: 10,000 notice-shaped records in one file, read and written
// through the engine's keyed file (what the host operations a module calls
// run on), beside raw libpq running the very statements the engine runs on
// the same table (prepared once, binary parameters and results, one
// connection), and beside the SQLite engine on a file of the same rows. The
// walk is held to raw libpq reading ahead as the engine does.
//
// Visits: a board of 10,000 notices and 200 readers, each visit a logon and
// a logoff through the real board (module loaded, presence claimed, reader
// records, the walks, durable updates), on PostgreSQL and on SQLite, with k
// new notices shown at each logon. Beside them raw libpq runs the same
// statements a visit makes, in the same order (taken from the server's
// statement log of one visit of ours), with the same audience test and
// formatting of what is shown. The round trips of a logon and of a logoff
// are counted on the engine's connection.
//
// Each round runs the sides in a shuffled order, so each meets the same
// state of the disk; every figure is the median of the rounds with the
// lowest and highest, and a ratio the median of the rounds' own ratios. The
// SQLite board's visits run after the PostgreSQL board's (one board at a
// time in a process), so that ratio is of medians. The server is one of the bench's own
// (tests/support/pg_test_server, fsync on, reached through a Unix socket),
// unless KORVANE_BENCH_POSTGRESQL names a database to use (it is emptied).
//
// Usage: postgresql_bench [DIR] (work files under DIR, by default
// bench/postgresql_data in the build tree).
#include <libpq-fe.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "host/host.h"
#include "records/records.h"
#include "server/config/config.h"
#include "server/dates/dates.h"
#include "server/session/board.h"
#include "server/session/data_directory.h"
#include "server/storage/postgresql/postgresql_engine.h"
#include "server/storage/sqlite/sqlite_engine.h"
#include "tests/support/filler_messages.h"
#include "tests/support/notice_records.h"
#include "tests/support/postgresql_server.h"

namespace fs = std::filesystem;
using namespace korvane;
using bench_clock = std::chrono::steady_clock;

namespace {

// ---- timing -----------------------------------------------------------------

// Microseconds per item of one stretch of work a round.
struct stopwatch {
  bench::figure us_per_item;
  template <class Work>
  void time(long items, Work&& work) {
    auto start = bench_clock::now();
    work();
    us_per_item.add(std::chrono::duration<double>(bench_clock::now() - start).count() * 1e6 /
                    static_cast<double>(items));
  }
  double us() const { return us_per_item.median(); }
  std::string text(const char* format = "%.2f") const { return us_per_item.text(format); }
};

double ratio(double a, double b) { return b > 0 ? a / b : 0; }
// a / b round by round, as "median [lowest..highest]".
std::string ratio_text(const stopwatch& a, const stopwatch& b) {
  return bench::ratio_of(a.us_per_item, b.us_per_item).text();
}

// Runs the sides of a round in a shuffled order.
void run_sides(std::mt19937& random, const std::vector<std::function<void()>>& sides) {
  for (size_t side : bench::shuffled_sides(sides.size(), random)) sides[side]();
}

// ---- raw libpq --------------------------------------------------------------

[[noreturn]] void fail(const std::string& what, PGconn* conn) {
  throw std::runtime_error(what + ": " + PQerrorMessage(conn));
}

// One connection with prepared statements, binary parameters and results:
// what the engine's session does, written out plainly.
class raw_connection {
 public:
  explicit raw_connection(const std::string& uri) : conn_(PQconnectdb(uri.c_str())) {
    if (PQstatus(conn_) != CONNECTION_OK) fail("connect", conn_);
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    exec("SET synchronous_commit = on");
  }
  ~raw_connection() { PQfinish(conn_); }
  raw_connection(const raw_connection&) = delete;
  raw_connection& operator=(const raw_connection&) = delete;

  void exec(const char* sql) {
    PGresult* r = PQexec(conn_, sql);
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    if (!ok) fail(sql, conn_);
  }
  // Prepares sql as statement number n.
  void prepare(int n, const std::string& sql) {
    PGresult* r = PQprepare(conn_, ("raw" + std::to_string(n)).c_str(), sql.c_str(), 0, nullptr);
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (!ok) fail(sql, conn_);
  }
  // Runs statement n; values are bytes, or 8-byte big-endian integers.
  PGresult* run(int n, std::initializer_list<std::string_view> values) {
    const char* v[8];
    int lengths[8], formats[8];
    int count = 0;
    for (std::string_view value : values) {
      v[count] = value.data() ? value.data() : "";
      lengths[count] = static_cast<int>(value.size());
      formats[count] = 1;
      ++count;
    }
    PGresult* r =
        PQexecPrepared(conn_, ("raw" + std::to_string(n)).c_str(), count, v, lengths, formats, 1);
    ExecStatusType s = PQresultStatus(r);
    if (s != PGRES_TUPLES_OK && s != PGRES_COMMAND_OK) {
      std::string cause = PQresultErrorMessage(r);
      PQclear(r);
      throw std::runtime_error("statement " + std::to_string(n) + ": " + cause);
    }
    return r;
  }

 private:
  PGconn* conn_;
};

std::string big_endian(int64_t value) {
  std::string out(8, '\0');
  auto u = static_cast<uint64_t>(value);
  for (int i = 7; i >= 0; --i, u >>= 8) out[static_cast<size_t>(i)] = static_cast<char>(u & 0xff);
  return out;
}

int64_t integer_of(PGresult* r, int row, int column) {
  const auto* b = reinterpret_cast<const unsigned char*>(PQgetvalue(r, row, column));
  int64_t v = 0;
  for (int i = 0; i < PQgetlength(r, row, column); ++i) v = (v << 8) | b[i];
  return v;
}

// ---- the records ------------------------------------------------------------

using bench::key0_of;
using bench::key1_of;
using bench::make_record;
using bench::row_count;
using bench::record_length;
// The engine's batches: rows a walk reads at its start, and at each later read.
constexpr int first_batch = 16;
constexpr int later_batch = 64;
constexpr unsigned longest = 4000 + 252;


data_file_description notice_file_description() {
  data_file_description d;
  d.keys[0] = {0, 30};
  d.keys[1] = {30, 30};
  d.max_length = longest;
  return d;
}

// ---- data files -------------------------------------------------------------

struct file_results {
  stopwatch ours[4], raw[4], sqlite[4];  // fetch_equal, walk step, insert, update
  uint64_t walk_round_trips = 0;
  int walk_steps = 0;
};
const char* const operations[4] = {"fetch_equal", "walk step", "insert (durable)", "update (durable)"};

file_results bench_files(const fs::path& dir, const std::string& uri, bool quick, std::mt19937& random) {
  file_results res;
  fs::create_directories(dir);
  auto description = notice_file_description();
  std::vector<std::string> keys;
  for (int i = 0; i < row_count; ++i) keys.push_back(key0_of(make_record(i)));
  std::shuffle(keys.begin(), keys.end(), std::mt19937(42));
  auto produce = [](const auto& put) {
    for (int i = 0; i < row_count; ++i) put(make_record(i));
  };

  postgresql_engine pg(uri, dir);
  pg.load_data_file(dir / "bench.dat", description, produce);
  std::ofstream(dir / "bench.keys") << "key 0 0 30\nkey 1 30 30\n";
  auto ours = pg.open_keyed_file(dir / "bench.dat", dir / "bench.keys", longest);
  sqlite_engine lite(dir);
  lite.load_data_file(dir / "lite.dat", description, produce);
  auto sqlite = lite.open_keyed_file(dir / "lite.dat", dir / "bench.keys", longest);

  // Raw libpq: the engine's own statements, word for word.
  raw_connection raw(uri);
  const std::string t = "\"records_bench_dat\"";
  raw.prepare(0, "SELECT id, data FROM " + t + " WHERE key0 = $1::bytea ORDER BY id LIMIT 1");
  raw.prepare(1, "SELECT id, data, key0 FROM " + t + " WHERE key0 > $1::bytea ORDER BY key0, id LIMIT $2::bigint");
  raw.prepare(2, "INSERT INTO " + t + " (key0, key1, data) VALUES ($1::bytea, $2::bytea, $3::bytea)");
  raw.prepare(3, "UPDATE " + t + " SET key0 = $1::bytea, key1 = $2::bytea, data = $3::bytea WHERE id = $4::bigint");
  raw.prepare(4, "SELECT id, data, key0 FROM " + t + " WHERE key0 >= $1::bytea ORDER BY key0, id LIMIT $2::bigint");

  std::vector<char> buffer(longest);
  size_t size = 0;
  const int reads = quick ? 2000 : 10000, writes = quick ? 50 : 200, rounds = quick ? 5 : 9;
  size_t next_key = 0;
  // The raw walk: the same batched reads the engine makes (16 rows from the
  // start, then 64 after the key met last), stepped locally.
  struct raw_walk {
    PGresult* rows = nullptr;
    int next = 0;
    bool more = false;
    std::string last;
    ~raw_walk() { PQclear(rows); }
  } rw;
  // The next record of the raw walk, starting it when start is set.
  auto raw_step = [&](bool start) {
    if (start) {
      PQclear(rw.rows);
      rw.rows = raw.run(4, {std::string_view("", 0), big_endian(first_batch)});
      rw.next = 0;
      rw.more = PQntuples(rw.rows) == first_batch;
      rw.last.clear();
    }
    for (bool skip = !start;;) {
      while (rw.next < PQntuples(rw.rows)) {
        int row = rw.next++;
        std::string_view key(PQgetvalue(rw.rows, row, 2), static_cast<size_t>(PQgetlength(rw.rows, row, 2)));
        if (skip && key == rw.last) continue;
        rw.last.assign(key);
        std::memcpy(buffer.data(), PQgetvalue(rw.rows, row, 1), static_cast<size_t>(PQgetlength(rw.rows, row, 1)));
        return true;
      }
      if (!rw.more) return false;
      PQclear(rw.rows);
      rw.rows = raw.run(1, {rw.last, big_endian(later_batch)});
      rw.next = 0;
      rw.more = PQntuples(rw.rows) == later_batch;
      skip = false;
    }
  };

  int i_insert = row_count;
  std::string update_record = make_record(1234);
  int64_t raw_update_id = 0;
  {
    PGresult* r = raw.run(0, {key0_of(update_record)});
    raw_update_id = integer_of(r, 0, 0);
    PQclear(r);
  }
  ours->fetch(1, 0, fetch_operation::equal, key0_of(update_record), buffer.data(), buffer.size(), size);
  sqlite->fetch(1, 0, fetch_operation::equal, key0_of(update_record), buffer.data(), buffer.size(), size);

  for (int round = 0; round < rounds; ++round) {
    // fetch equal
    auto fetch_side = [&](keyed_file* f) {
      return [&, f] {
        (f == ours.get() ? res.ours : res.sqlite)[0].time(reads, [&] {
          for (int i = 0; i < reads; ++i)
            f->fetch(2, 0, fetch_operation::equal, keys[next_key++ % keys.size()], buffer.data(), buffer.size(), size);
        });
        f->release_cursors();
      };
    };
    run_sides(random, {fetch_side(ours.get()), fetch_side(sqlite.get()), [&] {
                         res.raw[0].time(reads, [&] {
                           for (int i = 0; i < reads; ++i) PQclear(raw.run(0, {keys[next_key++ % keys.size()]}));
                         });
                       }});
    // walk steps: from the start of the file, each step greater than the
    // key of the record met last, as it lies in the buffer
    auto walk_side = [&](keyed_file* f) {
      return [&, f] {
        uint64_t trips = pg.session().round_trips();
        (f == ours.get() ? res.ours : res.sqlite)[1].time(reads, [&] {
          bool walking = false;
          for (int i = 0; i < reads; ++i) {
            std::string_view position(buffer.data(), walking ? strnlen(buffer.data(), 30) : 0);
            walking = f->fetch(3, 0, walking ? fetch_operation::greater : fetch_operation::greater_or_equal,
                               position, buffer.data(), buffer.size(), size);
          }
        });
        if (f == ours.get()) {
          res.walk_round_trips += pg.session().round_trips() - trips;
          res.walk_steps += reads;
        }
        f->release_cursors();
      };
    };
    run_sides(random, {walk_side(ours.get()), walk_side(sqlite.get()), [&] {
                         res.raw[1].time(reads, [&] {
                           bool walking = false;
                           for (int i = 0; i < reads; ++i) walking = raw_step(!walking);
                         });
                       }});
    // durable inserts and updates, the sides in a shuffled order, since the
    // disk's flushes vary with what else the machine does
    run_sides(random, {
        [&] {
          res.ours[2].time(writes, [&] {
            for (int i = 0; i < writes; ++i) ours->insert(make_record(i_insert++));
          });
          res.ours[3].time(writes, [&] {
            for (int i = 0; i < writes; ++i) {
              update_record[260] = char('a' + i % 26);
              ours->update_last(1, update_record);
            }
          });
        },
        [&] {
          res.raw[2].time(writes, [&] {
            for (int i = 0; i < writes; ++i) {
              std::string r = make_record(i_insert++);
              PQclear(raw.run(2, {key0_of(r), key1_of(r), r}));
            }
          });
          res.raw[3].time(writes, [&] {
            for (int i = 0; i < writes; ++i) {
              update_record[260] = char('a' + i % 26);
              PQclear(raw.run(3, {key0_of(update_record), key1_of(update_record), update_record,
                                  big_endian(raw_update_id)}));
            }
          });
        },
        [&] {
          res.sqlite[2].time(writes, [&] {
            for (int i = 0; i < writes; ++i) sqlite->insert(make_record(i_insert++));
          });
          res.sqlite[3].time(writes, [&] {
            for (int i = 0; i < writes; ++i) {
              update_record[260] = char('a' + i % 26);
              sqlite->update_last(1, update_record);
            }
          });
        },
    });
  }
  return res;
}

void print_files(const file_results& r) {
  std::printf("\nData files: %d records of %u bytes, one file; baseline: raw libpq running the engine's own\n"
              "statements (prepared once, binary), beside the SQLite engine on a file of the same rows;\n"
              "median [lowest..highest] of %zu rounds, the sides in a shuffled order each round\n",
              row_count, record_length, r.ours[0].us_per_item.values().size());
  std::printf("%-18s %22s %22s %22s %20s %20s\n", "operation", "ours (us)", "libpq (us)", "SQLite (us)",
              "ours/libpq", "ours/SQLite");
  for (int op = 0; op < 4; ++op)
    std::printf("%-18s %22s %22s %22s %19sx %19sx\n", operations[op], r.ours[op].text().c_str(),
                r.raw[op].text().c_str(), r.sqlite[op].text().c_str(), ratio_text(r.ours[op], r.raw[op]).c_str(),
                ratio_text(r.ours[op], r.sqlite[op]).c_str());
  std::printf("round trips per walk step: %.3f\n",
              r.walk_steps ? static_cast<double>(r.walk_round_trips) / r.walk_steps : 0.0);
}

// ---- visits -----------------------------------------------------------------

constexpr int notice_count = 10000;
constexpr int user_count = 200;
constexpr int ks[] = {0, 10, 100};
constexpr int k_cases = 3;

using bench::moment;
using bench::posted;
moment start_for(int k) { return bench::start_for(k, notice_count); }

void prepare_board(const fs::path& dir, storage_engine& storage) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "korvane.msg") << "option 1 key \"SYSOP\"\noption 4 yesno no\n"
                                     << "message 15 \"\\e[1m%s %s  %s\\e[0m\\n%s\\n\"\n"
                                     << "message 16 \"%s %s  %s\\n%s\\n\"\n"
                                     << "message 55 \"You have new mail.\\n\"\n"
                                     << test_support::filler_messages({15, 16, 55});
  fill_data_directory(dir);
  std::string body(200, 'b');
  storage.load_data_file(dir / "korvane.dat", notice_file_description(), [&](const auto& put) {
    for (int i = 0; i < notice_count; ++i) {
      moment m = posted(i);
      put(test_support::notice_bytes(
          {.subject = "Notice number " + std::to_string(i), .posted_date = m.date, .posted_time = m.time, .body = body}));
    }
  });
}

// The audience rule and the logon's own conditions, as a raw program would
// write them for these readers (they hold no keys and no class); logoff
// notices only at logoff.
bool raw_meant_for(const notice_record* n, int age, char sex, bool at_logoff) {
  if (std::strlen(n->required_key) >= 3 || std::strlen(n->excluded_key) >= 3 || std::strlen(n->class_name) >= 3)
    return false;
  if (age < n->min_age || age > n->max_age) return false;
  if (!at_logoff && n->category != '0') return false;
  if (((n->notice_flags & FLAG_LOGOFF) != 0) != at_logoff) return false;
  if ((n->notice_flags & FLAG_MALE) && sex != 'M') return false;
  if ((n->notice_flags & FLAG_FEMALE) && sex != 'F') return false;
  return true;
}

// A visit written as one raw libpq program: the statements the board makes
// for a logon and a logoff, word for word and in the same order (the claim
// of the account, the reader record fetched, the walk in the engine's
// batches, the reader record fetched again and updated, the mailbox read;
// at logoff the same walk and update, the last-use date and the release),
// with the audience test and the shown notices formatted.
class raw_visit {
 public:
  explicit raw_visit(const std::string& uri) : db_(uri) {
    const std::string t = "\"records_korvane_dat\"";
    db_.prepare(0,
                "WITH account AS (SELECT ((SELECT oid FROM pg_namespace WHERE nspname = current_schema())::bigint"
                " << 32) | id AS lock FROM accounts WHERE user_key = $1::text), taken AS (SELECT lock FROM account"
                " WHERE pg_try_advisory_lock(lock)) INSERT INTO presence (user_key, user_id, node, door, backend_pid,"
                " account_lock, place, since) SELECT $1::text, $2::text, $3::text, $4::text, pg_backend_pid(), lock,"
                " $5::text, $6::bigint FROM taken ON CONFLICT (user_key) DO UPDATE SET user_id = excluded.user_id,"
                " node = excluded.node, door = excluded.door, backend_pid = excluded.backend_pid, account_lock ="
                " excluded.account_lock, place = excluded.place, since = excluded.since RETURNING account_lock");
    db_.prepare(1, "SELECT id, data FROM " + t + " WHERE key0 = $1::bytea ORDER BY id LIMIT 1");
    db_.prepare(2, "SELECT id, data, key0 FROM " + t + " WHERE key0 >= $1::bytea ORDER BY key0, id LIMIT $2::bigint");
    db_.prepare(3, "SELECT id, data, key0 FROM " + t + " WHERE key0 > $1::bytea ORDER BY key0, id LIMIT $2::bigint");
    db_.prepare(4, "UPDATE " + t + " SET key0 = $1::bytea, key1 = $2::bytea, data = $3::bytea WHERE id = $4::bigint");
    db_.prepare(5, "SELECT id, data FROM \"records_email_dat\" WHERE key0 = $1::bytea ORDER BY id");
    db_.prepare(6,
                "UPDATE accounts SET last_use_date = $2::bigint, visited = 1"
                " FROM (SELECT set_config('synchronous_commit', 'off', true)) AS unsynced WHERE user_key = $1::text");
    db_.prepare(7,
                "WITH gone AS (DELETE FROM presence WHERE user_key = $1::text AND backend_pid = pg_backend_pid())"
                " SELECT pg_advisory_unlock($2::bigint)");
  }

  // One visit of user_id; the notices shown at logon.
  int visit(const std::string& user_id, uint16_t last_use_date, uint16_t now, int age, char sex) {
    std::string reader_key = "\x01" + user_id;
    PGresult* claim = db_.run(0, {user_id, user_id, "raw", "telnet", "the main menu", big_endian(now)});
    std::string lock = big_endian(PQntuples(claim) ? integer_of(claim, 0, 0) : 0);
    PQclear(claim);
    int shown = 0;
    for (bool at_logoff : {false, true}) {
      reader_record reader = fetch_reader(reader_key);
      shown += walk(key_text(last_use_date, at_logoff ? reader.last_logoff_time : reader.last_logon_time), age, sex,
                    at_logoff);
      int64_t id = 0;
      reader = fetch_reader(reader_key, &id);
      if (at_logoff) {
        reader.last_logoff_time = now;
      } else {
        reader.previous_logon_time = reader.last_logon_time;
        reader.last_logon_time = now;
      }
      std::string bytes(reinterpret_cast<const char*>(&reader), sizeof reader);
      bytes.resize(252, '\0');
      std::string key1(bytes.data() + 30, strnlen(bytes.data() + 30, 30));
      PQclear(db_.run(4, {reader_key, key1, bytes, big_endian(id)}));
      if (!at_logoff) PQclear(db_.run(5, {user_id}));
    }
    PQclear(db_.run(6, {user_id, big_endian(last_use_date)}));
    PQclear(db_.run(7, {user_id, lock}));
    output_.clear();
    return shown;
  }

 private:
  static std::string key_text(uint16_t date, uint16_t time) { return test_support::key_text(date, time); }

  reader_record fetch_reader(const std::string& key, int64_t* id = nullptr) {
    reader_record reader{};
    PGresult* r = db_.run(1, {key});
    if (PQntuples(r)) {
      std::memcpy(&reader, PQgetvalue(r, 0, 1), std::min<size_t>(sizeof reader, static_cast<size_t>(PQgetlength(r, 0, 1))));
      if (id) *id = integer_of(r, 0, 0);
    }
    PQclear(r);
    return reader;
  }

  // The walk in the engine's batches; the notices shown.
  int walk(const std::string& start, int age, char sex, bool at_logoff) {
    int shown = 0;
    PGresult* rows = db_.run(2, {start, big_endian(first_batch)});
    int limit = first_batch;
    std::string last;
    for (;;) {
      int n = PQntuples(rows);
      for (int row = 0; row < n; ++row) {
        std::string_view key(PQgetvalue(rows, row, 2), static_cast<size_t>(PQgetlength(rows, row, 2)));
        if (key == last) continue;
        last.assign(key);
        notice_.assign(PQgetvalue(rows, row, 1), static_cast<size_t>(PQgetlength(rows, row, 1)));
        notice_.resize(std::max<size_t>(notice_.size(), sizeof(notice_record)), '\0');
        const auto* notice = reinterpret_cast<const notice_record*>(notice_.data());
        if (!raw_meant_for(notice, age, sex, at_logoff)) continue;
        char line[4400];
        int length = std::snprintf(line, sizeof line, "\x1b[1m%s %s  %s\x1b[0m\n%s\n",
                                   format_date(notice->posted_date).c_str(), format_time(notice->posted_time).c_str(),
                                   notice->subject, notice->body);
        output_.append(line, static_cast<size_t>(std::clamp(length, 0, static_cast<int>(sizeof line) - 1)));
        ++shown;
      }
      bool more = n == limit;
      PQclear(rows);
      if (!more) return shown;
      rows = db_.run(3, {last, big_endian(later_batch)});
      limit = later_batch;
    }
  }

  raw_connection db_;
  std::string notice_, output_;
};

struct visit_results {
  stopwatch ours_pg[k_cases], ours_sqlite[k_cases], raw[k_cases];
  double logon_trips[k_cases] = {}, logoff_trips[k_cases] = {};
  int raw_trips[k_cases] = {};
};

// Plays visits of every user on a board of storage setting in dir, rounds
// times at each k; the per-visit times go to watches, the round trips of a
// logon and a logoff (PostgreSQL only) to the trip counts.
// other(k) is run once a round too, before or after ours as random draws.
void run_visits(const fs::path& dir, const std::string& setting, int rounds, stopwatch (&watches)[k_cases],
                double* logon_trips, double* logoff_trips, const std::function<void(int k)>& other,
                std::mt19937& random) {
  ::setenv(storage_variable, setting.c_str(), 1);
  {
    auto storage = open_storage(setting, dir);
    prepare_board(dir, *storage);
  }
  board b(dir);
  std::vector<account> users;
  for (int u = 0; u < user_count; ++u) {
    account a;
    a.user_id = "reader" + std::to_string(u);
    b.accounts().save(a);
    users.push_back(a);
  }
  board_settings settings;
  settings.modules = {"korvane"};
  settings.node_name = "bench";
  b.start(settings);
  auto* pg = dynamic_cast<postgresql_engine*>(b.host().storage());
  std::vector<channel*> channels;
  for (int u = 0; u < user_count; ++u) channels.push_back(&b.open_channel([](std::string_view) {}));
  for (int ki = 0; ki < k_cases; ++ki) {
    moment start = start_for(ks[ki]);
    b.clock().set(start.civil);
    for (auto& a : users) {
      a.last_use_date = start.date;
      b.accounts().set_last_use_date(a.user_id, start.date);
    }
    // One untimed visit each puts last_logon_time at the start; every later
    // visit at the same clock walks from there again.
    for (int u = 0; u < user_count; ++u) {
      b.log_on(*channels[u], users[u]);
      b.log_off(*channels[u]);
    }
    uint64_t on_trips = 0, off_trips = 0;
    for (int round = 0; round < rounds; ++round) {
      std::vector<std::function<void()>> sides = {[&] {
        watches[ki].time(user_count, [&] {
          for (int u = 0; u < user_count; ++u) {
            uint64_t t0 = pg ? pg->session().round_trips() : 0;
            b.log_on(*channels[u], users[u]);
            uint64_t t1 = pg ? pg->session().round_trips() : 0;
            b.log_off(*channels[u]);
            uint64_t t2 = pg ? pg->session().round_trips() : 0;
            on_trips += t1 - t0;
            off_trips += t2 - t1;
          }
        });
      }};
      if (other) sides.push_back([&] { other(ks[ki]); });
      run_sides(random, sides);
    }
    if (logon_trips) logon_trips[ki] = static_cast<double>(on_trips) / (rounds * user_count);
    if (logoff_trips) logoff_trips[ki] = static_cast<double>(off_trips) / (rounds * user_count);
  }
  for (auto* c : channels) b.close_channel(*c);
  b.stop(true);
  ::unsetenv(storage_variable);
}

}  // namespace

int main(int argc, char** argv) try {
  spdlog::set_level(spdlog::level::warn);
  fs::path root = argc > 1 ? fs::path(argv[1]) : fs::path(KORVANE_BINARY_DIR) / "bench" / "postgresql_data";
  bool quick = std::getenv("KORVANE_BENCH_QUICK") != nullptr;
  fs::remove_all(root);
  fs::create_directories(root);
  std::unique_ptr<test_postgresql::private_server> server;
  std::string base;
  if (const char* given = std::getenv("KORVANE_BENCH_POSTGRESQL")) {
    base = given;
  } else {
    ::setenv("KORVANE_PG_FSYNC", "on", 1);
    server = std::make_unique<test_postgresql::private_server>();
    base = server->uri();
  }
  auto database = [&](const std::string& name) {
    PGconn* admin = PQconnectdb(base.c_str());
    PQsetNoticeProcessor(admin, [](void*, const char*) {}, nullptr);
    for (std::string sql : {"DROP DATABASE IF EXISTS " + name + " WITH (FORCE)", "CREATE DATABASE " + name})
      PQclear(PQexec(admin, sql.c_str()));
    PQfinish(admin);
    std::string uri = base;
    size_t slash = uri.find("@/");
    size_t end = uri.find('?', slash);
    uri.replace(slash + 2, end - slash - 2, name);
    return uri;
  };
  std::printf("PostgreSQL: %s (fsync %s); work files under %s\n", pg::display_name(base).c_str(),
              server ? "on" : "as the server has it", root.c_str());

  std::mt19937 random(std::random_device{}());
  file_results files = bench_files(root / "files", database("bench_files"), quick, random);
  print_files(files);

  visit_results visits;
  int rounds = quick ? 3 : 7;
  std::string board_database = database("bench_board");
  std::unique_ptr<raw_visit> raw;
  int raw_shown[k_cases] = {};
  run_visits(root / "board_pg", board_database, rounds, visits.ours_pg, visits.logon_trips, visits.logoff_trips,
             [&](int k) {
               if (!raw) raw = std::make_unique<raw_visit>(board_database);
               int ki = k == 0 ? 0 : k == 10 ? 1 : 2;
               moment start = start_for(k);
               visits.raw[ki].time(user_count, [&] {
                 for (int u = 0; u < user_count; ++u)
                   raw_shown[ki] = raw->visit("reader" + std::to_string(u), start.date, start.time, 30, 'M');
               });
             },
             random);
  raw.reset();
  run_visits(root / "board_sqlite", "sqlite", rounds, visits.ours_sqlite, nullptr, nullptr, {}, random);
  std::printf("\nVisits: a logon and a logoff through the board, %d notices, %d readers, k shown at each logon;\n"
              "baseline: raw libpq making the same statements in the same order, in a shuffled order with ours\n"
              "each round; the SQLite board runs after; median [lowest..highest] of %d rounds, per visit\n",
              notice_count, user_count, rounds);
  std::printf("%-4s %22s %22s %22s %20s %10s %12s %13s %7s\n", "k", "ours, PG (us)", "libpq (us)", "SQLite (us)",
              "ours/libpq", "PG/SQLite", "trips/logon", "trips/logoff", "shown");
  for (int ki = 0; ki < k_cases; ++ki)
    std::printf("%-4d %22s %22s %22s %19sx %9.2fx %12.2f %13.2f %7d\n", ks[ki], visits.ours_pg[ki].text("%.1f").c_str(),
                visits.raw[ki].us_per_item.text("%.1f").c_str(), visits.ours_sqlite[ki].us_per_item.text("%.1f").c_str(),
                ratio_text(visits.ours_pg[ki], visits.raw[ki]).c_str(),
                ratio(visits.ours_pg[ki].us(), visits.ours_sqlite[ki].us()), visits.logon_trips[ki],
                visits.logoff_trips[ki], raw_shown[ki]);
  std::printf("(goal: ours within 1.5x of libpq; the ratio to SQLite, of medians, is reported, not targeted)\n");
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "postgresql_bench: %s\n", e.what());
  return 1;
}
