// The fault sweep both fault suites run: a session is played once with the
// fault shim only counting, then once for every write and every sync it
// made, with that one failing. Each replay is checked by the suite; this
// file only lists the plans and gathers what the checks found.
#pragma once

#include <gtest/gtest.h>

#include <functional>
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

// One replay's findings: empty when the board kept serving, told nothing
// false and left sound files.
using findings = std::vector<std::string>;

// Runs replay for every plan of counted; one line per plan that found
// something, prefixed with the plan.
inline std::vector<std::string> sweep(const fault_vfs::tally& counted,
                                      const std::function<findings(const fault_plan&)>& replay) {
  std::vector<std::string> failed;
  for (const auto& plan : sweep_plans(counted)) {
    for (const auto& f : replay(plan)) failed.push_back(fault_vfs::describe(plan) + ": " + f);
  }
  return failed;
}

inline std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "  " + l + "\n";
  return out;
}

}  // namespace korvane::fault_test
