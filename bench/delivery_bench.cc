// Logon delivery against a notice file of 10,000 notices and 1,000 users,
// through the real board: the module is loaded by the host and every logon
// runs its logon routine (reader record, walk, durable reader update, output).
// Half the users have ANSI terminals, half plain ones, whose output loses its
// escape sequences on the way; each half is timed on its own.
//
// The baseline is the same logon written as one raw SQLite program on the
// same file, with the same pragmas (WAL, synchronous=FULL): the reader record
// by one indexed lookup, ONE range query over the new notices with the same
// audience test and the same message text formatted (with its escapes for an
// ANSI terminal, without for a plain one), and the same durable update of the
// reader record. Each round runs ours and raw over the same users in a
// shuffled order, so both meet the same state of the disk; every figure is
// the median of the rounds with the lowest and highest, and a ratio the
// median of the rounds' own ratios. Each logon is timed on the wall clock
// (what a caller waits, fsync included) and in CPU time (the work itself;
// the wait for the disk is no CPU time, so this column is steady where the
// wall clock is not).
//
// Then the walk alone, without the reader bookkeeping: our walk through the
// host operations a module calls (host_fetch_record, greater or equal and then
// greater) against the raw range query, per walk and per notice; and for k = 0
// our walk (one fetch that finds nothing) against a single indexed lookup.
// Each walk of ours ends its read of the file after it, as the board ends a
// routine's reads when its call returns; each raw query reads on its own.
// The whole set is run over 10,000 and over 1,000 notices: costs follow k,
// not the size of the file.
//
// Last, the syncs of a visit (a logon and a logoff), counted by the fault
// shim on a small board of its own, against the raw program's visit that
// keeps every write durable, the last-use date in board.db included, as the
// board once did; and the lock calls of the same visits (SQLite's file and
// shared-memory locks, each a read transaction's begin and end), against the
// raw visit's statements each reading on its own.
//
// Then the cost of counting whom each notice reached: logons with the
// module as built against the same logons with the module built without
// counting (bench/uncounted/korvane.so), k repeating notices shown and
// counted at each.
//
// Usage: delivery_bench [--counting] [DIR] (the boards are built under DIR,
// by default bench/delivery_data in the build tree, which is on the normal
// disk; --counting runs the cost of counting alone).
#include <spdlog/spdlog.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "host/host.h"
#include "records/records.h"
#include "server/datafiles/keyed_file.h"
#include "server/host_api/host_api.h"
#include "server/dates/dates.h"
#include "server/session/board.h"
#include "server/session/data_directory.h"
#include "server/storage/storage_engine.h"
#include "tests/support/fault_vfs.h"
#include "tests/support/filler_messages.h"

namespace fs = std::filesystem;
using namespace korvane;
using bench_clock = std::chrono::steady_clock;

namespace {

constexpr int user_count = 1000;
constexpr unsigned longest_record = 4000 + 252;
constexpr int ks[] = {0, 10, 100};
constexpr int k_cases = 3;

// ---- the notice file --------------------------------------------------------

using bench::moment;
using bench::posted;
using bench::start_for;

std::string key_text(uint16_t date, uint16_t time) {
  char text[32];
  std::snprintf(text, sizeof text, "\x05%5u%5u", static_cast<unsigned>(date), static_cast<unsigned>(time));
  return text;
}

void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

struct raw_db {
  sqlite3* db = nullptr;
  explicit raw_db(const fs::path& file) {
    check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr), db, "open");
    check(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr), db,
          "pragmas");
  }
  ~raw_db() { sqlite3_close_v2(db); }
  raw_db(const raw_db&) = delete;
  raw_db& operator=(const raw_db&) = delete;
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr), db, sql);
    return s;
  }
};

