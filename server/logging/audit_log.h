// The audit log: the security events (failed logons summed up, lockouts,
// accounts making strangers wait, callers turned away, the sysop's changes
// to accounts) go to the host's log as before and also to audit.log beside
// it, rotated at a budget of its own, so that the connection lines that fill
// korvane.log cannot rotate the evidence away. And the gate that sums up
// the connection lines of one address once a minute.
#pragma once

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

namespace korvane {

struct audit_limits {
  size_t max_bytes = 4 << 20;  // audit.log is rotated before it grows past this
  unsigned files_kept = 4;     // audit.1.log ... audit.N.log
};
inline constexpr const char* audit_log_name = "audit.log";

// Opens file (created readable by its owner only) as the audit log, in
// addition to the host's log. Throws std::runtime_error naming the file.
void open_audit_log(const std::filesystem::path& file, const audit_limits& limits = {});
// Closes it: security events go to the host's log alone again.
void close_audit_log();

// The audit logger, or null when none is open.
std::shared_ptr<spdlog::logger> audit_logger();

// Logs one security event at level to the host's log and the audit log.
template <typename... Args>
void security_event(spdlog::level::level_enum level, spdlog::format_string_t<Args...> format, Args&&... args) {
  std::string text = fmt::format(format, std::forward<Args>(args)...);
  spdlog::log(level, "{}", text);
  if (auto audit = audit_logger()) audit->log(level, "{}", text);
}

// Connection lines (a caller came, went, timed out) of one address: the
// first few of each stretch are logged one by one, the rest counted and
// summed up in one line once the stretch is over. Not thread-safe: the
// board's thread calls it.
class connection_lines {
 public:
  static constexpr unsigned lines_per_stretch = 5;
  static constexpr auto stretch = std::chrono::minutes(1);
  // Whether a connection line of address may be logged now; otherwise it is
  // counted. Sums up every stretch that is over first.
  static bool admit(const std::string& address);
  // Sums up every stretch with lines counted, over or not (at shutdown).
  static void sum_up_all();

 private:
  struct stretch_record {
    std::chrono::steady_clock::time_point began;
    unsigned logged = 0, counted = 0;
  };
  static void sum_up(const std::string& address, stretch_record& r);
  static std::map<std::string, stretch_record>& stretches();
};

}  // namespace korvane
