// Where a board keeps what it stores: its data files (keyed files), its
// accounts and counters. A storage engine opens each of them; everything
// that depends on how or where they are kept stays behind this interface,
// so the rest of the host works on keyed_file and account_store alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/accounts/account_store.h"
#include "server/datafiles/keyed_file.h"

namespace korvane {

class commit_sync;

// One record as a data file holds it: the key values it was stored under and
// its bytes. Valid only during the visit it is handed to.
struct stored_record {
  std::string_view key0;
  std::string_view key1;
  std::string_view data;
};

// The order in which records are listed: by key 0 (ties in insertion
// order), or in insertion order alone (what a copy keeps).
enum class record_order { key0, insertion };

// A data file as a board holds it.
struct data_file_description {
  std::string name;  // its path inside the data directory, '/' between folders
  key_definition keys[2];
  unsigned max_length = 0;
};

// The attachment references of filed mail (the module writes one as
// "email\N.att" for mail number N), kept where every host of the board
// reads them. Each method throws std::runtime_error naming the store and
// the cause when the store fails.
class mail_reference_store {
 public:
  virtual ~mail_reference_store() = default;
  virtual std::optional<std::string> read(uint32_t number) = 0;
  // Replaces the reference of number.
  virtual void write(uint32_t number, std::string_view bytes) = 0;
  virtual void remove(uint32_t number) = 0;
  // Every number that has a reference, in increasing order.
  virtual std::vector<uint32_t> numbers() = 0;
};

// A visit on the board as the hosts that share it see it.
struct visit {
  std::string user_id;
  std::string node;   // the name of the host it is on
  std::string door;   // how the caller came in (telnet, ssh, web)
  std::string where;  // where the user is, as that host says it
  uint16_t since = 0;  // packed time of the logon
};

// The board's rules across the hosts that share its storage: an account is
// on the board once at a time, every host sees who is on the others, and
// the midnight routines run once a day for the whole board. Storage that
// only one host uses keeps nothing here: the host's own channels say it all.
class board_presence {
 public:
  virtual ~board_presence() = default;

  // Whether other hosts may share the board.
  virtual bool shared() const = 0;
  // Takes the account of user_id for a visit on this host (come in by
  // door, at where, since the packed time since). False when it is on
  // another host. Throws std::runtime_error when the storage cannot be asked.
  virtual bool claim(const std::string& user_id, const std::string& door, const std::string& where,
                     uint16_t since) = 0;
  // Where the visit of user_id on this host is now. Never throws.
  virtual void moved(const std::string& user_id, const std::string& where) = 0;
  // Ends the visit of user_id on this host. Never throws: should the
  // storage not hear it, it frees the account when this host's connection
  // ends.
  virtual void release(const std::string& user_id) = 0;
  // The visits on the other hosts, by user id. Throws std::runtime_error.
  virtual std::vector<visit> elsewhere() = 0;
  // How many visits the other hosts have. Throws std::runtime_error.
  virtual size_t elsewhere_count() = 0;
  // A page of the visits on the other hosts, for who is online: up to limit
  // of them in order of user id in lower case, those after after_key whose
  // user ids begin with search (both in lower case; "" for the start and
  // for every name). Throws std::runtime_error.
  virtual std::vector<visit> elsewhere_page(std::string_view after_key, std::string_view search, size_t limit) = 0;
  // The user ids whose accounts this host held but lost, since the last
  // call: after a break in its link to the storage another host took them
  // meanwhile. The visits are over here (no release is needed); the board
  // logs them off. Never throws.
  virtual std::vector<std::string> lost_visits() = 0;
  // Whether this host is to run the midnight routines of day (a packed
  // date): true for the first host to ask for a day later than the last run,
  // false for every other ask. Throws std::runtime_error.
  virtual bool claim_midnight(uint16_t day) = 0;
};

// What an engine opens keeps what it needs, so it may outlive the engine.
class storage_engine {
 public:
  virtual ~storage_engine() = default;

