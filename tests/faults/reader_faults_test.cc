// Reads of the notice file failing at a visit: a reader record that cannot be
// read is no reader who has met nothing. A visit is played once for each
// read of korvane.dat it makes, with that read failing, then a visit with no
// fault: the notices met at an earlier visit are never shown again, and one
// not yet met is shown once over the two (twice only when the visit could
// not store its reader record, and said so).
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "tests/delivery/delivery_fixture.h"
#include "tests/faults/sweep.h"

namespace korvane::delivery_test {
namespace {

using fault_vfs::fault_kind;
using fault_vfs::fault_plan;
using fault_test::joined;
using fault_test::read_plans;

// The operator opr, at the operator menu, writes a notice of kind (1 news,
// 3 logoff) with no audience limits in category 0.
std::string write(int kind, const std::string& subject) {
  std::string s = "type opr W\ntype opr " + subject + "\n";
  for (int i = 0; i < 6; ++i) s += "type opr\n";
  s += "type opr " + std::to_string(kind) + "\n";
  if (kind == 1) s += "type opr\n";
  return s + "type opr\ntype opr 12/31/26\ntype opr Body of " + subject + ".\ntype opr /s\n";
}

class reader_read_faults : public delivery_board {};

TEST_F(reader_read_faults, a_visit_whose_read_fails_shows_nothing_met_before_and_the_new_once) {
  if (test_storage::on_postgresql()) GTEST_SKIP() << "the fault shim is SQLite's";
  fault_vfs::install();
  auto first = output_of(play("clock 2026-03-02 10:00:00\naccount opr keys=SYSOP\naccount ann lastuse=2026-03-02\n"
                              "logon opr\nenter opr K\n" +
                              write(1, "First news") + write(1, "Second news") + write(3, "Goodbye note") +
                              "logon ann\nadvance 1m\nlogoff ann\n" + "advance 5m\n" + write(1, "Third news")),
                         "ann");
  for (const char* met : {"First news", "Second news", "Goodbye note"}) ASSERT_EQ(count_lines(first, met), 1) << met;

  const fs::path replay_dir = dir_.string() + "-replay";
  const std::string visit = "clock 2026-03-02 10:10:00\nlogon ann\nadvance 1m\nlogoff ann\n";
  const std::string later = "clock 2026-03-02 10:20:00\nlogon ann\nadvance 1m\nlogoff ann\n";
  auto replay = [&](const fault_plan& plan, std::vector<std::string>& lines) {
    fs::remove_all(replay_dir);
    fs::copy(dir_, replay_dir, fs::copy_options::recursive);
    auto logger = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("sweep", std::make_shared<spdlog::sinks::null_sink_mt>()));
    std::ostringstream out;
    fault_vfs::arm(plan);
    run_script(visit, "visit.script", replay_dir, out);
    fault_vfs::disarm();
    fault_vfs::tally counts = fault_vfs::current();
    script_result after = run_script(later, "later.script", replay_dir, out);
    spdlog::set_default_logger(logger);
    EXPECT_TRUE(after.ok) << fault_vfs::describe(plan) << ": " << after.error;
    lines = output_of(out.str(), "ann");
    return counts;
  };
  std::vector<std::string> lines;
  const fault_vfs::tally counted = replay(fault_plan{fault_kind::read_error, 0, false, "korvane.dat"}, lines);
  ASSERT_GT(counted.reads, 0u) << "the visit read nothing of the notice file: the shim is not in the way";
  ASSERT_EQ(count_lines(lines, "Third news"), 1);
  std::vector<std::string> found;
  for (const auto& plan : read_plans(counted, "korvane.dat")) {
    fault_vfs::tally counts = replay(plan, lines);
    if (counts.faults == 0) continue;  // the visit read less this time
    std::string where = fault_vfs::describe(plan) + " (" + counts.first_fault + "): ";
    for (const char* met : {"First news", "Second news", "Goodbye note"})
      if (int n = count_lines(lines, met); n != 0) found.push_back(where + met + " shown again " + std::to_string(n) + " times");
    if (int n = count_lines(lines, "Third news"); n != 1)
      // Twice only when the reader record could not be stored, as the
      // user was told then.
      if (n != 2 || count_lines(lines, "could not store part of this visit") == 0)
        found.push_back(where + "Third news shown " + std::to_string(n) + " times");
  }
  EXPECT_TRUE(found.empty()) << found.size() << " of the replays over " << counted.reads << " reads found:\n"
                             << joined(found);
  fs::remove_all(replay_dir);
}

}  // namespace
}  // namespace korvane::delivery_test
