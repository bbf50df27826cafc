// The serve command: fill the data directory and keep it to its owner, read
// korvane.toml (the address and port given on the command line take the
// place of its own), open the log, start the board and its modules, make the
// first operator, then run one io_context with the doors (telnet; SSH and
// the browser when their ports are set) and their one connection table, the
// dialogues' scheduler, the midnight timer and the signals until shut down.
// Shutting down is this file's: the doors stop taking callers, the board
// stops (telling and logging off every caller of every door), and then the
// table ends every connection. SIGHUP reads korvane.toml again, reopens the
// log and reloads the message files; the callers stay on. Only --prepare makes a new board, and
// a board whose data directory goes away under it stops. Under systemd the
// service manager hears when every door listens, a reload and the stop, and
// the loop feeds its watchdog.
#include "server/app/serve.h"

#include <spdlog/spdlog.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/accounts/sysop_tools.h"
#include "server/config/paths.h"
#include "server/daemon/service_manager.h"
#include "server/doors/connection_table.h"
#include "server/files/serving_lock.h"
#include "server/host_api/host_api.h"
#include "server/logging/audit_log.h"
#include "server/logging/board_log.h"
#include "server/logging/board_metrics.h"
#include "server/network/asio.h"
#include "server/network/loop_scheduler.h"
#include "server/session/board.h"
#include "server/session/data_directory.h"
#include "server/session/logon_desk.h"
#include "server/ssh/ssh_door.h"
#include "server/storage/storage_engine.h"
#include "server/telnet/telnet_door.h"
#include "server/web/admin_door.h"
#include "server/web/web_door.h"

namespace korvane {
namespace {

// The log where config sends it: the journal when log says so, or, left
// out, when standard error is the journal's (the board runs under systemd);
// else the log file with the console beside it.
void open_log(const std::filesystem::path& data_dir, const board_config& config) {
  bool journal = config.log ? *config.log == log_target::journal : stderr_is_journal();
  if (journal)
    log_to_journal();
  else
    log_to_file(in_data_directory(data_dir, config.log_file), log_limits{config.log_max_bytes, config.log_files_kept},
                true);
  open_audit_log(data_dir / audit_log_name);
}

ssh_door_settings ssh_settings_from(const std::filesystem::path& data_dir, const board_config& config) {
  ssh_door_settings settings;
  settings.data_dir = data_dir;
  settings.listen_address = config.ssh_listen;
  settings.port = config.ssh_port.value_or(0);
  // The channel kept for the operator key may come by this door too.
  settings.max_connections = config.max_channels + 1;
  settings.logon_deadline = config.logon_timeout;
  settings.max_logons_per_address = config.max_logons_per_address;
  settings.output_cap_bytes = config.output_cap_bytes;
  return settings;
}

std::unique_ptr<ssh_door> open_ssh_door(asio::io_context& io, const std::filesystem::path& data_dir,
                                        const board_config& config, logon_desk& desk, connection_table& table) {
  if (!config.ssh_port) return nullptr;
  ssh_door_settings settings = ssh_settings_from(data_dir, config);
  auto door = std::make_unique<ssh_door>(io, settings, desk, table);
  door->start();
  std::cout << "korvane-host: SSH door on " << config.ssh_listen << " port " << door->port()
            << ", host key " << door->fingerprint() << std::endl;
  spdlog::info("ssh: listening on {} port {}; host key {} (ED25519)", config.ssh_listen, door->port(),
               door->fingerprint());
  return door;
}

web_door_settings web_settings_from(const std::filesystem::path& data_dir, const board_config& config) {
  web_door_settings settings;
  settings.listen_address = config.web_listen;
  settings.port = config.web_port.value_or(0);
  settings.web_dir = web_directory_of(config);
  if (!config.web_tls_cert.empty()) {
    settings.tls_cert = in_data_directory(data_dir, config.web_tls_cert);
    settings.tls_key = in_data_directory(data_dir, config.web_tls_key);
  }
  // A page load takes a few connections of its own beside the terminal's;
  // the channel kept for the operator key may come by this door too.
  settings.max_connections = (config.max_channels + 1) * 4;
  settings.output_cap_bytes = config.output_cap_bytes;
  return settings;
}

std::unique_ptr<web_door> open_web_door(asio::io_context& io, const std::filesystem::path& data_dir,
                                        const board_config& config, logon_desk& desk, connection_table& table) {
  if (!config.web_port) return nullptr;
  web_door_settings settings = web_settings_from(data_dir, config);
  auto door = std::make_unique<web_door>(io, settings, desk, table);
  door->start();
  std::string host = config.web_listen.find(':') != std::string::npos ? "[" + config.web_listen + "]" : config.web_listen;
  std::string page = std::string(door->tls() ? "https" : "http") + "://" + host + ":" + std::to_string(door->port()) + "/";
  std::cout << "korvane-host: web door at " << page << std::endl;
  spdlog::info("web: listening on {} port {}{}", config.web_listen, door->port(),
               door->tls() ? " (TLS)" : " (plain HTTP: for loopback or behind a TLS proxy)");
  return door;
}

// The sysop's account holds the key each module's message file names as its
// operator key (option 1; SYSOP as shipped), so that the sysop can write
// notices whatever the key is called. A key no account could hold is
// reported instead: it makes no one an operator.
void ensure_first_operator(board& the_board, const password_cost& cost) {
  std::vector<std::string> keys;
  for (const operator_key& named : operator_keys(the_board.host())) {
    if (valid_key_name(named.key)) {
      keys.push_back(named.key);
      continue;
    }
    std::string why = named.file.string() + ": option 1 names the operator key \"" + named.key +
                      "\", which no account can hold (" + key_name_rule + "); no one is an operator by it";
    std::cout << "korvane-host: " << why << std::endl;
    spdlog::warn("{}", why);
  }
  ensure_operator_account(the_board.accounts(), keys, cost, the_board.clock().today_packed(), std::cout);
}

// Each channel is a socket. With every door listening and the board's files
// open, the process needs what it holds now, max_channels and the channel
// kept for the operator, and a spare few for files opened in passing (a log
// rotation, a message file read again, a sysop tool's lock). The soft file
// limit is raised to the hard one when it is short; when even the hard one
// is, the board runs, and says what limit it needs.
void fit_file_limit(unsigned max_channels) {
  constexpr rlim_t spare = 32;
  rlim_t open_now = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    ++open_now;
  const rlim_t needed = open_now + max_channels + 1 + spare;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    spdlog::warn("the file limit cannot be read: {}", std::strerror(errno));
    return;
  }
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed && limit.rlim_cur < limit.rlim_max) {
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) == 0)
      spdlog::info("file limit raised from {} to {} (the hard limit)", before, limit.rlim_max);
    else
      limit.rlim_cur = before;
  }
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < needed) {
    std::string why = "the file limit (soft " + std::to_string(limit.rlim_cur) + ", hard " +
                      (limit.rlim_max == RLIM_INFINITY ? std::string("unlimited") : std::to_string(limit.rlim_max)) +
                      ") is too low for max_channels = " + std::to_string(max_channels) +
                      " and the board's own files: it needs " + std::to_string(needed) +
                      "; callers beyond it are turned away (raise LimitNOFILE or ulimit -n)";
    std::cout << "korvane-host: " << why << std::endl;
    spdlog::warn("{}", why);
    return;
  }
  spdlog::info("file limit {}: {} needed for max_channels = {} and the board's own files",
               limit.rlim_cur == RLIM_INFINITY ? std::string("unlimited") : std::to_string(limit.rlim_cur), needed,
               max_channels);
}

}  // namespace

