// The crash test: a real korvane-host serve on a fresh data directory, the
// callers of callers.h driving it over telnet and with the sysop tools, and
// SIGKILL at random moments. After every restart the ledger is held against
// the files (ledger.h); at the end the figures are printed as a table.
//
//   crash_round --host build/korvane-host                 a short round (30 kills)
//   crash_round --host build/korvane-host --kills 500     the long round
//   crash_round --host build/korvane-host --seed S ...    the same choices again
//   crash_round --host build/korvane-host --full-disk     a round on a small full disk (root: mounts a tmpfs)
//
// The seed fixes every random choice of the round (when to kill, what each
// caller does); the board's own timing still varies from run to run, so a
// replay meets the same choices, not always the same interleaving.
//
// Exit status: 0 when nothing was found beyond the classes named with
// --tolerate, 1 otherwise, 77 when the full-disk round cannot mount its disk.
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include "tests/crash/callers.h"

namespace fs = std::filesystem;
namespace ts = korvane::test_support;
using namespace korvane::crash_test;
using namespace std::chrono_literals;

namespace {

struct options {
  fs::path host;
  unsigned kills = 30;
  uint64_t seed = 0;
  bool full_disk = false;
  unsigned disk_kb = 8192;
  unsigned min_ms = 100, max_ms = 900;
  std::vector<std::string> tolerate;
  bool keep = false;
};

// The classes --tolerate names.
const std::map<std::string, std::vector<finding>> tolerable = {
    {"lost", {finding::lost_notice, finding::lost_account, finding::lost_mail, finding::lost_change}},
    {"duplicates", {finding::shown_twice, finding::filed_twice}},
    {"exits", {finding::board_exited}},
    {"half", {finding::half_record}},
    {"unanswered", {finding::no_answer}},
};

std::string last_line(const std::string& text) {
  size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) return {};
  size_t start = text.rfind('\n', end);
  start = start == std::string::npos ? 0 : start + 1;
  return text.substr(start, end - start + 1);
}

// A small disk of its own for the full-disk round.
class small_disk {
 public:
  // Mounts a tmpfs of size_kb at where; why() says what failed.
  small_disk(const fs::path& where, unsigned size_kb) : where_(where) {
    fs::create_directories(where);
    std::string size = "size=" + std::to_string(size_kb) + "k,mode=0700";
    if (::mount("tmpfs", where.c_str(), "tmpfs", 0, size.c_str()) == 0)
      mounted_ = true;
    else
      why_ = std::strerror(errno);
  }
  ~small_disk() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

