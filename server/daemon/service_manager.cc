// The notifications through libsystemd's sd_notify, which speaks the
// manager's datagram protocol on $NOTIFY_SOCKET and does nothing without it.
// A notification that cannot be sent is logged once: the manager then
// decides (a missed READY fails the start, a missed WATCHDOG a restart).
#include "server/daemon/service_manager.h"

#include <spdlog/spdlog.h>
#include <systemd/sd-daemon.h>
#include <time.h>

#include <cstdlib>
#include <cstring>

namespace korvane {

service_manager::service_manager() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  listening_ = socket && *socket;
  uint64_t usec = 0;
  if (listening_ && sd_watchdog_enabled(0, &usec) > 0 && usec > 0)
    watchdog_interval_ = std::chrono::microseconds(usec / 2);
}

void service_manager::tell(const std::string& state) {
  if (!listening_) return;
  int r = sd_notify(0, state.c_str());
  static bool failure_told = false;
  if (r < 0 && !failure_told) {
    failure_told = true;
    spdlog::error("service manager: cannot notify {}: {}", std::getenv("NOTIFY_SOCKET"), std::strerror(-r));
  }
}

void service_manager::ready(std::string_view status) {
  tell("READY=1\nSTATUS=" + std::string(status));
}

void service_manager::reloading() {
  // The manager matches the reload to its request by the monotonic clock.
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t usec = static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
  tell("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(usec) + "\nSTATUS=reloading the settings");
}

void service_manager::stopping(std::string_view status) {
  tell("STOPPING=1\nSTATUS=" + std::string(status));
}

void service_manager::alive() { tell("WATCHDOG=1"); }

}  // namespace korvane
