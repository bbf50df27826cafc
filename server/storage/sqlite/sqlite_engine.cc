// The SQLite engine: each opener hands over to the file that knows its
// part of the board.
#include "server/storage/sqlite/sqlite_engine.h"

#include <algorithm>

#include "server/storage/commit_sync.h"
#include "server/storage/sqlite/sqlite_account_store.h"
#include "server/storage/sqlite/sqlite_keyed_file.h"
#include "server/storage/sqlite/sqlite_mail_references.h"
#include "server/storage/sqlite/sqlite_presence.h"

namespace korvane {

// Keyed files and the account store are handed lock_wait_ and commits_ as they stand at the call,
// so set_lock_wait() and defer_syncs() have to come before the openings they are meant to affect.
std::unique_ptr<keyed_file> sqlite_engine::open_keyed_file(const std::filesystem::path& file,
                                                           const std::filesystem::path& definitions,
                                                           unsigned max_length) {
  return open_sqlite_keyed_file(file, definitions, max_length, lock_wait_, commits_);
}

std::unique_ptr<account_store> sqlite_engine::open_account_store() {
  return open_sqlite_account_store(data_dir_ / "board.db", lock_wait_, commits_);
}

std::shared_ptr<commit_sync> sqlite_engine::defer_syncs() {
  // Made on the first call only, so later calls return the same object and stores opened
  // afterwards share it; until then commits_ is null.
  if (!commits_) commits_ = std::make_shared<commit_sync>();
  return commits_;
}

bool sqlite_engine::has_account_store() {
  // With an error_code, exists() reports a failed lookup as false instead of throwing; asking
  // never creates board.db.
  std::error_code error;
  return std::filesystem::exists(data_dir_ / "board.db", error);
}

void sqlite_engine::list_records(const std::filesystem::path& file, record_order order,
                                 const std::function<void(const stored_record& record)>& visit) {
  list_sqlite_records(file, order, visit);
}

std::vector<data_file_description> sqlite_engine::data_files() {
  std::vector<data_file_description> files;
  std::error_code error;
  // A missing data directory gives an empty list, not an error.
  if (!std::filesystem::is_directory(data_dir_, error)) return files;
  // A failed start or increment turns the iterator into the end one, so the loop stops with error
  // still set for the throw below.
  for (auto it = std::filesystem::recursive_directory_iterator(data_dir_, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    // A failed type check only skips its entry, as the next successful increment clears error.
    if (!it->is_regular_file(error) || it->path().filename() == "board.db") continue;
    auto description = describe_sqlite_data_file(it->path());
    if (!description) continue;
    // With data_dir_ "/srv/b", "/srv/b/news/a.dat" is named "news/a.dat", with forward slashes on
    // every platform.
    description->name = it->path().lexically_relative(data_dir_).generic_string();
    files.push_back(*description);
  }
  if (error) throw data_file_error(data_dir_.string() + ": " + error.message());
  // Directory order is unspecified; sorting makes the result repeatable.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return files;
}

// The path is used as given, not joined to data_dir_, unlike the relative names data_files()
// returns.
void sqlite_engine::load_data_file(const std::filesystem::path& file, const data_file_description& description,
                                   const record_producer& produce) {
  load_sqlite_data_file(file, description, produce);
}

std::unique_ptr<mail_reference_store> sqlite_engine::open_mail_references() {
  // Neither lock_wait_ nor commits_ is passed on here.
  return open_sqlite_mail_references(data_dir_ / "email");
}

std::unique_ptr<board_presence> sqlite_engine::open_presence(const std::string&) {
  return open_sqlite_presence();
}

}  // namespace korvane
