// The data-file service against SQLite used directly. Each case runs twice on
// files of the same rows, schema and pragmas: once through the host
// operations a module calls (host_fetch_record and friends on keyed_file),
// once as the baseline: the bare prepared statements a program of its own
// would run. A walk step is held to one range query stepped, over the whole
// file (10,000 records, more than SQLite's page cache holds) and over the 100
// records a logon's walk meets (all in the cache, so the step is all that is
// left); targets 1.1x for the step, 1.25x for the other reads.
//
// The service's fetches share one read of the file until a write or the end
// of the module routine's call; the raw reads run in one read transaction
// too, and each case's reads end with it, ours as the board ends them.
//
// Every case runs in several repetitions whose order is shuffled among all
// the cases' (Google Benchmark's random interleaving); the table at the end
// gives each case's median time per operation with the lowest and highest
// repetition, and ours / raw as the median of the repetitions' ratios.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "host/host.h"
#include "server/host_api/host_api.h"

namespace {

namespace fs = std::filesystem;

using korvane::bench::key0_of;
using korvane::bench::key1_of;
using korvane::bench::make_record;
using korvane::bench::row_count;
using korvane::bench::record_length;
constexpr unsigned longest = 4000;

void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

// SQLite on its own: the schema, pragmas and statements of a data file.
struct raw_file {
  sqlite3* db = nullptr;
  sqlite3_stmt* fetch_equal = nullptr;
  sqlite3_stmt* fetch_greater = nullptr;
  sqlite3_stmt* range = nullptr;  // the whole walk as one query
  sqlite3_stmt* range_from = nullptr;  // the walk from a key on, as one query
  sqlite3_stmt* range_data = nullptr;  // the same, reading the records alone
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* update = nullptr;