  // Fills the disk to all but margin bytes with a file that empty() removes.
  void fill(size_t margin) {
    struct statvfs s{};
    if (::statvfs(where_.c_str(), &s) != 0) return;
    size_t room = static_cast<size_t>(s.f_bavail) * s.f_frsize;
    std::ofstream filler(where_ / "filler", std::ios::binary | std::ios::trunc);
    std::string block(64 * 1024, 'f');
    for (size_t left = room > margin ? room - margin : 0; left > 0;) {
      size_t n = std::min(left, block.size());
      filler.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
  void empty() {
    std::error_code ignored;
    fs::remove(where_ / "filler", ignored);
  }

 private:
  fs::path where_;
  bool mounted_ = false;
  std::string why_;
};

class crash_round {
 public:
  crash_round(const options& o, const fs::path& work, const fs::path& data_dir)
      : options_(o), work_(work), random_(o.seed) {
    control_.host = o.host;
    control_.data_dir = data_dir;
    control_.work_dir = work;
    control_.big_bodies = o.full_disk;
  }

  // Starts the board the first time and makes the accounts; false (said on
  // standard error) when that fails.
  bool begin() {
    if (!start_board()) {
      std::cerr << "crash round: the board did not start:\n" << board_->output();
      return false;
    }
    if (!setup_accounts(control_, book_)) {
      std::cerr << "crash round: the sysop tools could not add the callers' accounts:\n"
                << ts::read_file_text(work_ / "tools.out");
      return false;
    }
    callers_ = make_callers(control_, book_, options_.seed);
    for (auto& c : callers_) threads_.emplace_back([&c] { c->run(); });
    wait_until_parked();
    return true;
  }

  // One stretch of calls ended by SIGKILL, the restart and the checks; false
  // when the board does not come back.
  bool kill_and_restart(std::chrono::milliseconds stretch) {
    release_callers();
    auto until = std::chrono::steady_clock::now() + stretch;
    bool exited = false;
    while (std::chrono::steady_clock::now() < until) {
      if (auto ended = board_->poll()) {
        book_.note(finding::board_exited, ended->text() + ": " + last_line(board_->output()));
        exited = true;
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    hold_callers();
    if (!exited) {
      board_->kill();
      ++kills_;
    }
    {
      std::lock_guard lock(control_.tool_mutex);
      if (control_.running_tool && !control_.running_tool->poll() && std::bernoulli_distribution(0.3)(random_))
        ::kill(control_.running_tool->pid(), SIGKILL);
    }
    if (!wait_until_parked()) return false;
    if (!restart()) return false;
    book_.check_files(control_.data_dir);
    ++checks_;
    return true;
  }

  // Lets the callers on for a stretch without a kill (the full-disk round's
  // pauses), then parks them.
  void calls_for(std::chrono::milliseconds stretch) {
    release_callers();
    auto until = std::chrono::steady_clock::now() + stretch;
    while (std::chrono::steady_clock::now() < until && !board_->poll()) std::this_thread::sleep_for(5ms);
    hold_callers();
    wait_until_parked();
    if (auto ended = board_->poll()) {
      book_.note(finding::board_exited, ended->text() + ": " + last_line(board_->output()));
      restart();
    }
  }

  // Parks the callers for good, stops the board with SIGTERM and checks the
  // files a last time.
  void end() {
    hold_callers();
    wait_until_parked();
    {
      std::lock_guard lock(control_.mutex);
      control_.finished = true;
    }
    control_.changed.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
    if (board_) {
      auto stopped = board_->stop(30s);
      if (!stopped || !stopped->clean())
        book_.note(finding::board_exited,
                   "on SIGTERM: " + (stopped ? stopped->text() : std::string("did not end")) + ": " +
                       last_line(board_->output()));
      board_.reset();
    }
    book_.check_files(control_.data_dir);
    ++checks_;
    book_.count_duplicates();
  }

  std::chrono::milliseconds random_stretch() {
    return std::chrono::milliseconds(std::uniform_int_distribution<unsigned>(options_.min_ms, options_.max_ms)(random_));
  }
  // Kills the board, gives the disk its room back and restarts.
  bool restart_after_freeing(small_disk& disk) {
    board_->kill();
    ++kills_;
    disk.empty();
    if (!restart()) return false;
    book_.check_files(control_.data_dir);
    ++checks_;
    return true;
  }

  // The table; true when nothing was found outside the tolerated classes.
  bool report(std::ostream& out) {
    auto f = book_.snapshot();
    auto count = [&](finding x) { return f.counts[static_cast<size_t>(x)]; };
    auto row = [&](const std::string& name, uint64_t value, const std::string& more = "") {
      char line[160];
      std::snprintf(line, sizeof line, "  %-24s %8llu  %s\n", name.c_str(), static_cast<unsigned long long>(value),
                    more.c_str());
      out << line;
    };
    out << "\n";
    row("kills", kills_);
    row("restarts ok", restarts_ok_, "of " + std::to_string(restarts_tried_));
    row("acknowledged notices", f.notices, "(" + std::to_string(f.notices_sent) + " sent)");
    row("acknowledged accounts", f.accounts);
    row("acknowledged mails", f.mails, "(seen in a mailbox)");
    row("acknowledged changes", f.changes, "(passwords, settings, deletions, repeats)");
    row("lost", count(finding::lost_notice) + count(finding::lost_account) + count(finding::lost_mail) +
                    count(finding::lost_change),
        "(notices " + std::to_string(count(finding::lost_notice)) + ", accounts " +
            std::to_string(count(finding::lost_account)) + ", mail " + std::to_string(count(finding::lost_mail)) +
            ", changes " + std::to_string(count(finding::lost_change)) + ")");
    row("said stored, then not", f.contradicted);
    row("duplicates", count(finding::shown_twice) + count(finding::filed_twice),
        "(shown " + std::to_string(count(finding::shown_twice)) + ", filed " +
            std::to_string(count(finding::filed_twice)) + "; shown again after a visit cut short: " +
            std::to_string(f.reshown_after_cut) + ")");
    if (f.most_filed || f.most_shown)
      row("most copies to one user", std::max(f.most_filed, f.most_shown),
          "(of one notice: filed " + std::to_string(f.most_filed) + ", shown " + std::to_string(f.most_shown) + ")");
    row("half records", count(finding::half_record));
    row("integrity failures", count(finding::unsound_file), "(PRAGMA integrity_check on 3 files, " +
                                                                std::to_string(checks_) + " checks)");
    row("board exits", count(finding::board_exited), "(ended by itself)");
    row("unanswered callers", count(finding::no_answer));
    row("failed restarts", count(finding::restart_failed));
    if (f.mail_without_reference) row("mail without reference", f.mail_without_reference, "(flagged, file unwritten)");

    std::set<finding> tolerated;
    for (const auto& name : options_.tolerate)
      for (finding x : tolerable.at(name)) tolerated.insert(x);
    bool sound = true;
    for (int i = 0; i < finding_count; ++i) {
      auto x = static_cast<finding>(i);
      if (f.counts[i] == 0) continue;
      bool known = tolerated.count(x) > 0;
      sound = sound && known;
      out << "\n" << (known ? "KNOWN (tolerated): " : "FOUND: ") << finding_name(x) << " " << f.counts[i] << "\n";
      for (const auto& e : f.examples[i]) out << "    " << e << "\n";
    }
    return sound;
  }

 private:
  bool start_board() {
    if (board_) ++restarts_tried_;
    board_ = std::make_unique<ts::board_process>(control_.host, control_.data_dir, work_ / "board.out");
    return board_->wait_until_listening(20s);
  }

  bool restart() {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (start_board()) {
        ++restarts_ok_;
        return true;
      }
      book_.note(finding::restart_failed, last_line(board_->output()));
      board_->kill();
      std::this_thread::sleep_for(1s);
    }
    return false;
  }

  void release_callers() {
    {
      std::lock_guard lock(control_.mutex);
      ++control_.generation;
      control_.port = board_->port();
      control_.running = true;
    }
    control_.changed.notify_all();
  }

  void hold_callers() {
    std::lock_guard lock(control_.mutex);
    control_.running = false;
  }

  bool wait_until_parked() {
    std::unique_lock lock(control_.mutex);
    bool all = control_.changed.wait_for(lock, 90s, [&] {
      return control_.parked == static_cast<int>(callers_.size());
    });
    if (!all) book_.note(finding::no_answer, "callers did not come to rest within 90 s");
    return all;
  }

  const options& options_;
  fs::path work_;
  std::mt19937_64 random_;
  round_control control_;
  ledger book_;
  std::unique_ptr<ts::board_process> board_;
  std::vector<std::unique_ptr<caller>> callers_;
  std::vector<std::thread> threads_;
  uint64_t kills_ = 0, restarts_ok_ = 0, restarts_tried_ = 0, checks_ = 0;
};

int run(const options& o) {
  fs::path work = fs::temp_directory_path() / ("korvane-crash-" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  std::string replay = "crash_round --host " + o.host.string() + " --seed " + std::to_string(o.seed) + " --kills " +
                       std::to_string(o.kills) + (o.full_disk ? " --full-disk" : "");
  std::cout << (o.full_disk ? "full-disk round" : "crash round") << ": seed " << o.seed << ", " << o.kills
            << " kills\n  replay with: " << replay << "\n"
            << std::flush;

  std::optional<small_disk> disk;
  fs::path data_dir = work / "board";
  if (o.full_disk) {
    if (::geteuid() != 0) {
      std::cout << "full-disk round skipped: it mounts a tmpfs of its own, which needs root (running as uid "
                << ::geteuid() << ")\n";
      fs::remove_all(work);
      return 77;
    }
    disk.emplace(work / "disk", o.disk_kb);
    if (!disk->mounted()) {
      std::cout << "full-disk round skipped: mounting a tmpfs failed: " << disk->why() << "\n";
      disk.reset();
      fs::remove_all(work);
      return 77;
    }
    data_dir = work / "disk" / "board";
  }
  ts::prepare_data_directory(data_dir);

  bool sound = false;
  {
    crash_round round(o, work, data_dir);
    if (round.begin()) {
      bool going = true;
      if (o.full_disk) {
        // The disk is full from here on, but for a few pages: every write
        // path meets it. Calls go on between the kills; at the end the room
        // comes back and the board must restart and hold everything it said.
        disk->fill(64 * 1024);
        for (unsigned k = 0; k < o.kills && going; ++k) {
          round.calls_for(round.random_stretch() * 3);
          going = round.kill_and_restart(round.random_stretch());
        }
        going = going && round.restart_after_freeing(*disk);
        if (going) round.calls_for(round.random_stretch());
      } else {
        for (unsigned k = 0; k < o.kills && going; ++k) {
          going = round.kill_and_restart(round.random_stretch());
          if (o.kills >= 100 && (k + 1) % 50 == 0) std::cerr << "  " << (k + 1) << " kills\n";
        }
      }
      round.end();
      sound = round.report(std::cout) && going;
      if (!going) std::cout << "\nFOUND: the board did not come back after a kill\n";
    }
  }
  if (disk && (!sound || o.keep)) {
    // The disk goes with its mount: what it held is copied out first.
    std::error_code ignored;
    fs::copy(data_dir, work / "board", fs::copy_options::recursive, ignored);
  }
  disk.reset();
  if (sound && !o.keep) {
    fs::remove_all(work);
  } else {
    std::cout << "\nfiles kept in " << work.string() << "\n";
  }
  std::cout << (sound ? "crash round: passed\n" : "crash round: FAILED\n");
  return sound ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  CLI::App app{"The crash test: a board killed at random moments, checked after every restart"};
  app.add_option("--host", o.host, "The korvane-host to test")->required()->check(CLI::ExistingFile);
  app.add_option("--kills", o.kills, "How many times to kill the board")->capture_default_str();
  app.add_option("--seed", o.seed, "The seed of every random choice (default: a new one, printed)");
  app.add_flag("--full-disk", o.full_disk, "Run on a small tmpfs that is full (needs root)");
  app.add_option("--disk-kb", o.disk_kb, "Size of the full-disk round's tmpfs")->capture_default_str();
  app.add_option("--min-ms", o.min_ms, "Shortest stretch between kills")->capture_default_str();
  app.add_option("--max-ms", o.max_ms, "Longest stretch between kills")->capture_default_str();
  app.add_option("--tolerate", o.tolerate,
                 "Classes of finding that are reported but do not fail the round: lost, duplicates, exits, half, "
                 "unanswered")
      ->delimiter(',')
      ->check(CLI::IsMember({"lost", "duplicates", "exits", "half", "unanswered"}));
  app.add_flag("--keep", o.keep, "Keep the data directory and logs");
  CLI11_PARSE(app, argc, argv);
  if (o.min_ms > o.max_ms) std::swap(o.min_ms, o.max_ms);
  if (app.count("--seed") == 0) o.seed = std::random_device{}();
  if (const char* kills = std::getenv("KORVANE_CRASH_KILLS"); kills && *kills && app.count("--kills") == 0)
    o.kills = static_cast<unsigned>(std::stoul(kills));
  ::signal(SIGPIPE, SIG_IGN);
  return run(o);
}
