// The audit log (spdlog's rotating sink under a logger of its own) and the
// connection lines' gate.
#include "server/logging/audit_log.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace korvane {
namespace {

// Guards the pointer, not the logging: audit_logger hands out a copy, so a logger fetched before
// close_audit_log stays usable until its holder lets go.
std::mutex audit_mutex;
std::shared_ptr<spdlog::logger> audit;

}  // namespace

void open_audit_log(const std::filesystem::path& file, const audit_limits& limits) {
  spdlog::file_event_handlers handlers;
  // Runs after each opening, so the new file a rotation starts is narrowed to its owner too.
  handlers.after_open = [](const spdlog::filename_t&, std::FILE* f) { ::fchmod(::fileno(f), S_IRUSR | S_IWUSR); };
  std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> sink;
  try {
    sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.string(), limits.max_bytes, limits.files_kept,
                                                                   false, handlers);
  } catch (const spdlog::spdlog_ex& e) {
    throw std::runtime_error(file.string() + ": cannot open the audit log: " + e.what());
  }
  auto logger = std::make_shared<spdlog::logger>("korvane-audit", sink);
  logger->flush_on(spdlog::level::trace);  // every event reaches the file as it happens
  // The logger is complete before the lock is taken, so a failed opening throws and leaves the
  // previous one in place.
  std::lock_guard<std::mutex> lock(audit_mutex);
  audit = std::move(logger);
}

void close_audit_log() {
  std::lock_guard<std::mutex> lock(audit_mutex);
  audit.reset();
}

std::shared_ptr<spdlog::logger> audit_logger() {
  std::lock_guard<std::mutex> lock(audit_mutex);
  return audit;
}

std::map<std::string, connection_lines::stretch_record>& connection_lines::stretches() {
  static std::map<std::string, stretch_record> all;
  return all;
}

void connection_lines::sum_up(const std::string& address, stretch_record& r) {
  if (r.counted == 0) return;
  spdlog::info("{} more connection lines of {} within {} s, not logged one by one", r.counted, address,
               std::chrono::duration_cast<std::chrono::seconds>(stretch).count());
  r.counted = 0;
}

// A stretch runs from an address's first line and later lines do not prolong it. Of 8 lines inside
// a minute, 5 return true and 3 are counted; the next call after that minute, for whatever
// address, logs the 3 and drops the record. Without such a call the count waits for sum_up_all.
bool connection_lines::admit(const std::string& address) {
  auto now = std::chrono::steady_clock::now();
  auto& all = stretches();
  for (auto it = all.begin(); it != all.end();) {
    if (now - it->second.began < stretch) {
      ++it;
      continue;
    }
    // The count goes with the record, so it is logged before the erase.
    sum_up(it->first, it->second);
    it = all.erase(it);
  }
  // Expired records are gone by now, so one found here is still within its stretch and keeps its
  // counters.
  auto [it, fresh] = all.try_emplace(address, stretch_record{now});
  stretch_record& r = it->second;
  if (r.logged < lines_per_stretch) {
    ++r.logged;
    return true;
  }
  ++r.counted;
  return false;
}

void connection_lines::sum_up_all() {
  for (auto& [address, r] : stretches()) sum_up(address, r);
  stretches().clear();
}

}  // namespace korvane
