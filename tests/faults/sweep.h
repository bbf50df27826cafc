// The fault sweep both fault suites run: a session is played once with the
// fault shim only counting, then once for every write and every sync it
// made, with that one failing (and, where a path reads what decides a
// write, once for every read of that file). Each replay is checked by the suite; this
// file lists the plans and gathers what the checks found.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fault_vfs.h"

namespace korvane::fault_test {

using fault_vfs::fault_kind;
using fault_vfs::fault_plan;

// Every plan for a session that made counted.writes writes and
// counted.syncs syncs: the disk full at write N (once, and from then on),
// and sync N failing.
inline std::vector<fault_plan> sweep_plans(const fault_vfs::tally& counted) {
  std::vector<fault_plan> plans;
  for (uint64_t n = 1; n <= counted.writes; ++n) plans.push_back({fault_kind::disk_full, n, false});
  for (uint64_t n = 1; n <= counted.writes; ++n) plans.push_back({fault_kind::disk_full, n, true});
  for (uint64_t n = 1; n <= counted.syncs; ++n) plans.push_back({fault_kind::sync_error, n, false});
  return plans;
}

// Every plan for a session that made counted.reads reads of the data file
// file (as a plan with only_file counted them): read N failing, once.
inline std::vector<fault_plan> read_plans(const fault_vfs::tally& counted, const std::string& file) {
  std::vector<fault_plan> plans;
  for (uint64_t n = 1; n <= counted.reads; ++n) plans.push_back({fault_kind::read_error, n, false, file});
  return plans;
}

// One replay's findings: empty when the board kept serving, told nothing
// false and left sound files.
using findings = std::vector<std::string>;

// Whether what a user was shown holds plain words about something not
// stored: the board's own ("could not be stored", "cannot reach"), or the
// module's message 56 (the scripted board's messages show as <56>).
inline bool told_of_failure(const std::string& shown) {
  for (const char* words : {"could not", "cannot", "<56>"})
    if (shown.find(words) != std::string::npos) return true;
  return false;
}

inline std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "  " + l + "\n";
  return out;
}

// Plays the session once with the shim only counting (that play must find
// nothing), then once for each plan of what it counted; every finding of a
// replay fails the test, one line each, prefixed with its plan. play(plan,
// replay) fills replay (whose counts are the shim's tally) and returns its
// findings.
template <typename Replay, typename Play>
void sweep_every_fault(Play play) {
  Replay counted;
  findings clean = play(fault_plan{fault_kind::disk_full, 0, false}, counted);
  ASSERT_TRUE(clean.empty()) << "without a fault:\n" << joined(clean);
  ASSERT_GT(counted.counts.writes, 0u) << "nothing was written: the shim is not in the way";
  std::vector<std::string> failed;
  for (const auto& plan : sweep_plans(counted.counts)) {
    Replay r;
    for (const auto& f : play(plan, r)) failed.push_back(fault_vfs::describe(plan) + ": " + f);
  }
  EXPECT_TRUE(failed.empty()) << failed.size() << " of the replays over " << counted.counts.writes << " writes and "
                              << counted.counts.syncs << " syncs found:\n"
                              << joined(failed);
}

}  // namespace korvane::fault_test
