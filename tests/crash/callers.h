// The crash test's callers, one thread each: operators writing every kind of
// notice, one after another while the board runs (and switching a few
// e-mail notices to repeat), readers logging on and off
// so mail is filed (reading and deleting it, changing the ANSI setting and
// the password), a registrar making new accounts and calling with them, and
// a sysop running user add, set and passwd on the same data directory. Each
// writes to the ledger what it sent and what the board acknowledged.
//
// A caller goes on visiting while the board of its generation runs. When
// that board is killed its connection drops; the caller then parks until
// the round control starts the next board. The round waits for every caller
// to park before it checks the files, so nothing moves during a check.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "tests/crash/ledger.h"
#include "tests/support/board_process.h"
#include "tests/support/telnet_client.h"

namespace korvane::crash_test {

struct round_control {
  std::filesystem::path host, data_dir, work_dir;
  bool big_bodies = false;  // bodies of many lines, to fill a small disk

  std::mutex mutex;
  std::condition_variable changed;
  uint64_t generation = 0;  // one per board started
  bool running = false;     // callers may visit the board of this generation
  bool finished = false;
  uint16_t port = 0;
  int parked = 0;

  // The sysop tool running now, if any, so the round may kill it too.
  std::mutex tool_mutex;
  test_support::child_process* running_tool = nullptr;

  // Repeating notices of the round so far, held to repeating_max.
  static constexpr unsigned repeating_max = 12;
  std::atomic<unsigned> repeating{0};
  bool take_repeating() { return repeating.fetch_add(1) < repeating_max; }

  std::mutex serial_mutex;
  uint64_t serial = 0;
  uint64_t next_serial() {
    std::lock_guard lock(serial_mutex);
    return ++serial;
  }
};

// Thrown when a visit cannot go on: the board is gone or did not answer.
struct cut_short {};

class caller {
 public:
  caller(std::string name, round_control& control, ledger& book, uint64_t seed);
  virtual ~caller() = default;
  // The thread body: visits until the round is finished.
  void run();
  const std::string& name() const { return name_; }

 protected:
  virtual void visit(uint16_t port) = 0;

  // Waits for text; a board that is gone or silent cuts the visit short
  // (a silent one that still runs is a finding).
  void expect(test_support::telnet_client& c, const std::string& text);
  int expect_one_of(test_support::telnet_client& c, std::initializer_list<std::string_view> texts);
  void send(test_support::telnet_client& c, const std::string& line);
  // Logs on as id and notes the notices shown; false when the board refused.
  bool log_on(test_support::telnet_client& c, const std::string& id, const std::string& password);
  // From the main menu: says goodbye and notes the logoff notices.
  void log_off(test_support::telnet_client& c, const std::string& id);
  // A reader's visit from logon to goodbye as id.
  void reader_visit(uint16_t port, const std::string& id);
  // A pause between visits, cut short when the board goes.
  void think(std::chrono::milliseconds shortest, std::chrono::milliseconds longest);
  bool chance(double p) { return std::bernoulli_distribution(p)(random_); }
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

  std::string name_;
  round_control& control_;
  ledger& book_;
  std::mt19937_64 random_;
  uint64_t generation_ = 0;
};

// The callers of a round: operators Sysop, Oper Two and Oper Three, readers
// Reader One to Reader Four, a registrar and a sysop. Accounts they need are
// made by setup_accounts.
std::vector<std::unique_ptr<caller>> make_callers(round_control& control, ledger& book, uint64_t seed);
// Adds the operators and readers with the sysop tools (the board must have
// made the data directory); false when a tool failed.
bool setup_accounts(round_control& control, ledger& book);

}  // namespace korvane::crash_test
