// Out-of-descriptors bench: the CPU a board uses while it has no descriptor
// left to accept with, against the same board at rest with no one knocking
// (the baseline). A real korvane-host serve under a limit of 64 descriptors,
// a user on; on the resting side, 100 connections from addresses of their
// own take every descriptor left and keep knocking, and the board's accept
// fails until they go. Each side's figure is the CPU the process used over
// the stretch (user and system), in percent of one CPU; the target is under
// 5 %: the board rests between tries rather than spinning on the failed
// accept. After each stretch the user on is still answered and the board
// says once that it is accepting again. Each round starts a fresh board per
// side, the sides in a shuffled order. This is no test: ctest does not run it.
//
//   descriptors_bench [ROUNDS [SECONDS]]   rounds (3), the stretch (4 s);
//                                          KORVANE_HOST picks the binary
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tests/e2e/board_client.h"

namespace {

using namespace korvane::e2e;

struct stretch {
  bool ok = false;
  double cpu_percent = 0;
  std::string trouble;
};

// One side of a round: a fresh board, a user on, then the stretch.
stretch measure(bool out_of_descriptors, std::chrono::seconds length) {
  stretch s;
  board_start how;
  how.descriptor_limit = 64;
  board_process board(shared_board_settings + "max_channels = 1000\n", how);
  if (board.port() == 0) {
    s.trouble = "the board did not start:\n" + board.log();
    return s;
  }
  raw_client user(board.port());
  if (!user.wait_for("User id") || !log_on_as_operator(user)) {
    s.trouble = "the user could not log on:\n" + user.received();
    return s;
  }
  std::vector<std::unique_ptr<raw_client>> hogs;
  if (out_of_descriptors) {
    for (int i = 0; i < 100; ++i) {
      std::string from = "127.0.1." + std::to_string(i + 1);
      hogs.push_back(std::make_unique<raw_client>(board.port(), 0, from.c_str()));
    }
    if (!board.wait_for_log("accept: Too many open files")) {
      s.trouble = "the board never ran out of descriptors:\n" + board.log_file();
      return s;
    }
  }
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  const long before = board.cpu_ticks();
  std::this_thread::sleep_for(length);
  const long used = board.cpu_ticks() - before;
  s.cpu_percent = 100.0 * static_cast<double>(used) / static_cast<double>(ticks_per_second * length.count());

  user.send("w\r\n");
  if (!user.wait_for("Who is online") || !user.wait_for("Your choice: ")) {
    s.trouble = "the user on was not served:\n" + user.received();
    return s;
  }
  if (out_of_descriptors) {
    if (count_of(board.log_file(), "accept:") != 1) {
      s.trouble = "more than one line for the stretch:\n" + board.log_file();
      return s;
    }
    hogs.clear();
    raw_client next(board.port());
    if (!next.wait_for("User id") || !board.wait_for_log("accepting again, after")) {
      s.trouble = "accepting did not resume:\n" + board.log_file();
      return s;
    }
  }
  s.ok = true;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::chrono::seconds length(argc > 2 ? std::max(1, std::atoi(argv[2])) : 4);
  korvane::bench::figure resting, idle;
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < rounds; ++round) {
    for (size_t which : korvane::bench::shuffled_sides(2, random)) {
      stretch s = measure(which == 1, length);
      if (!s.ok) {
        std::fprintf(stderr, "descriptors_bench: %s\n", s.trouble.c_str());
        return 1;
      }
      (which == 1 ? resting : idle).add(s.cpu_percent);
    }
  }
  std::printf("descriptors_bench: CPU of the board over %lld s, in %% of one CPU; %d rounds, the sides in a\n"
              "shuffled order each round; median [lowest..highest]\n",
              static_cast<long long>(length.count()), rounds);
  std::printf("  %-40s %24s\n", "at rest, no one knocking (baseline)", idle.text().c_str());
  std::printf("  %-40s %24s\n", "out of descriptors, 100 knocking", resting.text().c_str());
  korvane::bench::figure ratio = korvane::bench::ratio_of(resting, idle);
  bool met = resting.high() < 5.0;
  std::printf("  out of descriptors / baseline: %s; target: under 5 %% of one CPU: %s\n",
              ratio.empty() ? "n/a (the baseline used no tick)" : (ratio.text() + "x").c_str(),
              met ? "met" : "NOT met");
  return met ? 0 : 1;
}