  explicit raw_file(const fs::path& path) {
    check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                          nullptr),
          db, "open");
    check(sqlite3_exec(db,
                       "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                       "CREATE TABLE records (id INTEGER PRIMARY KEY AUTOINCREMENT, key0 BLOB NOT NULL,"
                       " key1 BLOB NOT NULL, data BLOB NOT NULL);"
                       "CREATE INDEX records_key0 ON records (key0, id);"
                       "CREATE INDEX records_key1 ON records (key1, id);",
                       nullptr, nullptr, nullptr),
          db, "schema");
    prepare("SELECT id, data FROM records WHERE key0 = ?1 ORDER BY id LIMIT 1", fetch_equal);
    prepare("SELECT id, data FROM records WHERE key0 > ?1 ORDER BY key0, id LIMIT 1", fetch_greater);
    prepare("SELECT id, data FROM records WHERE key0 > ?1 ORDER BY key0, id", range);
    prepare("SELECT id, data FROM records WHERE key0 >= ?1 ORDER BY key0, id", range_from);
    prepare("SELECT data FROM records WHERE key0 >= ?1 ORDER BY key0, id", range_data);
    prepare("INSERT INTO records (key0, key1, data) VALUES (?1, ?2, ?3)", insert);
    prepare("UPDATE records SET key0 = ?1, key1 = ?2, data = ?3 WHERE id = ?4", update);
  }
  ~raw_file() {
    for (auto* s : {fetch_equal, fetch_greater, range, range_from, range_data, insert, update}) sqlite3_finalize(s);
    sqlite3_close_v2(db);
  }
  void prepare(const char* sql, sqlite3_stmt*& s) {
    check(sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr), db, sql);
  }
  // One fetch as the host does it: bind, step, copy the record out.
  bool fetch(sqlite3_stmt* s, const std::string& key, char* buffer, int64_t& id) {
    sqlite3_bind_blob(s, 1, key.data(), int(key.size()), SQLITE_TRANSIENT);
    bool found = sqlite3_step(s) == SQLITE_ROW;
    if (found) {
      id = sqlite3_column_int64(s, 0);
      std::memcpy(buffer, sqlite3_column_blob(s, 1), size_t(sqlite3_column_bytes(s, 1)));
    }
    sqlite3_reset(s);
    return found;
  }
  bool write(sqlite3_stmt* s, const std::string& r, int64_t id = 0) {
    std::string k0 = key0_of(r), k1 = key1_of(r);
    sqlite3_bind_blob(s, 1, k0.data(), int(k0.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 2, k1.data(), int(k1.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(s, 3, r.data(), int(r.size()), SQLITE_TRANSIENT);
    if (id) sqlite3_bind_int64(s, 4, id);
    bool done = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_reset(s);
    return done;
  }
};

struct fixture {
  fs::path dir;
  std::unique_ptr<korvane::runtime> runtime;
  host_data_file* ours = nullptr;
  std::unique_ptr<raw_file> raw;
  std::vector<std::string> keys;  // every key 0, shuffled
  std::string near_end_key;       // the key 0 of the 100th record from the end
  std::vector<char> buffer = std::vector<char>(longest);
};

fixture* shared = nullptr;

// The reads of one case, ours: they end as the board ends them after a
// module routine's call.
struct our_reads {
  ~our_reads() { shared->ours->file->release_cursors(); }
};
// The reads of one case, raw: in one read transaction.
struct raw_reads {
  raw_reads() { check(sqlite3_exec(shared->raw->db, "BEGIN", nullptr, nullptr, nullptr), shared->raw->db, "begin"); }
  ~raw_reads() { sqlite3_exec(shared->raw->db, "COMMIT", nullptr, nullptr, nullptr); }
};

void set_up() {
  spdlog::set_level(spdlog::level::warn);
  shared = new fixture();
  std::string pattern = (fs::temp_directory_path() / "korvane-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::exit(1);
  shared->dir = pattern;
  shared->runtime = std::make_unique<korvane::runtime>(shared->dir);
  korvane::attach_runtime(*shared->runtime);
  shared->runtime->open_storage();
  std::ofstream(shared->dir / "bench.keys") << "key 0 0 30\nkey 1 30 30\n";
  shared->ours = host_open_data_file("bench.dat", longest);
  if (!shared->ours) std::exit(1);
  host_select_data_file(shared->ours);
  shared->raw = std::make_unique<raw_file>(shared->dir / "raw.dat");
  // Loading is not what is measured: the same rows go into both files, in
  // one transaction each (ours through a second connection).
  sqlite3* loader = nullptr;
  check(sqlite3_open_v2((shared->dir / "bench.dat").c_str(), &loader, SQLITE_OPEN_READWRITE, nullptr), loader,
        "open");
  sqlite3_stmt* load = nullptr;
  check(sqlite3_prepare_v2(loader, "INSERT INTO records (key0, key1, data) VALUES (?1, ?2, ?3)", -1, &load,
                           nullptr),
        loader, "prepare");
  for (sqlite3* db : {shared->raw->db, loader}) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int i = 0; i < row_count; ++i) {
    std::string r = make_record(i);
    shared->raw->write(shared->raw->insert, r);
    std::string k0 = key0_of(r), k1 = key1_of(r);
    sqlite3_bind_blob(load, 1, k0.data(), int(k0.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(load, 2, k1.data(), int(k1.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(load, 3, r.data(), int(r.size()), SQLITE_TRANSIENT);
    check(sqlite3_step(load), loader, "load");
    sqlite3_reset(load);
    shared->keys.push_back(k0);
  }
  for (sqlite3* db : {shared->raw->db, loader}) check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_finalize(load);
  sqlite3_close_v2(loader);
  std::vector<std::string> sorted = shared->keys;
  std::sort(sorted.begin(), sorted.end());
  shared->near_end_key = sorted[sorted.size() - 100];
  std::shuffle(shared->keys.begin(), shared->keys.end(), std::mt19937(42));
  current_channel = 1;
}

void tear_down() {
  host_restore_data_file();
  host_close_data_file(shared->ours);
  korvane::detach_runtime(*shared->runtime);
  shared->raw.reset();
  std::error_code ignored;
  fs::remove_all(shared->dir, ignored);
  delete shared;
}

void fetch_equal_ours(benchmark::State& state) {
  our_reads reads;
  size_t i = 0;
  for (auto _ : state) {
    const std::string& key = shared->keys[i++ % shared->keys.size()];
    benchmark::DoNotOptimize(host_fetch_record(shared->buffer.data(), key.c_str(), 0, host_fetch_equal));
  }
}
void fetch_equal_raw(benchmark::State& state) {
  raw_reads reads;
  size_t i = 0;
  int64_t id = 0;
  for (auto _ : state) {
    const std::string& key = shared->keys[i++ % shared->keys.size()];
    benchmark::DoNotOptimize(shared->raw->fetch(shared->raw->fetch_equal, key, shared->buffer.data(), id));
  }
}

// One step of a walk over key 0: greater than the key in the buffer, which
// the fetch then overwrites. At the end the walk starts again.
void walk_greater_ours(benchmark::State& state) {
  our_reads reads;
  char* buffer = shared->buffer.data();
  buffer[0] = 0;
  for (auto _ : state) {
    if (!host_fetch_record(buffer, buffer, 0, host_fetch_greater)) buffer[0] = 0;
  }
}
// The same walk as one raw range query, stepped once an iteration.
void walk_range_raw(benchmark::State& state) {
  raw_reads reads;
  sqlite3_stmt* s = shared->raw->range;
  char* buffer = shared->buffer.data();
  sqlite3_bind_blob(s, 1, "", 0, SQLITE_STATIC);
  for (auto _ : state) {
    if (sqlite3_step(s) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int64(s, 0));
      std::memcpy(buffer, sqlite3_column_blob(s, 1), size_t(sqlite3_column_bytes(s, 1)));
    } else {
      sqlite3_reset(s);
    }
  }
  sqlite3_reset(s);
}

// A walk over 100 records near the end, begun again at its start key after
// the hundredth (greater or equal, then greater from the key in the buffer),
// as a logon's walk goes; all its pages are in SQLite's cache.
constexpr int near_walk = 100;
void walk_near_ours(benchmark::State& state) {
  our_reads reads;
  char* buffer = shared->buffer.data();
  const char* start = shared->near_end_key.c_str();
  int met = 0;
  for (auto _ : state) {
    if (met++ % near_walk == 0)
      host_fetch_record(buffer, start, 0, host_fetch_greater_or_equal);
    else
      host_fetch_record(buffer, buffer, 0, host_fetch_greater);
  }
}
// The raw walk reads each record's id, as a program that may then rewrite the
// record it met would (and as the range query above does); the data-only
// walk reads the records alone, the least a program that only reads does.
void walk_near(benchmark::State& state, bool with_id) {
  raw_reads reads;
  sqlite3_stmt* s = with_id ? shared->raw->range_from : shared->raw->range_data;
  const int data = with_id ? 1 : 0;
  char* buffer = shared->buffer.data();
  const std::string& start = shared->near_end_key;
  sqlite3_bind_blob(s, 1, start.data(), int(start.size()), SQLITE_STATIC);
  int met = 0;
  for (auto _ : state) {
    if (met++ % near_walk == 0) sqlite3_reset(s);
    if (sqlite3_step(s) != SQLITE_ROW) break;
    if (with_id) benchmark::DoNotOptimize(sqlite3_column_int64(s, 0));
    std::memcpy(buffer, sqlite3_column_blob(s, data), size_t(sqlite3_column_bytes(s, data)));
  }
  sqlite3_reset(s);
}
void walk_near_raw(benchmark::State& state) { walk_near(state, true); }
void walk_near_raw_data(benchmark::State& state) { walk_near(state, false); }

// Each insert commits on its own, as every write of the service does.
void insert_ours(benchmark::State& state) {
  int i = row_count;
  for (auto _ : state) {
    std::string r = make_record(i++);
    benchmark::DoNotOptimize(host_insert_record(r.data(), unsigned(r.size())));
  }
}
void insert_raw(benchmark::State& state) {
  int i = row_count;
  for (auto _ : state) {
    std::string r = make_record(i++);
    benchmark::DoNotOptimize(shared->raw->write(shared->raw->insert, r));
  }
}

// Rewrites the record last fetched (ours) or the same row by id (raw).
void update_ours(benchmark::State& state) {
  std::string r = make_record(1234);
  host_fetch_record(shared->buffer.data(), key0_of(r).c_str(), 0, host_fetch_equal);
  for (auto _ : state) {
    r[260] = char('a' + state.iterations() % 26);
    benchmark::DoNotOptimize(host_update_record(r.data(), unsigned(r.size())));
  }
}
void update_raw(benchmark::State& state) {
  std::string r = make_record(1234);
  int64_t id = 0;
  shared->raw->fetch(shared->raw->fetch_equal, key0_of(r), shared->buffer.data(), id);
  for (auto _ : state) {
    r[260] = char('a' + state.iterations() % 26);
    benchmark::DoNotOptimize(shared->raw->write(shared->raw->update, r, id));
  }
}

// Keeps every repetition's time per operation, shows the aggregates, and
// prints the table of medians and ratios at the end.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        times_[run.run_name.function_name].push_back(run.GetAdjustedRealTime() *
                                                     benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                                                     benchmark::GetTimeUnitMultiplier(run.time_unit));
      if (run.run_type == Run::RT_Aggregate) shown.push_back(run);
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }
  void print_ratios() const {
    std::printf("\nbaseline: raw SQLite, the same schema, pragmas and rows, its statements prepared once\n");
    std::printf("median [lowest..highest] of the repetitions\n");
    std::printf("%-28s %24s %24s %22s %7s\n", "operation", "ours (ns)", "raw (ns)", "ours / raw", "target");
    struct row {
      const char *name, *ours, *raw, *target;
    } rows[] = {
        {"fetch_equal", "fetch_equal_ours", "fetch_equal_raw", "1.25x"},
        {"walk step, whole file", "walk_greater_ours", "walk_range_raw", "1.1x"},
        {"walk step, 100 in cache", "walk_near_ours", "walk_near_raw", "1.1x"},
        {"  the same, raw data only", "walk_near_ours", "walk_near_raw_data", ""},
        {"insert", "insert_ours", "insert_raw", ""},
        {"update", "update_ours", "update_raw", ""},
    };
    for (const auto& r : rows) {
      auto ours = times_.find(r.ours), raw = times_.find(r.raw);
      if (ours == times_.end() || raw == times_.end()) continue;
      korvane::bench::figure o, w;
      for (double t : ours->second) o.add(t);
      for (double t : raw->second) w.add(t);
      std::printf("%-28s %24s %24s %21sx %7s\n", r.name, o.text("%.0f").c_str(), w.text("%.0f").c_str(),
                  korvane::bench::ratio_of(o, w).text().c_str(), r.target);
    }
  }

 private:
  std::map<std::string, std::vector<double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // Repetitions in a shuffled order unless the command line says otherwise.
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=5", interleave = "--benchmark_enable_random_interleaving=true";
  bool given = false;
  for (int i = 1; i < argc; ++i) given |= std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0;
  if (!given) {
    args.insert(args.begin() + 1, repetitions.data());
    args.insert(args.begin() + 2, interleave.data());
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  set_up();
  ratio_reporter reporter;
  // The reads first, among themselves, then the writes: a write between two
  // reads' repetitions would change the file they read.
  benchmark::RegisterBenchmark("fetch_equal_ours", fetch_equal_ours);
  benchmark::RegisterBenchmark("fetch_equal_raw", fetch_equal_raw);
  benchmark::RegisterBenchmark("walk_greater_ours", walk_greater_ours);
  benchmark::RegisterBenchmark("walk_range_raw", walk_range_raw);
  benchmark::RegisterBenchmark("walk_near_ours", walk_near_ours);
  benchmark::RegisterBenchmark("walk_near_raw", walk_near_raw);
  benchmark::RegisterBenchmark("walk_near_raw_data", walk_near_raw_data);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::ClearRegisteredBenchmarks();
  benchmark::RegisterBenchmark("insert_ours", insert_ours)->Iterations(300);
  benchmark::RegisterBenchmark("insert_raw", insert_raw)->Iterations(300);
  benchmark::RegisterBenchmark("update_ours", update_ours)->Iterations(300);
  benchmark::RegisterBenchmark("update_raw", update_raw)->Iterations(300);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  tear_down();
  benchmark::Shutdown();
  return 0;
}