// The notices, written in one transaction (inserting them one durable write
// at a time would only slow the set-up). The file itself is created by the
// host's keyed-file code, so its schema and key definitions are the board's.
// Every notice is for everyone and is shown at logon; the last repeating
// of them repeat (listed by the day after their expiry, as written at W).
void build_notice_file(const fs::path& dir, int notice_count, int repeating = 0) {
  open_storage(dir)->open_keyed_file(dir / "korvane.dat", dir / "korvane.keys", longest_record).reset();
  raw_db raw(dir / "korvane.dat");
  check(sqlite3_exec(raw.db, "BEGIN", nullptr, nullptr, nullptr), raw.db, "begin");
  sqlite3_stmt* insert = raw.prepare("INSERT INTO records (key0, key1, data) VALUES (?1, ?2, ?3)");
  std::string body(200, 'b');
  for (int i = 0; i < notice_count + repeating; ++i) {
    moment m = posted(i);
    std::string record(252 + body.size(), '\0');
    auto* n = reinterpret_cast<notice_record*>(record.data());
    const bool repeats = i >= notice_count;
    std::string key = key_text(m.date, m.time);
    std::string listing = repeats ? key_text(pack_date(2030, 1, 2), m.time) : key;
    std::memcpy(n->primary_key, listing.data(), listing.size());
    std::memcpy(n->posted_key, key.data(), key.size());
    if (repeats) n->notice_flags = FLAG_REPEAT;
    n->posted_date = m.date;
    n->posted_time = m.time;
    std::snprintf(n->subject, sizeof n->subject, "Notice number %d", i);
    n->min_age = 0;
    n->max_age = 99;
    n->expiry_date = pack_date(2030, 1, 1);
    n->category = '0';
    std::memcpy(record.data() + 251, body.data(), body.size());
    sqlite3_bind_blob(insert, 1, listing.data(), static_cast<int>(listing.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 2, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 3, record.data(), static_cast<int>(record.size()), SQLITE_TRANSIENT);
    check(sqlite3_step(insert), raw.db, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  check(sqlite3_exec(raw.db, "COMMIT", nullptr, nullptr, nullptr), raw.db, "commit");
}

void write_messages(const fs::path& dir) {
  std::ofstream out(dir / "korvane.msg", std::ios::trunc);
  out << "option 1 key \"SYSOP\"\noption 4 yesno no\n"
      << "message 15 \"\\e[1m%s %s  %s\\e[0m\\n%s\\n\"\n"
      << "message 16 \"%s %s  %s\\n%s\\n\"\n"
      << "message 55 \"You have new mail.\\n\"\n"
      << korvane::test_support::filler_messages({15, 16, 55});
}


// ---- clocks -----------------------------------------------------------------

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Wall and CPU time per item of one stretch of work a round, in
// microseconds; each is summed up as the median of the rounds with the
// lowest and highest.
struct stopwatch {
  bench::figure wall, cpu;
  template <class Work>
  void time(long items, Work&& work) {
    auto w0 = bench_clock::now();
    double c0 = cpu_seconds();
    work();
    double c = cpu_seconds() - c0;
    double w = std::chrono::duration<double>(bench_clock::now() - w0).count();
    cpu.add(c * 1e6 / static_cast<double>(items));
    wall.add(w * 1e6 / static_cast<double>(items));
  }
  double wall_us() const { return wall.median(); }
  double cpu_us() const { return cpu.median(); }
};

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// ---- the raw program --------------------------------------------------------

// The audience rule and the logon's own conditions, as a raw program would
// write them for these readers (they hold no keys and no class).
bool raw_meant_for(const notice_record* n, int age, char sex) {
  if (std::strlen(n->required_key) >= 3) return false;
  if (std::strlen(n->class_name) >= 3) return false;
  if (age < n->min_age || age > n->max_age) return false;
  if (n->category != '0' || (n->notice_flags & FLAG_LOGOFF)) return false;
  if ((n->notice_flags & FLAG_MALE) && sex == 'M') return true;
  if ((n->notice_flags & FLAG_FEMALE) && sex == 'F') return true;
  return (n->notice_flags & (FLAG_MALE | FLAG_FEMALE)) == 0;
}

// One raw logon: reader lookup, one range query over the new notices with the
// audience test and the notice text formatted as message 16 does, and the
// durable update of the reader record.
class raw_logon {
 public:
  explicit raw_logon(const fs::path& file) : raw_(file) {
    lookup_ = raw_.prepare("SELECT id, data FROM records WHERE key0 = ?1 ORDER BY id LIMIT 1");
    range_ = raw_.prepare("SELECT data FROM records WHERE key0 >= ?1 ORDER BY key0, id");
    update_ = raw_.prepare("UPDATE records SET key0 = ?1, key1 = ?2, data = ?3 WHERE id = ?4");
  }
  ~raw_logon() {
    for (auto* s : {lookup_, range_, update_}) sqlite3_finalize(s);
  }
  raw_logon(const raw_logon&) = delete;
  raw_logon& operator=(const raw_logon&) = delete;

  // Returns the notices shown, each in the form of message 15 (an ANSI
  // terminal) or 16 (another), as the board words them here.
  int log_on(const std::string& reader_key, uint16_t last_use_date, uint16_t now, int age, char sex, bool ansi) {
    const char* form = ansi ? "\x1b[1m%s %s  %s\x1b[0m\n%s\n" : "%s %s  %s\n%s\n";
    int64_t id = 0;
    if (!lookup(reader_key, &id)) return 0;
    auto* reader = reinterpret_cast<reader_record*>(reader_.data());
    std::string start = key_text(last_use_date, reader->last_logon_time);
    int shown = walk(start, [&](const notice_record* n) {
      if (!raw_meant_for(n, age, sex)) return false;
      char line[4400];
      int length = std::snprintf(line, sizeof line, form, format_date(n->posted_date).c_str(),
                                 format_time(n->posted_time).c_str(), n->subject, n->body);
      output_.append(line, static_cast<size_t>(std::clamp(length, 0, static_cast<int>(sizeof line) - 1)));
      return true;
    });
    reader->previous_logon_time = reader->last_logon_time;
    reader->last_logon_time = now;
    std::string key1(reader_.data() + 30, strnlen(reader_.data() + 30, 30));
    sqlite3_bind_blob(update_, 1, reader_key.data(), static_cast<int>(reader_key.size()), SQLITE_STATIC);
    sqlite3_bind_blob(update_, 2, key1.data(), static_cast<int>(key1.size()), SQLITE_STATIC);
    sqlite3_bind_blob(update_, 3, reader_.data(), static_cast<int>(reader_.size()), SQLITE_STATIC);
    sqlite3_bind_int64(update_, 4, id);
    check(sqlite3_step(update_), raw_.db, "update");
    sqlite3_reset(update_);
    output_.clear();
    return shown;
  }

  // The one range query, handing each notice to meet; the number met.
  template <class Meet>
  int walk(const std::string& start, Meet&& meet) {
    int count = 0;
    sqlite3_bind_blob(range_, 1, start.data(), static_cast<int>(start.size()), SQLITE_STATIC);
    while (sqlite3_step(range_) == SQLITE_ROW) {
      notice_.assign(static_cast<const char*>(sqlite3_column_blob(range_, 0)),
                     static_cast<size_t>(sqlite3_column_bytes(range_, 0)));
      notice_.resize(std::max<size_t>(notice_.size(), sizeof(notice_record)), '\0');
      if (meet(reinterpret_cast<const notice_record*>(notice_.data()))) ++count;
    }
    sqlite3_reset(range_);
    return count;
  }

  // A single indexed lookup, copying the record out.
  bool lookup(const std::string& key, int64_t* id) {
    sqlite3_bind_blob(lookup_, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    bool found = sqlite3_step(lookup_) == SQLITE_ROW;
    if (found) {
      *id = sqlite3_column_int64(lookup_, 0);
      reader_.assign(static_cast<const char*>(sqlite3_column_blob(lookup_, 1)),
                     static_cast<size_t>(sqlite3_column_bytes(lookup_, 1)));
      reader_.resize(std::max<size_t>(reader_.size(), sizeof(reader_record)), '\0');
    }
    sqlite3_reset(lookup_);
    return found;
  }

 private:
  raw_db raw_;
  sqlite3_stmt* lookup_ = nullptr;
  sqlite3_stmt* range_ = nullptr;
  sqlite3_stmt* update_ = nullptr;
  std::string reader_, notice_, output_;
};

// ---- one board --------------------------------------------------------------

// The users log on from terminals of two kinds: the first half ANSI, the
// second half not (their output loses its escape sequences on the way).
constexpr int terminal_kinds = 2;
const char* const terminal_names[terminal_kinds] = {"ANSI", "plain"};
bool ansi_user(int u) { return u < user_count / 2; }

struct results {
  int notice_count = 0;
  stopwatch ours[k_cases][terminal_kinds], raw[k_cases][terminal_kinds];  // whole logons
  stopwatch our_walk[k_cases], raw_walk[k_cases];                          // the walk alone
  stopwatch our_empty_walk, single_lookup;  // k = 0: one fetch that finds nothing, one lookup
  int raw_shown[k_cases] = {}, our_walked[k_cases] = {}, raw_walked[k_cases] = {};
};

// Our walk as the logon routine makes it, through the host operations, on
// the selected file; the number of notices met.
int host_walk(const std::string& start, char* work_area) {
  auto* notice = reinterpret_cast<notice_record*>(work_area);
  int met = 0;
  bool found = host_fetch_record(work_area, start.c_str(), 0, host_fetch_greater_or_equal);
  while (found) {
    ++met;
    found = host_fetch_record(work_area, notice->primary_key, 0, host_fetch_greater);
  }
  return met;
}

// Runs the sides of a round in a shuffled order.
void run_sides(std::mt19937& random, std::initializer_list<std::function<void()>> sides) {
  std::vector<std::function<void()>> list(sides);
  for (size_t side : bench::shuffled_sides(list.size(), random)) list[side]();
}

results run_board(const fs::path& dir, int notice_count, int logon_rounds, std::mt19937& random) {
  results r;
  r.notice_count = notice_count;
  fs::remove_all(dir);
  fs::create_directories(dir);
  write_messages(dir);
  fill_data_directory(dir);
  build_notice_file(dir, notice_count);

  board b(dir);
  std::vector<account> users;
  for (int u = 0; u < user_count; ++u) {
    account a;
    a.user_id = "reader" + std::to_string(u);
    a.ansi = ansi_user(u);
    b.accounts().save(a);
    users.push_back(a);
  }
  board_settings settings;
  settings.modules = {"korvane"};
  b.start(settings);
  size_t output_bytes = 0;
  std::vector<channel*> channels;
  for (int u = 0; u < user_count; ++u)
    channels.push_back(&b.open_channel([&](std::string_view text) { output_bytes += text.size(); }));
  std::vector<std::string> reader_keys;
  for (const auto& a : users) reader_keys.push_back("\x01" + a.user_id);
  raw_logon raw(dir / "korvane.dat");

  // Whole logons: each round, for each kind of terminal, ours and raw over
  // that half of the users, in a shuffled order.
  for (int ki = 0; ki < k_cases; ++ki) {
    moment start = start_for(ks[ki], notice_count);
    b.clock().set(start.civil);
    for (auto& a : users) a.last_use_date = start.date;
    // One untimed logon each puts last_logon_time at the start time; every
    // later logon at the same clock starts its walk there again.
    for (int u = 0; u < user_count; ++u) b.log_on(*channels[u], users[u]);
    for (int round = 0; round < logon_rounds; ++round) {
      for (int kind = 0; kind < terminal_kinds; ++kind) {
        const int first = kind == 0 ? 0 : user_count / 2, last = kind == 0 ? user_count / 2 : user_count;
        run_sides(random, {[&] {
                             r.ours[ki][kind].time(last - first, [&] {
                               for (int u = first; u < last; ++u) b.log_on(*channels[u], users[u]);
                             });
                           },
                           [&] {
                             r.raw[ki][kind].time(last - first, [&] {
                               for (int u = first; u < last; ++u)
                                 r.raw_shown[ki] = raw.log_on(reader_keys[u], start.date, start.time, users[u].age,
                                                              users[u].sex, users[u].ansi);
                             });
                           }});
      }
    }
  }
  for (auto* c : channels) b.close_channel(*c);

  // The walk alone: ours through the host operations on a handle of our own
  // (the module's is the same code on another connection), raw as one range
  // query, both copying every notice out; rounds in a shuffled order.
  host_data_file* file = host_open_data_file("korvane.dat", longest_record);
  if (!file) throw std::runtime_error("cannot open korvane.dat through the host");
  host_select_data_file(file);
  current_channel = user_count + 100;  // a channel no user holds
  std::vector<char> work_area(longest_record + 1);
  constexpr int walk_rounds = 20000, walk_blocks = 7;
  for (int ki = 0; ki < k_cases; ++ki) {
    moment start = start_for(ks[ki], notice_count);
    std::string key = key_text(start.date, start.time);
    int walks = std::max(200, walk_rounds / std::max(1, ks[ki])) / walk_blocks;
    for (int block = 0; block < walk_blocks; ++block) {
      run_sides(random, {[&] {
                           r.our_walk[ki].time(walks, [&] {
                             for (int i = 0; i < walks; ++i) {
                               r.our_walked[ki] = host_walk(key, work_area.data());
                               // As the board ends a routine's reads when its call returns.
                               file->file->release_cursors();
                             }
                           });
                         },
                         [&] {
                           r.raw_walk[ki].time(walks, [&] {
                             for (int i = 0; i < walks; ++i)
                               r.raw_walked[ki] = raw.walk(key, [](const notice_record*) { return true; });
                           });
                         }});
    }
  }
  {
    std::string key = key_text(start_for(0, notice_count).date, start_for(0, notice_count).time);
    int64_t id = 0;
    const int lookups = walk_rounds / walk_blocks;
    for (int block = 0; block < walk_blocks; ++block) {
      run_sides(random, {[&] {
                           r.our_empty_walk.time(lookups, [&] {
                             for (int i = 0; i < lookups; ++i) {
                               host_fetch_record(work_area.data(), key.c_str(), 0, host_fetch_greater_or_equal);
                               file->file->release_cursors();
                             }
                           });
                         },
                         [&] {
                           r.single_lookup.time(lookups, [&] {
                             for (int i = 0; i < lookups; ++i)
                               raw.lookup(reader_keys[static_cast<size_t>(i) % reader_keys.size()], &id);
                           });
                         }});
    }
  }
  host_restore_data_file();
  host_close_data_file(file);
  b.stop(true);
  return r;
}

double ratio(double ours, double raw) { return raw > 0 ? ours / raw : 0; }

// The marginal cost of one notice in a stretch of k: (cost(k) - cost(0)) / k,
// round by round.
bench::figure per_notice(const bench::figure& at_k, const bench::figure& at_0, int k) {
  bench::figure f;
  for (size_t i = 0; i < std::min(at_k.values().size(), at_0.values().size()); ++i)
    f.add((at_k.values()[i] - at_0.values()[i]) / k);
  return f;
}

void print(const results& r) {
  std::printf("\n== %d notices, %d users (%d ANSI, %d plain) ==\n", r.notice_count, user_count, user_count / 2,
              user_count / 2);
  std::printf("\nWhole logon, per logon (ours: board::log_on; baseline, raw: one SQLite program on the same file:\n"
              "lookup + one range query with the audience test and the notice formatted + durable update);\n"
              "median [lowest..highest] of %zu rounds, ours and raw in a shuffled order each round\n",
              r.ours[0][0].wall.values().size());
  std::printf("%-4s %-6s %24s %24s %20s %22s %22s %20s %6s\n", "k", "term", "ours wall (us)", "raw wall (us)",
              "wall ours/raw", "ours cpu (us)", "raw cpu (us)", "cpu ours/raw", "shown");
  for (int ki = 0; ki < k_cases; ++ki) {
    for (int kind = 0; kind < terminal_kinds; ++kind) {
      const auto &o = r.ours[ki][kind], &w = r.raw[ki][kind];
      std::printf("%-4d %-6s %24s %24s %19sx %22s %22s %19sx %3d/%-3d\n", ks[ki], terminal_names[kind],
                  o.wall.text("%.1f").c_str(), w.wall.text("%.1f").c_str(),
                  bench::ratio_of(o.wall, w.wall).text().c_str(), o.cpu.text("%.1f").c_str(),
                  w.cpu.text("%.1f").c_str(), bench::ratio_of(o.cpu, w.cpu).text().c_str(), r.raw_shown[ki], ks[ki]);
    }
  }
  std::printf("(target: ours/raw at most 1.25x for either kind of terminal)\n");

  std::printf("\nPer notice, marginal cost of a logon ((logon(k) - logon(0)) / k, CPU time, output included)\n");
  std::printf("%-4s %-6s %22s %22s %20s\n", "k", "term", "ours (us)", "raw (us)", "ours/raw");
  for (int ki = 1; ki < k_cases; ++ki) {
    for (int kind = 0; kind < terminal_kinds; ++kind) {
      bench::figure o = per_notice(r.ours[ki][kind].cpu, r.ours[0][kind].cpu, ks[ki]);
      bench::figure w = per_notice(r.raw[ki][kind].cpu, r.raw[0][kind].cpu, ks[ki]);
      std::printf("%-4d %-6s %22s %22s %19sx\n", ks[ki], terminal_names[kind], o.text("%.3f").c_str(),
                  w.text("%.3f").c_str(), bench::ratio_of(o, w).text().c_str());
    }
  }

  std::printf("\nThe walk alone (ours: host_fetch_record >= then > per notice; baseline, raw: one range query\n"
              "stepped); median [lowest..highest] of %zu blocks, the sides in a shuffled order each block\n",
              r.our_walk[0].wall.values().size());
  std::printf("%-4s %6s %22s %22s %20s %22s %22s %20s\n", "k", "met", "ours/walk (us)", "raw/walk (us)",
              "ours/raw", "ours/notice (us)", "raw/notice (us)", "ours/raw");
  for (int ki = 0; ki < k_cases; ++ki) {
    const auto &o = r.our_walk[ki].wall, &w = r.raw_walk[ki].wall;
    if (ks[ki] == 0) {
      std::printf("%-4d %6d %22s %22s %19sx\n", ks[ki], r.our_walked[ki], o.text().c_str(), w.text().c_str(),
                  bench::ratio_of(o, w).text().c_str());
      continue;
    }
    bench::figure on = per_notice(o, r.our_walk[0].wall, ks[ki]), wn = per_notice(w, r.raw_walk[0].wall, ks[ki]);
    std::printf("%-4d %6d %22s %22s %19sx %22s %22s %19sx\n", ks[ki], r.our_walked[ki], o.text().c_str(),
                w.text().c_str(), bench::ratio_of(o, w).text().c_str(), on.text("%.3f").c_str(),
                wn.text("%.3f").c_str(), bench::ratio_of(on, wn).text().c_str());
  }
  std::printf("(target: the walk at k = 100 at most 1.25x raw)\n");
  std::printf("\nk = 0: our delivery walk (one host_fetch_record that finds nothing) %s us against the baseline,\n"
              "a single indexed lookup (raw), %s us: %sx (target 2x)\n",
              r.our_empty_walk.wall.text().c_str(), r.single_lookup.wall.text().c_str(),
              bench::ratio_of(r.our_empty_walk.wall, r.single_lookup.wall).text().c_str());
}

// ---- the cost of counting ------------------------------------------------------

// Logons that count whom each notice reached against the same logons that do
// not: the module as built against the same module built with its counting
// compiled out (bench/uncounted/korvane.so, KORVANE_UNCOUNTED). Each side has
// a board of its own, built alike: 1,000 old notices and k repeating ones for
// everyone, so that every logon shows and counts k notices, and the counted
// side's reader records carry a mark for each (its update writes them back,
// 12 bytes a notice). Each round both sides log every user on, in a shuffled
// order; the ratio is the median of the rounds' own ratios.
constexpr int counting_users = 200;
constexpr int counting_ks[] = {1, 10, 100};

struct counting_results {
  int k = 0;
  stopwatch counted, uncounted;
};

struct counting_board {
  fs::path dir, module_directory;
  std::vector<account> users;
  moment at{};
};

counting_board make_counting_board(const fs::path& dir, const fs::path& module_directory, int k) {
  counting_board cb{dir, module_directory, {}, start_for(0, 1000 + k)};
  fs::remove_all(dir);
  fs::create_directories(dir);
  write_messages(dir);
  fill_data_directory(dir);
  build_notice_file(dir, 1000, k);
  board b(dir);
  for (int u = 0; u < counting_users; ++u) {
    account a;
    a.user_id = "reader" + std::to_string(u);
    a.ansi = u % 2 == 0;
    a.last_use_date = cb.at.date;
    b.accounts().save(a);
    cb.users.push_back(a);
  }
  return cb;
}

// Every user of the board logs on once, timed when w is given.
void log_everyone_on(counting_board& cb, stopwatch* w) {
  board b(cb.dir);
  board_settings settings;
  settings.modules = {"korvane"};
  settings.module_directory = cb.module_directory;
  b.start(settings);
  b.clock().set(cb.at.civil);
  std::vector<channel*> channels;
  for (size_t u = 0; u < cb.users.size(); ++u) channels.push_back(&b.open_channel([](std::string_view) {}));
  auto all = [&] {
    for (size_t u = 0; u < cb.users.size(); ++u) b.log_on(*channels[u], cb.users[u]);
  };
  if (w)
    w->time(static_cast<long>(cb.users.size()), all);
  else
    all();
  for (auto* c : channels) b.close_channel(*c);
  b.stop(true);
}

counting_results run_counting(const fs::path& root, int k, int rounds, std::mt19937& random) {
  counting_results r;
  r.k = k;
  counting_board counted = make_counting_board(root / "counted", default_module_directory(), k);
  counting_board uncounted =
      make_counting_board(root / "uncounted", fs::path(KORVANE_BINARY_DIR) / "bench" / "uncounted", k);
  // Untimed: every reader record made, with its marks on the counted side.
  log_everyone_on(counted, nullptr);
  log_everyone_on(uncounted, nullptr);
  for (int round = 0; round < rounds; ++round)
    run_sides(random, {[&] { log_everyone_on(counted, &r.counted); },
                       [&] { log_everyone_on(uncounted, &r.uncounted); }});
  return r;
}

void print(const std::vector<counting_results>& all) {
  std::printf("\nCounting whom notices reached: a logon that counts (the module as built) against the same logon\n"
              "without counting (baseline: the module built with KORVANE_UNCOUNTED), %d users, k repeating\n"
              "notices shown and counted at every logon; per logon, median [lowest..highest] of %zu rounds\n",
              counting_users, all.empty() ? size_t{0} : all.front().counted.wall.values().size());
  std::printf("%-4s %24s %24s %20s %22s %22s %20s\n", "k", "counted wall (us)", "uncounted wall (us)", "ratio",
              "counted cpu (us)", "uncounted cpu (us)", "ratio");
  for (const auto& r : all)
    std::printf("%-4d %24s %24s %19sx %22s %22s %19sx\n", r.k, r.counted.wall.text("%.1f").c_str(),
                r.uncounted.wall.text("%.1f").c_str(), bench::ratio_of(r.counted.wall, r.uncounted.wall).text().c_str(),
                r.counted.cpu.text("%.1f").c_str(), r.uncounted.cpu.text("%.1f").c_str(),
                bench::ratio_of(r.counted.cpu, r.uncounted.cpu).text().c_str());
  std::printf("(target: counted/uncounted at most 1.1x)\n");
}

// ---- syncs per visit ---------------------------------------------------------

struct visit_syncs {
  double ours = 0, raw = 0;
  double our_locks = 0, raw_locks = 0;  // file and shared-memory lock calls
};

// Visits of a few users, each day's on a day of its own so that each moves
// the last-use date; every connection opened after the shim is installed
// goes through it, the board's and the raw program's alike.
visit_syncs count_visit_syncs(const fs::path& dir) {
  namespace fv = korvane::fault_vfs;
  fv::install();
  fs::remove_all(dir);
  fs::create_directories(dir);
  write_messages(dir);
  fill_data_directory(dir);
  constexpr int notice_count = 1000, users_count = 10, days = 3;
  build_notice_file(dir, notice_count);
  std::vector<account> users;
  moment first = start_for(10, notice_count);
  auto on_day = [&](int d) {
    civil_time t = first.civil;
    t.day += d;
    return t;
  };
  visit_syncs counts;
  {
    board b(dir);
    for (int u = 0; u < users_count; ++u) {
      account a;
      a.user_id = "visitor" + std::to_string(u);
      b.accounts().save(a);
      users.push_back(a);
    }
    board_settings settings;
    settings.modules = {"korvane"};
    b.start(settings);
    std::vector<channel*> channels;
    for (int u = 0; u < users_count; ++u) channels.push_back(&b.open_channel([](std::string_view) {}));
    // The first visit makes each reader record.
    b.clock().set(on_day(0));
    for (int u = 0; u < users_count; ++u) {
      b.log_on(*channels[u], users[u]);
      b.log_off(*channels[u]);
    }
    for (int d = 1; d <= days; ++d) {
      b.clock().set(on_day(d));
      fv::arm(fv::fault_plan{fv::fault_kind::disk_full, 0, false});
      for (int u = 0; u < users_count; ++u) {
        b.log_on(*channels[u], users[u]);
        b.log_off(*channels[u]);
      }
      fv::disarm();
      counts.ours += static_cast<double>(fv::current().syncs);
      counts.our_locks += static_cast<double>(fv::current().locks);
    }
    for (auto* c : channels) b.close_channel(*c);
    b.stop(true);
  }

  raw_logon raw(dir / "korvane.dat");
  raw_db accounts(dir / "board.db");
  sqlite3_stmt* last_use = accounts.prepare("UPDATE accounts SET last_use_date = ?2, visited = 1 WHERE user_id = ?1");
  // The first day's visits open the files' logs, as the board's first did.
  for (int d = 0; d <= days; ++d) {
    civil_time t = on_day(days + 1 + d);
    const uint16_t date = pack_date(t.year, t.month, t.day), time = pack_time(t.hour, t.minute, t.second);
    fv::arm(fv::fault_plan{fv::fault_kind::disk_full, 0, false});
    for (const auto& a : users) {
      const std::string key = "\x01" + a.user_id;
      raw.log_on(key, date, time, a.age, a.sex, a.ansi);  // the logon's walk and reader update
      raw.log_on(key, date, time, a.age, a.sex, a.ansi);  // the logoff's
      sqlite3_bind_text(last_use, 1, a.user_id.data(), static_cast<int>(a.user_id.size()), SQLITE_STATIC);
      sqlite3_bind_int(last_use, 2, date);
      check(sqlite3_step(last_use), accounts.db, "last-use date");
      sqlite3_reset(last_use);
    }
    fv::disarm();
    if (d > 0) {
      counts.raw += static_cast<double>(fv::current().syncs);
      counts.raw_locks += static_cast<double>(fv::current().locks);
    }
  }
  sqlite3_finalize(last_use);
  counts.ours /= users_count * days;
  counts.raw /= users_count * days;
  counts.our_locks /= users_count * days;
  counts.raw_locks /= users_count * days;
  return counts;
}

}  // namespace

int main(int argc, char** argv) try {
  spdlog::set_level(spdlog::level::warn);
  const bool counting_only = argc > 1 && std::string(argv[1]) == "--counting";
  if (counting_only) --argc, ++argv;
  fs::path root = argc > 1 ? fs::path(argv[1]) : fs::path(KORVANE_BINARY_DIR) / "bench" / "delivery_data";
  std::printf("boards under %s\n", root.c_str());
  std::mt19937 random(std::random_device{}());
  std::vector<counting_results> counting;
  if (counting_only) {
    for (int k : counting_ks) counting.push_back(run_counting(root / "counting", k, 25, random));
    print(counting);
    return 0;
  }
  results big = run_board(root / "n10000", 10000, 7, random);
  results small = run_board(root / "n1000", 1000, 7, random);
  print(big);
  print(small);

  std::printf("\nFile size: 1,000 against 10,000 notices (CPU per logon of an ANSI user, wall per walk; medians)\n");
  std::printf("%-4s %13s %13s %9s %13s %13s %9s\n", "k", "logon 1,000", "logon 10,000", "ratio", "walk 1,000",
              "walk 10,000", "ratio");
  for (int ki = 0; ki < k_cases; ++ki) {
    std::printf("%-4d %11.1fus %11.1fus %8.2fx %11.2fus %11.2fus %8.2fx\n", ks[ki], small.ours[ki][0].cpu_us(),
                big.ours[ki][0].cpu_us(), ratio(big.ours[ki][0].cpu_us(), small.ours[ki][0].cpu_us()),
                small.our_walk[ki].wall_us(), big.our_walk[ki].wall_us(),
                ratio(big.our_walk[ki].wall_us(), small.our_walk[ki].wall_us()));
  }
  std::printf("\npeak memory (ru_maxrss): %ld KiB\n", peak_rss_kb());

  for (int k : counting_ks) counting.push_back(run_counting(root / "counting", k, 25, random));
  print(counting);

  // After every timing: from here on every connection goes through the shim.
  visit_syncs syncs = count_visit_syncs(root / "syncs");
  std::printf("\nSyncs per visit (a logon and a logoff on a day of its own, counted by the fault shim): ours %.2f;\n"
              "baseline, raw: the same visit with every write durable, the last-use date included, %.2f: %.2fx\n"
              "(target: at most two)\n",
              syncs.ours, syncs.raw, ratio(syncs.ours, syncs.raw));
  std::printf("\nLock calls per visit (file and shared-memory locks,\n"
              "which the unix VFS makes with fcntl; the same visits): ours %.1f;\n"
              "baseline, raw: each statement reading on its own, %.1f: %.2fx\n",
              syncs.our_locks, syncs.raw_locks, ratio(syncs.our_locks, syncs.raw_locks));
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "delivery_bench: %s\n", e.what());
  return 1;
}
