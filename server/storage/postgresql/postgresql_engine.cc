// The PostgreSQL engine: names data files by their place in the data
// directory and hands each opener the shared session.
#include "server/storage/postgresql/postgresql_engine.h"

#include "server/storage/postgresql/postgresql_account_store.h"
#include "server/storage/postgresql/postgresql_keyed_file.h"
#include "server/storage/postgresql/postgresql_mail_references.h"
#include "server/storage/postgresql/postgresql_presence.h"

namespace korvane {

namespace {

// A function of its own so that the constructor's initialiser list can use it and still turn
// pg::error into data_file_error.
std::shared_ptr<pg::session> connect(const std::string& uri, const pg::link_settings& link) {
  try {
    return std::make_shared<pg::session>(uri, link);
  } catch (const pg::error& e) {
    throw data_file_error(e.what());
  }
}

}  // namespace

postgresql_engine::postgresql_engine(const std::string& uri, const std::filesystem::path& data_dir,
                                     const pg::link_settings& link)
    : session_(connect(uri, link)), data_dir_(data_dir) {}

std::string postgresql_engine::file_name(const std::filesystem::path& path) const {
  std::filesystem::path relative = path.lexically_normal().lexically_relative(data_dir_.lexically_normal());
  // Forward slashes on every platform. As the name holds nothing of the data directory's own
  // place, hosts that keep it elsewhere still find the same table.
  std::string name = relative.generic_string();
  // An empty result means the paths have no relation, such as one absolute and one relative; "."
  // is the data directory itself.
  if (relative.empty() || name == "." || name.rfind("..", 0) == 0)
    throw data_file_error(path.string() + ": not inside the board's data directory " + data_dir_.string());
  return name;
}

std::unique_ptr<keyed_file> postgresql_engine::open_keyed_file(const std::filesystem::path& file,
                                                               const std::filesystem::path& definitions,
                                                               unsigned max_length) {
  // The name picks the table; the path goes along for the messages, which begin with it.
  return open_postgresql_keyed_file(session_, file_name(file), file, definitions, max_length);
}

// Each call makes a new store on the shared session and runs the account schema again.
std::unique_ptr<account_store> postgresql_engine::open_account_store() {
  return open_postgresql_account_store(session_);
}

// Lends the session for the length of the call and, unlike open_account_store, makes no tables.
bool postgresql_engine::has_account_store() { return has_postgresql_account_store(*session_); }

void postgresql_engine::list_records(const std::filesystem::path& file, record_order order,
                                     const std::function<void(const stored_record& record)>& visit) {
  list_postgresql_records(*session_, file_name(file), file, order, visit);
}

std::vector<data_file_description> postgresql_engine::data_files() { return postgresql_data_files(*session_); }

void postgresql_engine::load_data_file(const std::filesystem::path& file, const data_file_description& description,
                                       const record_producer& produce) {
  load_postgresql_data_file(*session_, file_name(file), file, description, produce);
}

std::unique_ptr<mail_reference_store> postgresql_engine::open_mail_references() {
  return open_postgresql_mail_references(session_);
}

std::unique_ptr<board_presence> postgresql_engine::open_presence(const std::string& node) {
  return open_postgresql_presence(session_, node);
}

void postgresql_engine::set_lock_wait(std::chrono::milliseconds wait) {
  // PostgreSQL reads a lock_timeout without a unit as milliseconds, so 1500 ms becomes "SET
  // lock_timeout = 1500". Zero turns the limit off, and a lock is then waited for without end.
  std::string sql = "SET lock_timeout = " + std::to_string(wait.count());
  try {
    session_->keep_setting(sql);
  } catch (const pg::error& e) {
    throw data_file_error(e.what());
  }
}

}  // namespace korvane
