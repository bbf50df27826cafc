// The PostgreSQL storage engine: a board kept in one database that several
// hosts share. Each data file is a table (named after the file's path inside
// the data directory), the accounts, counters and mail references are tables
// of their own. The engine opens one session and everything it opens shares
// it; whatever the board keeps as plain files (the wording, the settings,
// the log) stays in each host's data directory.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "server/storage/postgresql/pg_session.h"
#include "server/storage/storage_engine.h"

namespace korvane {

class postgresql_engine final : public storage_engine {
 public:
  // Connects to the database of uri for the board whose data directory is
  // data_dir, waiting on it as link says. Throws data_file_error naming the
  // database (never the password) and why it could not connect.
  postgresql_engine(const std::string& uri, const std::filesystem::path& data_dir,
                    const pg::link_settings& link = {});

  std::string name() const override { return session_->name(); }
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
  // lock_timeout on the session, now and on every connection after.
  void set_lock_wait(std::chrono::milliseconds wait) override;

  pg::session& session() { return *session_; }

 private:
  // The name of the data file at path: its path inside the data directory.
  // Throws data_file_error when it lies outside.
  std::string file_name(const std::filesystem::path& path) const;

  std::shared_ptr<pg::session> session_;
  std::filesystem::path data_dir_;
};

}  // namespace korvane
