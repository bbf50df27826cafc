// Logon delivery against a notice file of 10,000 notices and 1,000 users,
// through the real board: the module is loaded by the host and every logon
// runs its logon routine (reader record, walk, durable reader update, output).
// The same rows are then read by raw SQLite on the same file, as the baseline:
// one range query over key 0 for the walk, one indexed lookup for k = 0, and
// the whole logon's work (reader lookup, walk, reader lookup, durable update)
// done raw. Usage: delivery_bench [DIR] (the board is built in DIR, by default
// bench/delivery_data in the build tree; give a tmpfs folder to take fsync
// out of the figures).
#include <spdlog/spdlog.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/records.h"
#include "server/datafiles/keyed_file.h"
#include "server/dates/dates.h"
#include "server/runtime/runtime.h"
#include "server/session/board.h"

namespace fs = std::filesystem;
using namespace korvane;
using bench_clock = std::chrono::steady_clock;

namespace {

constexpr int notice_count = 10000;
constexpr int user_count = 1000;
constexpr int days = 100;  // 100 notices a day
constexpr int per_day = notice_count / days;
constexpr unsigned longest_record = 4000 + 252;

struct moment {
  uint16_t date, time;
  civil_time civil;
};

// Notice i was posted on day i / 100 (January to April 2024, days 1 to 25 of
// each month) at 08:00 plus 2 seconds times i % 100.
moment posted(int i) {
  int day = i / per_day, j = i % per_day;
  civil_time t{2024, 1 + day / 25, 1 + day % 25, 8, j / 30, (j % 30) * 2};
  return {pack_date(t.year, t.month, t.day), pack_time(t.hour, t.minute, t.second), t};
}

std::string key_text(uint16_t date, uint16_t time) {
  char text[32];
  std::snprintf(text, sizeof text, "\x05%5u%5u", static_cast<unsigned>(date), static_cast<unsigned>(time));
  return text;
}

std::string key_of_field(const std::string& record, size_t offset) {
  std::string field = record.substr(offset, 30);
  return field.substr(0, field.find('\0'));
}

void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

struct raw_db {
  sqlite3* db = nullptr;
  explicit raw_db(const fs::path& file) {
    check(sqlite3_open(file.c_str(), &db), db, "open");
    check(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr), db,
          "pragmas");
  }
  ~raw_db() { sqlite3_close(db); }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), db, sql);
    return s;
  }
};