int run_serve(const std::filesystem::path& data_dir, const serve_options& options) {
  try {
    if (options.listen_address && !is_listen_address(*options.listen_address))
      throw std::runtime_error("--listen " + *options.listen_address + ": " + listen_address_hint);
    // A board is made only on purpose: a data directory that is missing or
    // was emptied is a mistake to report, not a new board to start.
    if (!options.prepare_only) open_board_storage(data_dir);
    board_config config = load_config(data_dir);
    fill_data_directory(data_dir, share_directory_of(config));
    tightening tightened = tighten_data_directory(data_dir);
    if (options.listen_address) config.listen_address = *options.listen_address;
    if (options.port) config.port = *options.port;
    open_log(data_dir, config);
    if (std::string report = tightening_report(data_dir, tightened); !report.empty()) spdlog::warn("{}", report);

    // Held for the whole run: storage copy refuses files still written to.
    serving_lock serving(data_dir);
    if (!serving.held()) spdlog::warn("{}", serving.what());
    board the_board(data_dir);
    board_settings settings = settings_from(config);
    // The board that serves callers syncs its writes in groups, off its own
    // thread; --prepare only makes the board and ends.
    settings.group_commit = !options.prepare_only;
    the_board.start(settings);
    ensure_first_operator(the_board, config.password);
    if (options.prepare_only) {
      the_board.stop(true);
      std::cout << "korvane-host: the board in " << data_dir.string() << " is ready; its settings are in "
                << config_file_of(data_dir).string() << std::endl;
      return 0;
    }

    asio::io_context io(1);
    loop_scheduler waits(io);
    logon_desk desk(the_board, config, waits);
    connection_table connections(io, desk);
    telnet_door telnet(io, desk, config, connections);

    // Before the board listens, so that no signal finds the defaults.
    asio::signal_set stops(io, SIGINT, SIGTERM);
    asio::signal_set hangups(io, SIGHUP);
    service_manager manager;
    std::string ready_status;
    std::unique_ptr<ssh_door> ssh;
    std::unique_ptr<web_door> web;
    std::unique_ptr<admin_door> admin;
    // Set while the storage does not answer the account poll below.
    std::optional<std::chrono::steady_clock::time_point> changes_unread_since;
    // korvane.toml again: what can change live goes to the desk and the
    // doors for the callers that come next, and to the log; what needs a
    // restart keeps its running value and is named. A file with a mistake
    // changes nothing.
    auto reload_settings = [&] {
      const std::string file = config_file_of(data_dir).string();
      board_config fresh;
      try {
        fresh = load_config(data_dir);
      } catch (const config_error& e) {
        spdlog::error("SIGHUP: {}; the settings in use stay", e.what());
        return;
      }
      if (options.listen_address) fresh.listen_address = *options.listen_address;
      if (options.port) fresh.port = *options.port;
      std::vector<std::string> later = settings_needing_restart(config, fresh);
      board_config live = live_settings(config, fresh);
      bool log_moves = live.log != config.log || live.log_file != config.log_file ||
                       live.log_max_bytes != config.log_max_bytes || live.log_files_kept != config.log_files_kept;
      if (log_moves) {
        try {
          open_log(data_dir, live);
        } catch (const std::exception& e) {
          spdlog::error("SIGHUP: {}; the log stays where it was", e.what());
          live.log = config.log;
          live.log_file = config.log_file;
          live.log_max_bytes = config.log_max_bytes;
          live.log_files_kept = config.log_files_kept;
        }
      }
      const bool more_channels = live.max_channels > config.max_channels;
      config = live;
      desk.change_settings(config);
      if (more_channels) fit_file_limit(config.max_channels);
      if (ssh) ssh->change_limits(ssh_settings_from(data_dir, config));
      if (web) web->change_limits(web_settings_from(data_dir, config));
      for (const std::string& name : later)
        spdlog::warn("SIGHUP: {}: {} changed; it takes effect at the next start", file, name);
      spdlog::info("SIGHUP: {} reloaded", file);
    };
    std::function<void()> await_hangup = [&] {
      hangups.async_wait([&](boost::system::error_code ec, int) {
        if (ec) return;
        manager.reloading();
        std::string error = reopen_log_file();
        if (error.empty())
          spdlog::info("SIGHUP: the log file is reopened");
        else
          spdlog::error("SIGHUP: {}", error);
        reload_settings();
        message_reload r = reload_message_files(the_board.host());
        spdlog::info("SIGHUP: message files: {} reloaded, {} unchanged, {} with errors left as they were",
                     r.reloaded, r.unchanged, r.failed);
        manager.ready(ready_status);
        await_hangup();
      });
    };
    await_hangup();

    telnet.start();
    std::cout << "korvane-host: listening on " << config.listen_address << " port " << telnet.port() << std::endl;
    spdlog::info("listening on {} port {}", config.listen_address, telnet.port());
    ssh = open_ssh_door(io, data_dir, config, desk, connections);
    web = open_web_door(io, data_dir, config, desk, connections);
    // The health check: every door listens, and the storage answered the
    // account poll of the last second (a cheap read it makes anyway).
    if (config.admin_port) {
      auto trouble = [&]() -> std::string {
        if (connections.shutting_down()) return "shutting down";
        std::string why;
        auto add = [&why](const std::string& what) { why += (why.empty() ? "" : "; ") + what; };
        if (!telnet.listening()) add("the telnet door does not listen");
        if (ssh && !ssh->listening()) add("the SSH door does not listen");
        if (web && !web->listening()) add("the web door does not listen");
        if (changes_unread_since) {
          auto without = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                           *changes_unread_since);
          add("the storage has not answered for " + std::to_string(without.count()) + " s");
        }
        return why;
      };
      admin = std::make_unique<admin_door>(io, connections, desk, trouble);
      admin->start(config.admin_listen, *config.admin_port);
      std::cout << "korvane-host: admin door on " << config.admin_listen << " port " << admin->port() << std::endl;
      spdlog::info("admin: /healthz and /metrics on {} port {}", config.admin_listen, admin->port());
    }

    fit_file_limit(config.max_channels);
    // Every door listens: the service manager may send callers.
    ready_status = "listening: telnet port " + std::to_string(telnet.port());
    if (ssh) ready_status += ", SSH port " + std::to_string(ssh->port());
    if (web) ready_status += ", web port " + std::to_string(web->port());
    manager.ready(ready_status);

    // The loop's lag: how late a steady one-second timer wakes. A loop held
    // up in one handler shows here before the watchdog bites.
    asio::steady_timer lag_timer(io);
    std::function<void()> arm_lag_timer = [&] {
      lag_timer.expires_after(std::chrono::seconds(1));
      lag_timer.async_wait([&](boost::system::error_code ec) {
        if (ec) return;
        auto late = std::chrono::steady_clock::now() - lag_timer.expiry();
        metrics().loop_lag_us.store(std::chrono::duration_cast<std::chrono::microseconds>(late).count(),
                                    std::memory_order_relaxed);
        arm_lag_timer();
      });
    };
    arm_lag_timer();

    // The watchdog is fed from the loop itself: a loop stuck in one handler
    // stops feeding it, and the service manager restarts the board.
    asio::steady_timer watchdog(io);
    std::function<void()> feed_watchdog = [&] {
      if (!manager.watchdog_interval()) return;
      manager.alive();
      watchdog.expires_after(*manager.watchdog_interval());
      watchdog.async_wait([&](boost::system::error_code ec) {
        if (!ec) feed_watchdog();
      });
    };
    feed_watchdog();

    asio::steady_timer midnight(io);
    std::function<void()> arm_midnight = [&] {
      // One second past midnight, so the new day has begun on every clock.
      midnight.expires_after(std::chrono::seconds(the_board.clock().seconds_to_midnight() + 1));
      midnight.async_wait([&](boost::system::error_code ec) {
        if (ec) return;
        // Hosts sharing the board run the routines once between them.
        if (the_board.claim_midnight()) {
          spdlog::info("midnight: running the midnight routines");
          the_board.midnight();
        } else {
          spdlog::info("midnight: the routines of today ran on another host, or cannot be claimed");
        }
        arm_midnight();
      });
    };
    arm_midnight();

    // A user locked or deleted by a sysop tool (in any process on the store)
    // is logged off within the second. A poll of one counter rather than a
    // signal from the tool: it needs no process id, and every host sharing
    // one database sees the same counter. The poll also finds a database
    // back after a break; a user whose account another host took meanwhile
    // is logged off here. A break is logged once, at its start, and its end
    // once.
    asio::steady_timer account_changes(io);
    asio::steady_timer data_directory_checks(io);
    std::function<void()> arm_account_changes = [&] {
      account_changes.expires_after(std::chrono::seconds(1));
      account_changes.async_wait([&](boost::system::error_code ec) {
        if (ec) return;
        try {
          the_board.apply_account_changes();
          if (changes_unread_since) {
            auto without = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                             *changes_unread_since);
            spdlog::info("accounts: changes looked at again, after {} s", without.count());
            changes_unread_since.reset();
          }
        } catch (const std::exception& e) {
          if (!changes_unread_since) {
            spdlog::error("accounts: changes not looked at: {}; tried each second, without a word until it works",
                          e.what());
            changes_unread_since = std::chrono::steady_clock::now();
          }
        }
        the_board.apply_lost_visits();
        arm_account_changes();
      });
    };
    arm_account_changes();

    auto shut_down = [&](std::string_view farewell) {
      manager.stopping("shutting down: telling the callers");
      watchdog.cancel();
      lag_timer.cancel();
      if (admin) admin->stop();
      midnight.cancel();
      account_changes.cancel();
      data_directory_checks.cancel();
      hangups.cancel();
      stops.cancel();
      telnet.stop_accepting();
      if (ssh) ssh->stop_accepting();
      if (web) web->stop_accepting();
      the_board.stop(false, farewell);  // tells everyone, logs them off, runs the shutdown routines
      desk.send_synced_output();  // what waited for the last syncs
      connections.shutdown();
    };

    // Writes into a data directory deleted or swapped under the board would
    // be acknowledged and lost: once it is, the board takes none more.
    data_directory_watch watch(data_dir);
    std::string data_directory_lost;
    std::function<void()> arm_data_directory_checks = [&] {
      data_directory_checks.expires_after(std::chrono::seconds(1));
      data_directory_checks.async_wait([&](boost::system::error_code ec) {
        if (ec) return;
        data_directory_lost = watch.what_changed();
        if (data_directory_lost.empty()) return arm_data_directory_checks();
        spdlog::error("{} while the board ran: stopping, so that nothing more is written where no one will read it",
                      data_directory_lost);
        std::cout << "korvane-host: " << data_directory_lost << "; stopped taking writes" << std::endl;
        shut_down("\nThe board's files were removed or replaced while it ran: nothing written from now on could be "
                  "kept, so the board stops now. Goodbye.\n");
      });
    };
    arm_data_directory_checks();

    stops.async_wait([&](boost::system::error_code ec, int number) {
      if (ec) return;
      spdlog::info("signal {}: shutting down", number);
      shut_down({});
    });

    io.run();
    connection_lines::sum_up_all();
    if (!data_directory_lost.empty()) {
      std::cerr << "korvane-host serve: " << data_directory_lost
                << "; restore it, or make a new board with korvane-host serve --prepare --data " << data_dir.string()
                << "\n";
      return 1;
    }
    std::cout << "korvane-host: stopped" << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "korvane-host serve: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace korvane
