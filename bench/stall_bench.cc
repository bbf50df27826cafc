// Stall bench: how long one user's command keeps every other user waiting.
// A real korvane-host serve on a board of many notices (100,000 and
// 1,000,000 by default); a probing caller (Kim) at the main menu asks who is
// online again and again, each question sent once the last answer came,
// while another caller runs the board's longest walks:
//
//   logon    a logon after a long absence (the last visit on the first day):
//            the logon walk passes over every notice since then
//   N        N0 inside the notices module: category 0 since the first day,
//            which holds one notice in a thousand, so the walk passes over
//            nearly everything and shows little
//   S        S from the first day: every notice's subject, far more than a
//            caller's output may hold
//
// The figure of a command is the probe's longest wait for an answer among
// the questions that were waiting while the command ran (from its line sent
// to its prompt back; a More prompt on the way is answered with Q), in ms.
// The target: at most 50 ms on 100,000 notices. The walker's own time to
// its prompt is shown beside it.
//
// Sides: ours, and the landed host built beside it (--baseline BINARY or
// KORVANE_BASELINE_HOST), each serving a copy of the same board, both
// running; each round takes both in a shuffled order, each side with a user
// of its own who has been away since the first day. Figures are medians
// [lowest..highest] of the rounds; the ratio is landed / ours round by round.
//
// The boards are built once through the board's own files (korvane-host
// serve --prepare, then the notices written into its data file in one
// transaction) and kept under bench/stall_data in the build tree; a
// 1,000,000-notice board takes a while the first time. This is no test: it
// is not run by ctest.
//
//   stall_bench [--notices N[,N...]] [--rounds R] [--baseline BINARY]
//   (KORVANE_HOST picks our binary)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "server/accounts/account_store.h"
#include "server/accounts/passwords.h"
#include "server/dates/dates.h"
#include "server/storage/storage_engine.h"
#include "tests/support/board_process.h"
#include "tests/support/telnet_client.h"

namespace {

namespace fs = std::filesystem;
namespace ts = korvane::test_support;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;
using korvane::bench::figure;

const std::string password = "stall-bench-password-7Qx";
constexpr int per_day = 200;        // notices a day, 30 s apart from 08:00
constexpr int rare_every = 1000;    // one notice in this many is in category 0
constexpr int most_rounds = 20;     // users away since the first day, one a round
const int first_year = 2010;

std::chrono::sys_days first_day() { return std::chrono::sys_days(std::chrono::year(first_year) / 1 / 1); }

uint16_t day_date(int day) {
  std::chrono::year_month_day ymd(first_day() + std::chrono::days(day));
  return korvane::pack_date(static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                            static_cast<int>(static_cast<unsigned>(ymd.day())));
}

std::string away_user(const std::string& side, int round) { return "away " + side + " " + std::to_string(round); }

const char* const side_names[] = {"ours", "landed"};

// The board of count notices, made once and kept: template/ holds it ready
// to copy.
fs::path board_template(const std::string& binary, size_t count) {
  fs::path root = fs::path(KORVANE_BINARY_DIR) / "bench" / "stall_data" / ("notices-" + std::to_string(count));
  fs::path dir = root / "template";
  if (fs::exists(root / "complete")) return dir;
  fs::remove_all(root);
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  std::ofstream(dir / "korvane.toml") << "port = 0\nmax_channels = 16\nidle_timeout_minutes = 0\n"
                                      << "password_cost = { ops_limit = 1, mem_limit = 8192 }\n";
  std::fprintf(stderr, "stall_bench: building a board of %zu notices in %s\n", count, dir.c_str());
  ts::tool_result prepared = ts::run_tool(binary, {"serve", "--data", dir.string(), "--prepare"}, "",
                                          {"KORVANE_SYSOP_PASSWORD=" + ts::sysop_password});
  if (!prepared.status.clean()) throw std::runtime_error("serve --prepare failed:\n" + prepared.output);
  {
    korvane::bench::record_loader load(dir / "korvane.dat");
    for (size_t i = 0; i < count; ++i) {
      int day = static_cast<int>(i / per_day);
      int seconds = static_cast<int>(i % per_day) * 30;
      load.add_notice({.posted_date = day_date(day),
                       .posted_time = korvane::pack_time(8 + seconds / 3600, seconds / 60 % 60, seconds % 60),
                       .category = i % rare_every == 0 ? '0' : '1',
                       .subject = "Notice " + std::to_string(i),
                       .body_length = 100});
    }
    load.commit();
  }
  std::string hash = korvane::hash_password(password, korvane::password_cost{"custom", 1, 8192});
  auto store = korvane::open_storage(dir)->open_account_store();
  korvane::account kim;
  kim.user_id = "Kim";
  kim.password_hash = hash;
  kim.last_use_date = day_date(static_cast<int>(count / per_day));
  kim.visited = true;
  store->save(kim);
  for (const char* side : side_names) {
    for (int round = 0; round < most_rounds; ++round) {
      korvane::account away;
      away.user_id = away_user(side, round);
      away.password_hash = hash;
      away.last_use_date = day_date(0);
      away.visited = true;
      store->save(away);
    }
  }
  store.reset();
  std::ofstream(root / "complete") << count << "\n";
  return dir;
}

// Kim, asking who is online as soon as each answer has come. Every question
// is kept: when it was sent and when its answer came.
class probe {
 public:
  explicit probe(uint16_t port) : client_(port) {}
  ~probe() { stop(); }

