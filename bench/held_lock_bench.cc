// Held-lock bench: how long a caller waits for an answer while another
// program holds the write lock of board.db, against the same with no lock.
// A real korvane-host serve; one caller (Pat) turns the ANSI setting on and
// off, a write every round, while the other (Kim) asks who is online, and
// Kim's wait from the line sent to the menu back is timed. With the lock
// held, Pat's write meets it, waits the board's short lock wait and is told
// it could not be stored; Kim's answer must come within 100 ms all the same.
// Prints p50, p99 and the longest wait of each round and their ratio.
//
//   held_lock_bench [ROUNDS]          (KORVANE_HOST picks the binary)
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/board_process.h"
#include "tests/support/telnet_client.h"

namespace {

namespace fs = std::filesystem;
namespace ts = korvane::test_support;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

bool log_on(ts::telnet_client& c, const std::string& id) {
  return c.wait_for("User id (or NEW to register): ") && c.send_line(id) && c.wait_for("Password: ") &&
         c.send_line("their kite on the hill") && c.wait_for("Your choice: ");
}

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

void row(const char* name, const figures& f) {
  std::printf("  %-26s p50 %7.2f ms   p99 %7.2f ms   longest %7.2f ms   unanswered %d\n", name, f.p50, f.p99,
              f.longest, f.unanswered);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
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
    if (!(log_on(pat, "Pat") && log_on(kim, "Kim") && pat.send_line("s") && pat.wait_for("Your choice: "))) {
      std::fprintf(stderr, "held_lock_bench: the callers could not log on:\n%s\n%s\n", pat.text().c_str(),
                   kim.text().c_str());
    } else {
      figures free_round = play(pat, kim, rounds);

      sqlite3* tool = nullptr;
      sqlite3_open((dir / "board" / "board.db").c_str(), &tool);
      sqlite3_exec(tool, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      figures held_round = play(pat, kim, rounds);
      sqlite3_exec(tool, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(tool);

      std::printf("held_lock_bench: %d rounds each; Kim's wait for an answer while Pat's setting is written\n",
                  rounds);
      row("no lock held (baseline)", free_round);
      row("board.db locked by a tool", held_round);
      double ratio = free_round.longest > 0 ? held_round.longest / free_round.longest : 0;
      std::printf("  longest wait, locked / baseline: %.2f; target: every answer within 100 ms: %s\n", ratio,
                  held_round.longest < 100 && held_round.unanswered == 0 ? "met" : "NOT met");
      status = held_round.longest < 100 && held_round.unanswered == 0 ? 0 : 1;
    }
    board.stop();
  }
  fs::remove_all(dir);
  return status;
}
