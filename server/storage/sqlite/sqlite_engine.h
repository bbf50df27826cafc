// The SQLite storage engine: a board's data files are SQLite databases at
// their paths, its accounts and counters the database board.db in the data
// directory, its mail references files under email/. It holds no connection
// of its own: each file and the account store have theirs.
#pragma once

#include <filesystem>

#include "server/storage/sqlite/sqlite_handles.h"
#include "server/storage/storage_engine.h"

namespace korvane {

class sqlite_engine final : public storage_engine {
 public:
  explicit sqlite_engine(const std::filesystem::path& data_dir) : data_dir_(data_dir) {}

  std::string name() const override { return "sqlite:" + data_dir_.string(); }
  std::unique_ptr<keyed_file> open_keyed_file(const std::filesystem::path& file,
                                              const std::filesystem::path& definitions,
                                              unsigned max_length) override;
  std::unique_ptr<account_store> open_account_store() override;
  bool has_account_store() override;
  void list_records(const std::filesystem::path& file, record_order order,
                    const std::function<void(const stored_record& record)>& visit) override;
  using storage_engine::list_records;
  std::vector<data_file_description> data_files() override;
  void load_data_file(const std::filesystem::path& file, const data_file_description& description,
                      const record_producer& produce) override;
  std::unique_ptr<mail_reference_store> open_mail_references() override;
  std::unique_ptr<board_presence> open_presence(const std::string& node) override;
  void set_lock_wait(std::chrono::milliseconds wait) override { lock_wait_ = wait; }
  std::shared_ptr<commit_sync> defer_syncs() override;

 private:
  std::filesystem::path data_dir_;
  std::chrono::milliseconds lock_wait_ = sqlite::default_lock_wait;
  std::shared_ptr<commit_sync> commits_;  // once the syncs are deferred
};

}  // namespace korvane