  bool log_on() { return ts::log_on(client_, "Kim", password); }
  void start() {
    thread_ = std::thread([this] {
      while (!stopping_) {
        auto sent = clock_type::now();
        if (!client_.send_line("w")) {
          failed_ = true;
          break;
        }
        bool answered = client_.wait_for("Your choice: ", 300s);
        auto came = clock_type::now();
        {
          std::lock_guard lock(mutex_);
          asked_.push_back({sent, came});
        }
        if (!answered) {
          failed_ = true;
          break;
        }
        std::this_thread::sleep_for(1ms);
      }
      ended_ = true;
    });
  }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // The longest wait among the questions waiting at some time in [from, to],
  // ms; it waits (boundedly) for the question waiting at to to be answered.
  double longest_wait(clock_type::time_point from, clock_type::time_point to) {
    for (int i = 0; i < 30000 && !ended_; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (!asked_.empty() && asked_.back().came >= to) break;
      }
      std::this_thread::sleep_for(1ms);
    }
    std::lock_guard lock(mutex_);
    double longest = 0;
    for (const auto& q : asked_)
      if (q.came >= from && q.sent <= to)
        longest = std::max(longest, std::chrono::duration<double, std::milli>(q.came - q.sent).count());
    return longest;
  }
  bool failed() const { return failed_; }

 private:
  struct question {
    clock_type::time_point sent, came;
  };
  ts::telnet_client client_;
  std::thread thread_;
  std::atomic<bool> stopping_{false}, ended_{false}, failed_{false};
  std::mutex mutex_;
  std::vector<question> asked_;
};

// Waits for prompt, answering each More prompt on the way with Q.
bool wait_past_more(ts::telnet_client& c, const std::string& prompt) {
  for (;;) {
    int which = c.wait_for_one_of({"-- More --", prompt}, 300s);
    if (which == 1) return true;
    if (which != 0 || !c.send_keys("q")) return false;
  }
}

const char* const case_names[] = {"logon", "N", "S"};
constexpr int cases = 3;

struct side {
  std::string name, binary;
  fs::path data;
  std::unique_ptr<ts::board_process> host;
  std::unique_ptr<probe> kim;
  figure longest[cases], walker_ms[cases];
  int cut_off[cases] = {};  // rounds in which the board cut the walker off
  std::vector<std::string> failures;
};

// One visit of the round's away user: the three commands, each timed from
// the line sent to its prompt back, with the probe's longest wait meanwhile.
void visit(side& s, int round, const std::string& first_day_text) {
  ts::telnet_client walker(s.host->port());
  auto fail = [&](const std::string& what) {
    s.failures.push_back("round " + std::to_string(round) + ": " + what + "\n" + walker.text().substr(
                             walker.text().size() > 400 ? walker.text().size() - 400 : 0));
  };
  if (!(walker.wait_for("User id") && walker.send_line(away_user(s.name, round)) && walker.wait_for("Password: ")))
    return fail("no password prompt");
  struct command {
    std::string line, prompt;
    int measured;  // case index, -1: not measured
  };
  const command commands[] = {{password, "Your choice: ", 0},
                              {"a", "Your choice: ", -1},
                              {"n0", "Your choice: ", 1},
                              {"s " + first_day_text, "Your choice: ", 2},
                              {"x", "Your choice: ", -1}};
  for (const command& c : commands) {
    auto sent = clock_type::now();
    bool answered = walker.send_line(c.line) && wait_past_more(walker, c.prompt);
    auto back = clock_type::now();
    // A walker cut off by the board (its output past the cap) is one
    // outcome of the command: its end is the connection's.
    if (!answered && !(walker.closed() && c.measured >= 0)) return fail("no prompt after " + c.line);
    if (c.measured >= 0) {
      s.longest[c.measured].add(s.kim->longest_wait(sent, back));
      s.walker_ms[c.measured].add(std::chrono::duration<double, std::milli>(back - sent).count());
    }
    if (!answered) {
      ++s.cut_off[c.measured];
      return;
    }
  }
  walker.send_line("g");
  walker.wait_for_close(60s);
}

