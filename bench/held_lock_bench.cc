// Held-lock bench: how long a caller waits for an answer while another
// program holds the write lock of board.db, against the same with no lock
// (the baseline). A real korvane-host serve; one caller (Pat) turns the ANSI
// setting on and off, a write every round, while the other (Kim) asks who
// is online, and Kim's wait from the line sent to the menu back is timed.
// With the lock held, Pat's write meets it, waits the board's short lock
// wait and is told it could not be stored; Kim's answer must come within
// 100 ms all the same. The rounds run in blocks, locked and free in turn
// (which comes first is drawn at random); each block gives its p50, p99 and
// longest wait, and the table the median of the blocks with the lowest and
// highest, and locked / baseline as the median of the pairs' ratios.
//
//   held_lock_bench [ROUNDS [BLOCKS]]   rounds per block (50), blocks of each side (3);
//                                       KORVANE_HOST picks the binary
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/board_process.h"
#include "tests/support/telnet_client.h"

namespace {

namespace fs = std::filesystem;
namespace ts = korvane::test_support;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

struct figures {
  double p50 = 0, p99 = 0, longest = 0;  // milliseconds
  int unanswered = 0;
};

figures summed(std::vector<double> waits, int unanswered) {
  figures f;
  f.unanswered = unanswered;
  if (waits.empty()) return f;
  std::sort(waits.begin(), waits.end());
  f.p50 = waits[waits.size() / 2];
  f.p99 = waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
  f.longest = waits.back();
  return f;
}

// Rounds of: Pat's toggle sent, then Kim's question, Kim's wait timed; both
// answers awaited before the next round.
figures play(ts::telnet_client& pat, ts::telnet_client& kim, int rounds) {
  std::vector<double> waits;
  int unanswered = 0;
  for (int i = 0; i < rounds; ++i) {
    pat.send_line("a");
    auto sent = clock_type::now();
    kim.send_line("w");
    if (!kim.wait_for("Your choice: ", 5s)) {
      ++unanswered;
      continue;
    }
    waits.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - sent).count());
    if (!pat.wait_for("Your choice: ", 5s)) ++unanswered;
  }
  return summed(waits, unanswered);
}

// Each figure over the blocks of one side.
struct side {
  korvane::bench::figure p50, p99, longest;
  int unanswered = 0;
  void add(const figures& f) {
    p50.add(f.p50);
    p99.add(f.p99);
    longest.add(f.longest);
    unanswered += f.unanswered;
  }
};

void row(const char* name, const side& s) {
  std::printf("  %-26s %24s %24s %24s %10d\n", name, s.p50.text().c_str(), s.p99.text().c_str(),
              s.longest.text().c_str(), s.unanswered);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  int blocks = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const char* chosen = std::getenv("KORVANE_HOST");
  fs::path host = chosen && *chosen ? fs::path(chosen) : fs::path(KORVANE_BINARY_DIR "/korvane-host");
  fs::path dir = fs::temp_directory_path() / ("korvane-lock-bench-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  int status = 1;
  {
    ts::board_process board(host, dir / "board", dir / "board.out");
    if (!board.wait_until_listening()) {
      std::fprintf(stderr, "held_lock_bench: the board did not start (%s)\n", (dir / "board.out").c_str());
      return 1;
    }
    for (const char* id : {"Pat", "Kim"})
      ts::run_tool(host, {"user", "add", "--data", (dir / "board").string(), id}, "their kite on the hill\n");
    ts::telnet_client pat(board.port()), kim(board.port());
    const char* password = "their kite on the hill";
    if (!(ts::log_on(pat, "Pat", password) && ts::log_on(kim, "Kim", password) && pat.send_line("s") &&
          pat.wait_for("Your choice: "))) {
      std::fprintf(stderr, "held_lock_bench: the callers could not log on:\n%s\n%s\n", pat.text().c_str(),
                   kim.text().c_str());
    } else {
      sqlite3* tool = nullptr;
      sqlite3_open((dir / "board" / "board.db").c_str(), &tool);
      side free_blocks, held_blocks;
      std::mt19937 random(std::random_device{}());
      for (int pair = 0; pair < blocks; ++pair) {
        for (size_t which : korvane::bench::shuffled_sides(2, random)) {
          if (which == 0) {
            free_blocks.add(play(pat, kim, rounds));
          } else {
            sqlite3_exec(tool, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            held_blocks.add(play(pat, kim, rounds));
            sqlite3_exec(tool, "ROLLBACK", nullptr, nullptr, nullptr);
          }
        }
      }
      sqlite3_close(tool);

      std::printf("held_lock_bench: Kim's wait for an answer while Pat's setting is written; %d blocks of %d rounds\n"
                  "for each side, locked and free in a shuffled order each pair; median [lowest..highest] of the\n"
                  "blocks, in ms\n",
                  blocks, rounds);
      std::printf("  %-26s %24s %24s %24s %10s\n", "", "p50", "p99", "longest", "unanswered");
      row("no lock held (baseline)", free_blocks);
      row("board.db locked by a tool", held_blocks);
      bool met = held_blocks.longest.high() < 100 && held_blocks.unanswered == 0;
      std::printf("  longest wait, locked / baseline: %sx; target: every answer within 100 ms: %s\n",
                  korvane::bench::ratio_of(held_blocks.longest, free_blocks.longest).text().c_str(),
                  met ? "met" : "NOT met");
      status = met ? 0 : 1;
    }
    board.stop();
  }
  fs::remove_all(dir);
  return status;
}
