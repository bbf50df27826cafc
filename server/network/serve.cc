// The serve command: fill the data directory, read korvane.toml (the address
// and port given on the command line take the place of its own), start the
// board and its modules, make the first operator, then run one io_context
// with the listener, the dialogues' scheduler, the midnight timer and the
// signals until shut down.
#include "server/network/serve.h"

#include <spdlog/spdlog.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <csignal>
#include <functional>
#include <iostream>

#include "server/accounts/sysop_tools.h"
#include "server/network/asio.h"
#include "server/network/loop_scheduler.h"
#include "server/network/telnet_server.h"
#include "server/session/board.h"
#include "server/session/logon_desk.h"

namespace korvane {

int run_serve(const std::filesystem::path& data_dir, const serve_options& options) {
  try {
    if (options.listen_address && !is_listen_address(*options.listen_address))
      throw std::runtime_error("--listen " + *options.listen_address + ": " + listen_address_hint);
    board the_board(data_dir);
    write_default_config(data_dir);
    board_config config = load_config(data_dir);
    if (options.listen_address) config.listen_address = *options.listen_address;
    if (options.port) config.port = *options.port;
    the_board.start(settings_from(config));
    ensure_operator_account(the_board.accounts(), "SYSOP", config.password, the_board.clock().today_packed(),
                            std::cout);
    if (options.prepare_only) {
      the_board.stop(true);
      std::cout << "korvane-host: the board in " << data_dir.string() << " is ready; its settings are in "
                << (data_dir / config_file_name).string() << std::endl;
      return 0;
    }

    asio::io_context io(1);
    loop_scheduler waits(io);
    logon_desk desk(the_board, config, waits);
    telnet_server server(io, desk, config);
    server.start();
    std::cout << "korvane-host: listening on " << config.listen_address << " port " << server.port() << std::endl;
    spdlog::info("listening on {} port {}", config.listen_address, server.port());

    asio::steady_timer midnight(io);
    std::function<void()> arm_midnight = [&] {
      // One second past midnight, so the new day has begun on every clock.
      midnight.expires_after(std::chrono::seconds(the_board.clock().seconds_to_midnight() + 1));
      midnight.async_wait([&](boost::system::error_code ec) {
        if (ec) return;
        spdlog::info("midnight");
        the_board.midnight();
        arm_midnight();
      });
    };
    arm_midnight();

    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](boost::system::error_code ec, int number) {
      if (ec) return;
      spdlog::info("signal {}: shutting down", number);
      midnight.cancel();
      server.shutdown();
    });

    io.run();
    std::cout << "korvane-host: stopped" << std::endl;
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "korvane-host serve: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace korvane