int run(const std::string& ours, const std::string& baseline, size_t count, int rounds) {
  fs::path board = board_template(ours, count);
  fs::path root = board.parent_path();
  std::vector<side> sides;
  sides.push_back({"ours", ours});
  if (!baseline.empty()) sides.push_back({"landed", baseline});
  for (side& s : sides) {
    s.data = root / ("run-" + s.name);
    fs::remove_all(s.data);
    fs::copy(board, s.data, fs::copy_options::recursive);
    s.host = std::make_unique<ts::board_process>(s.binary, s.data, root / ("run-" + s.name + ".out"),
                                                 std::vector<std::string>{}, std::vector<std::string>{});
    if (!s.host->wait_until_listening(600s)) {
      std::fprintf(stderr, "stall_bench: %s did not start:\n%s\n", s.binary.c_str(), s.host->output().c_str());
      return 1;
    }
    s.kim = std::make_unique<probe>(s.host->port());
    if (!s.kim->log_on()) {
      std::fprintf(stderr, "stall_bench: the probe could not log on at %s\n", s.binary.c_str());
      return 1;
    }
    s.kim->start();
  }
  const std::string first_day_text = korvane::format_date(day_date(0));
  std::mt19937 random(static_cast<unsigned>(count));
  for (int round = 0; round < rounds; ++round)
    for (size_t which : korvane::bench::shuffled_sides(sides.size(), random)) visit(sides[which], round, first_day_text);
  for (side& s : sides) {
    s.kim->stop();
    s.host->stop(120s);
  }

  std::printf("\n%zu notices (%d a day from %s; category 0 one in %d), %d round(s), sides in shuffled order\n", count,
              per_day, first_day_text.c_str(), rare_every, rounds);
  std::printf("  the probe's longest wait for an answer while the command ran, ms; median [lowest..highest]\n");
  std::printf("  baseline: %s\n", sides.size() > 1 ? ("the landed host " + baseline).c_str()
                                                   : "none given (--baseline BINARY)");
  std::printf("  %-8s %-26s %-26s %-22s %-24s %s\n", "command", "ours: probe waits", sides.size() > 1 ? "landed: probe waits" : "",
              sides.size() > 1 ? "landed / ours" : "", "ours: command took", sides.size() > 1 ? "landed: command took" : "");
  for (int c = 0; c < cases; ++c) {
    std::printf("  %-8s %-26s", case_names[c], sides[0].longest[c].text("%.1f").c_str());
    if (sides.size() > 1)
      std::printf(" %-26s %-22s", sides[1].longest[c].text("%.1f").c_str(),
                  (korvane::bench::ratio_of(sides[1].longest[c], sides[0].longest[c]).text() + "x").c_str());
    std::printf(" %-24s", sides[0].walker_ms[c].text("%.0f").c_str());
    if (sides.size() > 1) std::printf(" %s", sides[1].walker_ms[c].text("%.0f").c_str());
    for (const side& s : sides)
      if (s.cut_off[c]) std::printf("  (%s: the walker was cut off in %d of %d rounds)", s.name.c_str(), s.cut_off[c], rounds);
    std::printf("\n");
  }
  bool ok = true;
  for (side& s : sides) {
    if (s.kim->failed()) s.failures.push_back("the probe's connection ended or went unanswered");
    for (const auto& f : s.failures) {
      std::printf("%s: %s\n", s.name.c_str(), f.c_str());
      ok = false;
    }
    fs::remove_all(s.data);
  }
  std::fflush(stdout);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) try {
  std::vector<size_t> counts = {100000, 1000000};
  int rounds = 5;
  const char* baseline_env = std::getenv("KORVANE_BASELINE_HOST");
  std::string baseline = baseline_env ? baseline_env : "";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::clamp(std::atoi(argv[++i]), 1, most_rounds);
    } else if (a == "--baseline" && i + 1 < argc) {
      baseline = argv[++i];
    } else if (a == "--notices" && i + 1 < argc) {
      counts.clear();
      std::stringstream list(argv[++i]);
      for (std::string item; std::getline(list, item, ',');) counts.push_back(std::strtoul(item.c_str(), nullptr, 10));
    } else {
      std::fprintf(stderr, "usage: stall_bench [--notices N[,N...]] [--rounds R] [--baseline BINARY]\n");
      return 2;
    }
  }
  const char* override_host = std::getenv("KORVANE_HOST");
  std::string ours = override_host ? override_host : KORVANE_BINARY_DIR "/korvane-host";
  std::printf("stall bench: a probe at the main menu asks who is online while another caller runs a long walk\n");
  int status = 0;
  for (size_t count : counts) status |= run(ours, baseline, count, rounds);
  return status;
} catch (const std::exception& e) {
  std::fprintf(stderr, "stall_bench: %s\n", e.what());
  return 1;
}
