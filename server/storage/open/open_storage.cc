// The choice of a board's storage engine, declared with the engines' contract
// (storage_engine.h) and made here, above both engines: the storage setting,
// from the environment for one run or from korvane.toml, names SQLite or a
// PostgreSQL database.
#include "server/storage/storage_engine.h"

#include <cstdlib>

#include "server/config/config.h"
#include "server/storage/postgresql/pg_session.h"
#include "server/storage/postgresql/postgresql_engine.h"
#include "server/storage/sqlite/sqlite_engine.h"

namespace korvane {

std::string storage_setting(const std::filesystem::path& data_dir) {
  const char* variable = std::getenv(storage_variable);
  if (variable && *variable) {
    if (!valid_storage_setting(variable)) throw config_error(std::string(storage_variable) + " " + storage_setting_rule);
    return variable;
  }
  return load_config(data_dir).storage;
}

std::unique_ptr<storage_engine> open_storage(const std::string& setting, const std::filesystem::path& data_dir) {
  if (setting == "sqlite") return std::make_unique<sqlite_engine>(data_dir);
  std::string cause;
  if (!valid_storage_setting(setting) || !pg::valid_uri(setting, cause))
    throw config_error("the storage setting " + std::string(storage_setting_rule) + (cause.empty() ? "" : " (" + cause + ")"));
  board_config config = load_config(data_dir);
  pg::link_settings link{config.database_connect_timeout, config.database_statement_timeout,
                         config.database_dead_link};
  return std::make_unique<postgresql_engine>(setting, data_dir, link);
}

std::unique_ptr<storage_engine> open_storage(const std::filesystem::path& data_dir) {
  return open_storage(storage_setting(data_dir), data_dir);
}

std::unique_ptr<storage_engine> open_board_storage(const std::filesystem::path& data_dir) {
  std::error_code error;
  if (!std::filesystem::is_directory(data_dir, error))
    throw std::runtime_error(data_dir.string() + ": no board here (korvane-host serve --prepare --data " +
                             data_dir.string() + " makes one)");
  auto storage = open_storage(data_dir);
  // A mistyped --data must not quietly start a new board.
  if (!storage->has_account_store())
    throw std::runtime_error(data_dir.string() + ": no board here, in " + storage->name() +
                             " (korvane-host serve --prepare --data " + data_dir.string() + " makes one)");
  return storage;
}

}  // namespace korvane
