// R and S against the number of readers. Both walk key 1 (posting order),
// where every reader record's time words form a key-1 value too, most of
// them after every notice's: a walk that ran to the end of the file passed
// through all of them. The board is real (the module loaded by the host,
// one user logged on inside it); the notice file holds 5,000 notices of
// earlier days and 20 of today, and 10 or 10,000 reader records whose times
// are spread over the day.
//
// Baseline: the same board with 10 readers; the figure is R (and S) for
// today with 10,000 readers against 10, target at most 1.1x. When the build
// of the landed module is given, its korvane.so runs beside ours on boards
// of its own, in the same rounds, so the before and after are side by side.
//
// Usage: reading_bench [LANDED_BUILD_DIR]  (the directory holding the landed
// korvane.so; KORVANE_BASELINE_BUILD does the same)
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "server/dates/dates.h"
#include "server/host_api/host_api.h"
#include "server/modules/modules.h"
#include "server/session/board.h"
#include "server/session/data_directory.h"

namespace fs = std::filesystem;
using namespace korvane;
using namespace korvane::bench;
using bench_clock = std::chrono::steady_clock;

namespace {

constexpr int earlier_days = 50;
constexpr int per_earlier_day = 100;
constexpr int today_notices = 20;
constexpr int user_counts[] = {10, 10000};
constexpr int rounds = 9;
constexpr int block_commands = 10;
constexpr auto block_time = std::chrono::milliseconds(50);

const civil_time today{2024, 3, 1, 12, 0, 0};

uint16_t day_date(int d) { return pack_date(2024, 1 + d / 28, 1 + d % 28); }

// One board: a module build, a number of readers, one user inside the module.
struct reading_board {
  std::string module_name;  // "ours" or "landed"
  int users = 0;
  std::unique_ptr<board> b;
  channel* reader = nullptr;
  size_t output_bytes = 0;
  size_t r_bytes = 0, s_bytes = 0;  // what one R and one S showed
  figure r_us, s_us;  // per command, one value a round

  reading_board(const fs::path& dir, const std::string& name, const fs::path& module_dir, int user_count)
      : module_name(name), users(user_count) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    write_bench_messages(dir);
    fill_data_directory(dir);
    make_notice_file(dir);
    {
      record_loader load(dir / "korvane.dat");
      int i = 0;
      for (int d = 0; d < earlier_days; ++d)
        for (int j = 0; j < per_earlier_day; ++j, ++i)
          load.add_notice({.posted_date = day_date(d), .posted_time = pack_time(8, j / 30, (j % 30) * 2),
                           .subject = "Notice " + std::to_string(i)});
      for (int j = 0; j < today_notices; ++j)
        load.add_notice({.posted_date = pack_date(today.year, today.month, today.day),
                         .posted_time = pack_time(9, j, 0), .subject = "Today " + std::to_string(j)});
      // The user inside the module gets a reader record at logon: one fewer here.
      std::mt19937 random(7);
      std::uniform_int_distribution<int> hour(0, 23), minute(0, 59), second(0, 59);
      auto any_time = [&] { return pack_time(hour(random), minute(random), second(random)); };
      for (int u = 1; u < user_count; ++u) load.add_reader("reader" + std::to_string(u), any_time(), any_time(), any_time());
      load.commit();
    }
    // Each board loads a copy of its module: one file loaded twice would be
    // one module with one set of module-wide values for both boards.
    fs::create_directories(dir / "module");
    fs::copy_file(module_dir / "korvane.so", dir / "module" / "korvane.so");
    b = std::make_unique<board>(dir);
    account a;
    a.user_id = "reader0";
    a.last_use_date = pack_date(today.year, today.month, today.day);
    b->accounts().save(a);
    board_settings settings;
    settings.modules = {"korvane"};
    settings.module_directory = dir / "module";
    b->start(settings);
    b->clock().set(today);
    reader = &b->open_channel([this](std::string_view text) { output_bytes += text.size(); });
    b->log_on(*reader, a);
    b->enter_module(*reader, 0, "A");
  }

  // Microseconds per command, over a block of at least block_commands
  // commands and block_time.
  double time_command(const std::string& line) {
    attach_runtime(b->host());
    auto start = bench_clock::now();
    int done = 0;
    while (done < block_commands || bench_clock::now() - start < block_time) {
      b->take_line(*reader, line);
      ++done;
    }
    return std::chrono::duration<double, std::micro>(bench_clock::now() - start).count() / done;
  }

