// What the benches share: figures kept per round and summed up as a median
// with its spread, rounds whose sides run in a shuffled order, and boards
// whose notice file (and reader records) are filled in one transaction. A
// bench compares two sides in the same run, ours and its baseline, and says
// which baseline it is; a side's figure is the median over the rounds, and a
// ratio is the median of the rounds' own ratios, so that a round slowed by
// the rest of the machine moves neither.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/records.h"
#include "server/dates/dates.h"
#include "server/storage/storage_engine.h"
#include "tests/support/filler_messages.h"

namespace korvane::bench {

namespace fs = std::filesystem;

// ---- figures ------------------------------------------------------------------

// One figure measured once a round, kept in round order.
class figure {
 public:
  void add(double value) { values_.push_back(value); }
  bool empty() const { return values_.empty(); }
  const std::vector<double>& values() const { return values_; }
  double median() const {
    if (values_.empty()) return 0;
    std::vector<double> v = sorted();
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  double low() const { return values_.empty() ? 0 : sorted().front(); }
  double high() const { return values_.empty() ? 0 : sorted().back(); }
  // "median [lowest..highest]", each value printed with format.
  std::string text(const char* format = "%.2f") const {
    char m[32], l[32], h[32];
    std::snprintf(m, sizeof m, format, median());
    std::snprintf(l, sizeof l, format, low());
    std::snprintf(h, sizeof h, format, high());
    return std::string(m) + " [" + l + ".." + h + "]";
  }

 private:
  std::vector<double> sorted() const {
    std::vector<double> v = values_;
    std::sort(v.begin(), v.end());
    return v;
  }
  std::vector<double> values_;
};

// a / b round by round: both measured in the same rounds.
inline figure ratio_of(const figure& a, const figure& b) {
  figure r;
  for (size_t i = 0; i < std::min(a.values().size(), b.values().size()); ++i)
    if (b.values()[i] > 0) r.add(a.values()[i] / b.values()[i]);
  return r;
}

// The order in which the sides of one round run: every side once, shuffled.
inline std::vector<size_t> shuffled_sides(size_t sides, std::mt19937& random) {
  std::vector<size_t> order(sides);
  for (size_t i = 0; i < sides; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), random);
  return order;
}

// ---- boards -------------------------------------------------------------------

inline void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// ---- rows of a data file ------------------------------------------------------

// The data-file benches' rows: notice-shaped records of record_length bytes,
// the two 30-byte key fields filled and a body, row_count of them to a file.
constexpr int row_count = 10000;
constexpr unsigned record_length = 300;

inline std::string make_record(int i) {
  std::string r(record_length, '\0');
  char key[32];
  std::snprintf(key, sizeof key, "\x05%5u%5u", 10000u + unsigned(i) / 50, unsigned(i % 50) * 700u);
  std::memcpy(r.data(), key, std::strlen(key));
  std::snprintf(key, sizeof key, "\x05%5u%5u", 10000u + unsigned(i * 7919 % row_count) / 50, unsigned(i % 50));
  std::memcpy(r.data() + 30, key, std::strlen(key));
  for (unsigned k = 251; k < record_length - 1; ++k) r[k] = char('a' + (i + k) % 26);
  return r;
}

inline std::string key0_of(const std::string& r) { return std::string(r.c_str()); }
inline std::string key1_of(const std::string& r) { return std::string(r.c_str() + 30); }

// ---- when the visit benches' notices were posted --------------------------------

constexpr int notices_per_day = 100;

struct moment {
  uint16_t date, time;
  civil_time civil;
};

// Notice i was posted on day i / 100 (days 1 to 25 of each month from January
// 2024) at 08:00 plus 2 seconds times i % 100.
inline moment posted(int i) {
  int day = i / notices_per_day, j = i % notices_per_day;
  civil_time t{2024, 1 + day / 25, 1 + day % 25, 8, j / 30, (j % 30) * 2};
  return {pack_date(t.year, t.month, t.day), pack_time(t.hour, t.minute, t.second), t};
}

// Where the walk of k new notices starts: the k-th notice from the end, or,
// for k = 0, later that last day than any notice.
inline moment start_for(int k, int notice_count) {
  if (k > 0) return posted(notice_count - k);
  moment last = posted(notice_count - 1);
  last.civil.hour = 23;
  last.civil.minute = 0;
  last.civil.second = 0;
  last.time = pack_time(23, 0, 0);
  return last;
}

inline std::string notice_key(uint16_t date, uint16_t time) {
  char text[32];
  std::snprintf(text, sizeof text, "\x05%5u%5u", static_cast<unsigned>(date), static_cast<unsigned>(time));
  return text;
}

// What a bench's notice is made of; the rest of the record is as the module
// writes a notice for everyone, expiring in 2030.
struct notice_draft {
  uint16_t posted_date = 0;
  uint16_t posted_time = 0;
  char category = '0';
  uint8_t flags = 0;
  std::string required_key;
  std::string subject;
  size_t body_length = 200;
};

// Records written straight into a data file of the board's own schema, in
// one transaction: the set-up of a bench, not what it measures.
class record_loader {
 public:
  // REQUIRES: the data file exists (made by the host's keyed-file code, so
  // its schema and key definitions are the board's).
  explicit record_loader(const fs::path& file) {
    check(sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), db_, "open");
    check(sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr), db_, "begin");
    check(sqlite3_prepare_v2(db_, "INSERT INTO records (key0, key1, data) VALUES (?1, ?2, ?3)", -1, &insert_,
                             nullptr),
          db_, "prepare");
  }
  ~record_loader() {
    sqlite3_finalize(insert_);
    sqlite3_close_v2(db_);
  }
  record_loader(const record_loader&) = delete;
  record_loader& operator=(const record_loader&) = delete;

  // Keys as the file's definitions extract them: key 0 from offset 0 and key
  // 1 from offset 30, 30 bytes each, up to the first NUL.
  void add(const std::string& record) {
    std::string k0(record.c_str(), strnlen(record.c_str(), 30));
    std::string k1(record.c_str() + 30, strnlen(record.c_str() + 30, 30));
    sqlite3_bind_blob(insert_, 1, k0.data(), static_cast<int>(k0.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert_, 2, k1.data(), static_cast<int>(k1.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert_, 3, record.data(), static_cast<int>(record.size()), SQLITE_TRANSIENT);
    check(sqlite3_step(insert_), db_, "insert");
    sqlite3_reset(insert_);
  }
  void add_notice(const notice_draft& draft) {
    std::string record(252 + draft.body_length, '\0');
    auto* n = reinterpret_cast<notice_record*>(record.data());
    std::string key = notice_key(draft.posted_date, draft.posted_time);
    std::memcpy(n->primary_key, key.data(), key.size());
    std::memcpy(n->posted_key, key.data(), key.size());
    n->posted_date = draft.posted_date;
    n->posted_time = draft.posted_time;
    std::snprintf(n->subject, sizeof n->subject, "%s", draft.subject.c_str());
    std::snprintf(n->required_key, sizeof n->required_key, "%s", draft.required_key.c_str());
    n->min_age = 0;
    n->max_age = 99;
    n->notice_flags = draft.flags;
    n->expiry_date = static_cast<uint16_t>((2030 - 1980) << 9 | 1 << 5 | 1);
    n->category = draft.category;
    std::memset(record.data() + 251, 'b', draft.body_length);
    add(record);
  }
  // A reader record as the logon routine leaves it.
  void add_reader(const std::string& user_id, uint16_t last_logon, uint16_t last_logoff, uint16_t previous_logon) {
    std::string record(252, '\0');
    auto* r = reinterpret_cast<reader_record*>(record.data());
    std::snprintf(r->reader_key, sizeof r->reader_key, "\x01%s", user_id.c_str());
    r->last_logon_time = last_logon;
    r->last_logoff_time = last_logoff;
    r->previous_logon_time = previous_logon;
    add(record);
  }
  void commit() { check(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr), db_, "commit"); }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

// Makes korvane.dat in dir with the board's schema, empty.
inline void make_notice_file(const fs::path& dir, unsigned longest_record = 4000 + 252) {
  open_storage(dir)->open_keyed_file(dir / "korvane.dat", dir / "korvane.keys", longest_record).reset();
}

// A korvane.msg that words the notice messages plainly (15 to 18, and 20 of
// S) and fills in every other message the module shows.
inline void write_bench_messages(const fs::path& dir) {
  std::ofstream out(dir / "korvane.msg", std::ios::trunc);
  out << "option 1 key \"SYSOP\"\noption 4 yesno no\n"
      << "message 15 \"\\e[1m%s %s  %s\\e[0m\\n%s\\n\"\n"
      << "message 16 \"%s %s  %s\\n%s\\n\"\n"
      << "message 17 \"\\e[1m%s %s  %s\\e[0m\\n%s\\n\"\n"
      << "message 18 \"%s %s  %s\\n%s\\n\"\n"
      << "message 20 \"%s %s  %s\\n\"\n"
      << "message 55 \"You have new mail.\\n\"\n"
      << korvane::test_support::filler_messages({15, 16, 17, 18, 20, 55});
}

}  // namespace korvane::bench
