// What the board tells the service manager that started it (systemd, through
// $NOTIFY_SOCKET): ready once every door listens, reloading and ready again
// around a SIGHUP, stopping at shutdown, and the watchdog's "still alive"
// from the event loop, so that a loop that stops turning is restarted. Run by
// hand, no manager listens and every call does nothing.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

class service_manager {
 public:
  // Reads the environment systemd sets: whether it listens, and the
  // watchdog's timeout (WATCHDOG_USEC, for this process only).
  service_manager();

  // Whether a service manager listens for what the board tells.
  bool listening() const { return listening_; }

  // READY=1 with a status line for systemctl status.
  void ready(std::string_view status);
  // RELOADING=1: the settings and message files are read again; ready()
  // follows.
  void reloading();
  // STOPPING=1: the board is shutting down.
  void stopping(std::string_view status);
  // WATCHDOG=1.
  void alive();

  // How often alive() is due: half the manager's watchdog timeout, so that
  // one late turn of the loop is no restart; nullopt when no watchdog is set.
  std::optional<std::chrono::microseconds> watchdog_interval() const { return watchdog_interval_; }

 private:
  void tell(const std::string& state);

  bool listening_ = false;
  std::optional<std::chrono::microseconds> watchdog_interval_;
};

}  // namespace korvane