  void stop() {
    attach_runtime(b->host());
    b->close_channel(*reader);
    b->stop(true);
    b.reset();
  }
};

}  // namespace

int main(int argc, char** argv) try {
  spdlog::set_level(spdlog::level::warn);
  const char* landed_env = std::getenv("KORVANE_BASELINE_BUILD");
  fs::path landed = argc > 1 ? fs::path(argv[1]) : landed_env ? fs::path(landed_env) : fs::path();
  if (!landed.empty() && !fs::exists(landed / "korvane.so")) {
    std::fprintf(stderr, "reading_bench: no korvane.so in %s\n", landed.c_str());
    return 1;
  }
  fs::path root = fs::path(KORVANE_BINARY_DIR) / "bench" / "reading_data";
  std::vector<std::unique_ptr<reading_board>> boards;
  std::vector<std::pair<std::string, fs::path>> modules = {{"ours", default_module_directory()}};
  if (!landed.empty()) modules.emplace_back("landed", landed);
  for (const auto& [name, dir] : modules)
    for (int users : user_counts)
      boards.push_back(std::make_unique<reading_board>(root / (name + std::to_string(users)), name, dir, users));

  const std::string today_text = format_date(pack_date(today.year, today.month, today.day));
  std::mt19937 random(2024);
  for (int round = 0; round < rounds; ++round) {
    for (size_t i : shuffled_sides(boards.size(), random)) boards[i]->r_us.add(boards[i]->time_command("R " + today_text));
    for (size_t i : shuffled_sides(boards.size(), random)) boards[i]->s_us.add(boards[i]->time_command("S " + today_text));
  }

  std::printf("R and S for today (%d notices today, %d before), per command, %d rounds in shuffled order;\n"
              "median [lowest..highest] of the rounds\n",
              today_notices, earlier_days * per_earlier_day, rounds);
  std::printf("baseline: the same module with %d readers; target 10,000 readers / 10 at most 1.1x\n\n", user_counts[0]);
  std::printf("%-7s %7s %26s %26s\n", "module", "readers", "R (us)", "S (us)");
  for (const auto& b : boards)
    std::printf("%-7s %7d %26s %26s\n", b->module_name.c_str(), b->users, b->r_us.text("%.1f").c_str(),
                b->s_us.text("%.1f").c_str());
  std::printf("\n%-7s %34s %34s\n", "module", "R 10,000 / 10 readers", "S 10,000 / 10 readers");
  for (size_t m = 0; m < modules.size(); ++m) {
    const reading_board& few = *boards[m * 2];
    const reading_board& many = *boards[m * 2 + 1];
    std::printf("%-7s %33sx %33sx\n", few.module_name.c_str(), ratio_of(many.r_us, few.r_us).text().c_str(),
                ratio_of(many.s_us, few.s_us).text().c_str());
  }
  if (modules.size() > 1) {
    std::printf("\nlanded / ours at 10,000 readers: R %sx, S %sx\n", ratio_of(boards[3]->r_us, boards[1]->r_us).text().c_str(),
                ratio_of(boards[3]->s_us, boards[1]->s_us).text().c_str());
  }
  // One R and one S more on every board, to check that the sides did the same work.
  for (auto& b : boards) {
    for (const char* command : {"R ", "S "}) {
      size_t before = b->output_bytes;
      attach_runtime(b->b->host());
      b->b->take_line(*b->reader, command + today_text);
      size_t shown = b->output_bytes - before;
      size_t reference = 0;
      if (b == boards[0]) {
        (command[0] == 'R' ? b->r_bytes : b->s_bytes) = shown;
        continue;
      }
      reference = command[0] == 'R' ? boards[0]->r_bytes : boards[0]->s_bytes;
      if (shown != reference)
        std::printf("warning: %s with %d readers showed %zu bytes for %s, ours with %d showed %zu\n",
                    b->module_name.c_str(), b->users, shown, command, boards[0]->users, reference);
    }
  }
  for (auto& b : boards) b->stop();
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "reading_bench: %s\n", e.what());
  return 1;
}