  // The storage as logs and errors name it, never with a password.
  virtual std::string name() const = 0;

  // Opens the data file named by file (a path inside the board's data
  // directory), creating it from the key definition file when it is missing.
  // Records may be at most max_length bytes. Throws data_file_error naming
  // the file and the cause; a file that could not be made leaves nothing.
  virtual std::unique_ptr<keyed_file> open_keyed_file(const std::filesystem::path& file,
                                                      const std::filesystem::path& definitions,
                                                      unsigned max_length) = 0;

  // Opens the board's accounts and counters, creating them when the board has
  // none yet. Throws account_error naming the store and the cause.
  virtual std::unique_ptr<account_store> open_account_store() = 0;
  // Whether the board's accounts were made (by the board's first start).
  virtual bool has_account_store() = 0;

  // Hands visit every record of the data file named by file, in order,
  // changing nothing. Throws data_file_error naming the file when it is
  // missing or is no data file.
  virtual void list_records(const std::filesystem::path& file, record_order order,
                            const std::function<void(const stored_record& record)>& visit) = 0;
  void list_records(const std::filesystem::path& file, const std::function<void(const stored_record& record)>& visit) {
    list_records(file, record_order::key0, visit);
  }

  // Every data file of the board, by name. Throws data_file_error.
  virtual std::vector<data_file_description> data_files() = 0;
  // Hands each record to put, in the order they are to be inserted.
  using record_producer = std::function<void(const std::function<void(std::string_view record)>& put)>;
  // Creates the data file named by file, which must not exist yet, with the
  // keys and longest record of description, and inserts every record that
  // produce puts, in that order: all of them or, when anything fails
  // (produce may throw), no file. Throws data_file_error naming the file.
  virtual void load_data_file(const std::filesystem::path& file, const data_file_description& description,
                              const record_producer& produce) = 0;

  // Opens the board's mail references. Throws std::runtime_error.
  virtual std::unique_ptr<mail_reference_store> open_mail_references() = 0;

  // The board's rules across hosts, for the host named node. Throws
  // std::runtime_error.
  virtual std::unique_ptr<board_presence> open_presence(const std::string& node) = 0;

  // How long a write of what is opened from now on waits for a lock another
  // program (a sysop tool, a backup) holds before it fails; 5 s unless set.
  // The board sets it short: its one thread serves every caller.
  virtual void set_lock_wait(std::chrono::milliseconds wait) = 0;

  // From now on the data files and accounts this engine opens commit without
  // waiting for the disk; the commit_sync returned numbers their commits and
  // syncs them on a thread of its own (see commit_sync.h). Null, and nothing
  // changed, when the engine's writes are durable as they return in any case
  // (PostgreSQL). For the board that serves callers; the sysop's tools keep
  // syncing each write before they say it is done.
  virtual std::shared_ptr<commit_sync> defer_syncs() { return nullptr; }
};

// The storage setting in force for the board whose data directory is
// data_dir: $KORVANE_STORAGE when it is set and not empty, else the storage
// of data_dir/korvane.toml ("sqlite" when it has none). Throws config_error
// when the one in force is wrong.
std::string storage_setting(const std::filesystem::path& data_dir);

// The storage named by setting ("sqlite", or a PostgreSQL connection URI)
// for the board whose data directory is data_dir. Throws config_error for a
// wrong setting, data_file_error when the database cannot be reached.
std::unique_ptr<storage_engine> open_storage(const std::string& setting, const std::filesystem::path& data_dir);

// The same with the setting in force for data_dir.
std::unique_ptr<storage_engine> open_storage(const std::filesystem::path& data_dir);

// For serve and the sysop's tools: the storage of the board in data_dir,
// which must have been made (by serve --prepare). Throws std::runtime_error
// saying there is no board there otherwise.
std::unique_ptr<storage_engine> open_board_storage(const std::filesystem::path& data_dir);

}  // namespace korvane
