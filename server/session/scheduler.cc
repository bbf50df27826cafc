// The schedulers' shared part: the log line of a worker job that failed.
#include "server/session/scheduler.h"

#include <spdlog/spdlog.h>

namespace korvane {

void log_worker_failure(const char* what, const std::exception& e) { spdlog::error("{}: {}", what, e.what()); }

}  // namespace korvane
