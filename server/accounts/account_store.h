// The board's accounts, stored in board.db (SQLite) in the data directory:
// user id (unique regardless of case), password hash, age, sex, class, keys,
// ANSI flag and the date of the user's previous visit. The store also keeps
// the board's persistent counters (the mail numbers).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace korvane {

class account_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr size_t max_user_id_length = 28;  // the reader key "\x01" + id + NUL fits 30 bytes

struct account {
  std::string user_id;
  std::string password_hash;  // crypto_pwhash_str output; empty: cannot log on by password
  int age = 30;
  char sex = 'M';
  std::string account_class;
  std::vector<std::string> keys;
  bool ansi = true;
  uint16_t last_use_date = 0;

  bool has_key(std::string_view key) const;  // ignores case
};

// 3 to 28 characters of letters, digits, space, '.', '_' and '-', not
// starting or ending with a space.
bool valid_user_id(std::string_view id);

// Copies what a module may see of an account into its record.
void fill_account_record(const account& a, account_record& record);

class account_store {
 public:
  // Opens (creating when missing) the store. Throws account_error.
  static std::unique_ptr<account_store> open(const std::filesystem::path& file);
  ~account_store();
  account_store(const account_store&) = delete;
  account_store& operator=(const account_store&) = delete;

  std::optional<account> find(std::string_view user_id);  // ignores case
  // Inserts or replaces the account with this id (regardless of case). Throws account_error.
  void save(const account& a);
  void set_last_use_date(std::string_view user_id, uint16_t date);
  std::vector<account> all();
  bool any_with_key(std::string_view key);
  // Returns the counter's next value and stores it, durably.
  uint32_t next_counter(std::string_view name);

 private:
  account_store() = default;
  void exec(const char* sql);
  void* db_ = nullptr;
  std::filesystem::path path_;
};

}  // namespace korvane