// The notices, written in one transaction (inserting them one durable write
// at a time would only slow the set-up). The file itself is created by the
// host's keyed-file code, so its schema and key definitions are the board's.
void build_notice_file(const fs::path& dir) {
  keyed_file::open(dir / "korvane.dat", dir / "korvane.keys", longest_record).reset();
  raw_db raw(dir / "korvane.dat");
  check(sqlite3_exec(raw.db, "BEGIN", nullptr, nullptr, nullptr), raw.db, "begin");
  sqlite3_stmt* insert = raw.prepare("INSERT INTO records (key0, key1, data) VALUES (?1, ?2, ?3)");
  std::string body(200, 'b');
  for (int i = 0; i < notice_count; ++i) {
    moment m = posted(i);
    std::string record(252 + body.size(), '\0');
    auto* n = reinterpret_cast<notice_record*>(record.data());
    std::string key = key_text(m.date, m.time);
    std::memcpy(n->primary_key, key.data(), key.size());
    std::memcpy(n->posted_key, key.data(), key.size());
    n->posted_date = m.date;
    n->posted_time = m.time;
    std::snprintf(n->subject, sizeof n->subject, "Notice number %d", i);
    n->min_age = 0;
    n->max_age = 99;
    n->expiry_date = pack_date(2030, 1, 1);
    n->category = '0';
    std::memcpy(record.data() + 251, body.data(), body.size());
    sqlite3_bind_blob(insert, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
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
      << "message 55 \"You have new mail.\\n\"\n";
}

// Where the walk of k new notices starts: the k-th notice from the end, or,
// for k = 0, later that last day than any notice.
moment start_for(int k) {
  if (k > 0) return posted(notice_count - k);
  moment last = posted(notice_count - 1);
  last.civil.hour = 23;
  last.civil.minute = 0;
  last.civil.second = 0;
  last.time = pack_time(23, 0, 0);
  return last;
}

double seconds_since(bench_clock::time_point start) {
  return std::chrono::duration<double>(bench_clock::now() - start).count();
}

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) try {
  spdlog::set_level(spdlog::level::warn);
  fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::path(KORVANE_BINARY_DIR) / "bench" / "delivery_data";
  fs::remove_all(dir);
  fs::create_directories(dir);
  write_messages(dir);
  fill_data_directory(dir);
  auto setup_start = bench_clock::now();
  build_notice_file(dir);

  board b(dir);
  std::vector<account> users;
  for (int u = 0; u < user_count; ++u) {
    account a;
    a.user_id = "reader" + std::to_string(u);
    b.accounts().save(a);
    users.push_back(a);
  }
  b.start(board_settings{});
  size_t output_bytes = 0;
  std::vector<channel*> channels;
  for (int u = 0; u < user_count; ++u)
    channels.push_back(&b.open_channel([&](std::string_view text) { output_bytes += text.size(); }));
  std::printf("set-up: %d notices, %d users in %.1f s (%s)\n", notice_count, user_count, seconds_since(setup_start),
              dir.c_str());

  const int ks[] = {0, 10, 100};
  double ours[3] = {}, shown_per_logon[3] = {};
  for (int ki = 0; ki < 3; ++ki) {
    int k = ks[ki];
    moment start = start_for(k);
    host_runtime().clock.set(start.civil);
    for (auto& a : users) a.last_use_date = start.date;
    // One untimed logon each puts last_logon_time at the start time; every
    // later logon at the same clock starts its walk there again.
    for (int u = 0; u < user_count; ++u) b.log_on(*channels[u], users[u]);
    int rounds = k == 100 ? 2 : 5;
    size_t bytes_before = output_bytes;
    auto t0 = bench_clock::now();
    for (int r = 0; r < rounds; ++r)
      for (int u = 0; u < user_count; ++u) b.log_on(*channels[u], users[u]);
    ours[ki] = seconds_since(t0) / (rounds * user_count);
    shown_per_logon[ki] = static_cast<double>(output_bytes - bytes_before) / (rounds * user_count);
  }
  for (auto* c : channels) b.close_channel(*c);

  // The same rows, raw, on the same file.
  raw_db raw(dir / "korvane.dat");
  sqlite3_stmt* range = raw.prepare("SELECT data FROM records WHERE key0 >= ?1 ORDER BY key0, id");
  sqlite3_stmt* lookup = raw.prepare("SELECT id, data FROM records WHERE key0 = ?1 ORDER BY key0, id LIMIT 1");
  sqlite3_stmt* update = raw.prepare("UPDATE records SET key1 = ?1, data = ?2 WHERE id = ?3");
  std::string buffer;
  auto raw_walk = [&](const std::string& key) {
    int rows = 0;
    sqlite3_bind_blob(range, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    while (sqlite3_step(range) == SQLITE_ROW) {
      buffer.assign(static_cast<const char*>(sqlite3_column_blob(range, 0)),
                    static_cast<size_t>(sqlite3_column_bytes(range, 0)));
      ++rows;
    }
    sqlite3_reset(range);
    return rows;
  };
  auto raw_lookup = [&](const std::string& key, int64_t* id) {
    sqlite3_bind_blob(lookup, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    bool found = sqlite3_step(lookup) == SQLITE_ROW;
    if (found) {
      *id = sqlite3_column_int64(lookup, 0);
      buffer.assign(static_cast<const char*>(sqlite3_column_blob(lookup, 1)),
                    static_cast<size_t>(sqlite3_column_bytes(lookup, 1)));
    }
    sqlite3_reset(lookup);
    return found;
  };
  std::vector<std::string> reader_keys;
  for (const auto& a : users) reader_keys.push_back("\x01" + a.user_id);

  double walk_only[3] = {}, same_work[3] = {}, single_lookup = 0;
  int rows_met[3] = {};
  for (int ki = 0; ki < 3; ++ki) {
    moment start = start_for(ks[ki]);
    std::string key = key_text(start.date, start.time);
    int rounds = 20;
    auto t0 = bench_clock::now();
    for (int r = 0; r < rounds; ++r)
      for (int u = 0; u < user_count; ++u) rows_met[ki] = raw_walk(key);
    walk_only[ki] = seconds_since(t0) / (rounds * user_count);

    t0 = bench_clock::now();
    for (int u = 0; u < user_count; ++u) {
      int64_t id = 0;
      raw_lookup(reader_keys[u], &id);
      raw_walk(key);
      if (!raw_lookup(reader_keys[u], &id)) continue;
      std::memcpy(buffer.data() + 30, &start.time, 2);
      std::string key1 = key_of_field(buffer, 30);
      sqlite3_bind_blob(update, 1, key1.data(), static_cast<int>(key1.size()), SQLITE_STATIC);
      sqlite3_bind_blob(update, 2, buffer.data(), static_cast<int>(buffer.size()), SQLITE_STATIC);
      sqlite3_bind_int64(update, 3, id);
      check(sqlite3_step(update), raw.db, "update");
      sqlite3_reset(update);
    }
    same_work[ki] = seconds_since(t0) / user_count;
  }
  {
    int rounds = 50;
    auto t0 = bench_clock::now();
    int64_t id = 0;
    for (int r = 0; r < rounds; ++r)
      for (int u = 0; u < user_count; ++u) raw_lookup(reader_keys[u], &id);
    single_lookup = seconds_since(t0) / (rounds * user_count);
  }
  sqlite3_finalize(range);
  sqlite3_finalize(lookup);
  sqlite3_finalize(update);

  std::printf("\n%-5s %12s %10s %14s %14s %10s %14s %10s\n", "k", "logons/s", "us/logon", "raw walk us",
              "ours/raw(<1.5)", "raw all us", "ours/raw all", "bytes out");
  for (int ki = 0; ki < 3; ++ki) {
    std::printf("%-5d %12.0f %10.1f %14.2f %14.2f %10.1f %14.2f %10.0f   (rows met raw: %d)\n", ks[ki],
                1.0 / ours[ki], ours[ki] * 1e6, walk_only[ki] * 1e6, ours[ki] / walk_only[ki], same_work[ki] * 1e6,
                ours[ki] / same_work[ki], shown_per_logon[ki], rows_met[ki]);
  }
  std::printf("\nsingle indexed lookup: %.2f us; k = 0 logon / lookup = %.1f (target 2)\n", single_lookup * 1e6,
              ours[0] / single_lookup);
  std::printf("growth with k: k=10 / k=0 = %.2f, k=100 / k=0 = %.2f\n", ours[1] / ours[0], ours[2] / ours[0]);
  std::printf("peak memory (ru_maxrss): %ld KiB\n", peak_rss_kb());
  b.stop();
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "delivery_bench: %s\n", e.what());
  return 1;
}
