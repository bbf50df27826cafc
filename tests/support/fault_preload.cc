// libkorvane_fault_preload.so: the fault shim for a process the test starts
// (korvane-host serve, the sysop tools), loaded with LD_PRELOAD so the host
// itself needs no hook. It installs the shim before main runs and reads:
//
//   KORVANE_FAULT=PLAN             arm at once ("full:12", "sync:2", "read:3", "count"; see parse_plan)
//   KORVANE_FAULT_ARM_FILE=PATH    arm with the plan in PATH once it exists
//   KORVANE_FAULT_REPORT=PATH      the tally, after each fault and at exit
//
// Without any of them the shim is installed and does nothing.
#include <cstdio>
#include <cstdlib>

#include "tests/support/fault_vfs.h"

namespace {

struct preload {
  preload() {
    using namespace korvane::fault_vfs;
    const char* plan_text = std::getenv("KORVANE_FAULT");
    const char* arm_file = std::getenv("KORVANE_FAULT_ARM_FILE");
    const char* report = std::getenv("KORVANE_FAULT_REPORT");
    if (!plan_text && !arm_file && !report) return;
    install();
    if (report && *report) report_to(report);
    if (plan_text && *plan_text) {
      auto plan = parse_plan(plan_text);
      if (!plan) {
        std::fprintf(stderr, "fault shim: KORVANE_FAULT=%s is no plan (full:N, write:N, sync:N, read:N, count)\n",
                     plan_text);
        std::_Exit(2);
      }
      arm(*plan);
    } else if (arm_file && *arm_file) {
      arm_when_file_appears(arm_file);
    }
  }
  ~preload() { korvane::fault_vfs::write_report(); }
};

preload the_preload;

}  // namespace
