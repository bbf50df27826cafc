// The board's accounts: user id (unique regardless of case), password hash,
// age, sex, class, keys, ANSI flag and the date of the user's previous
// visit, and the board's persistent counters (the mail numbers). The store
// is an interface; the board's storage engine opens it (server/storage/).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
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
  bool locked = false;  // by the sysop: the password is right, yet the user may not log on

  bool has_key(std::string_view key) const;  // ignores case
};

// 3 to 28 characters of letters, digits, space, '.', '_' and '-', not
// starting or ending with a space.
bool valid_user_id(std::string_view id);

// The counter whoever locks or removes an account counts on, so that every
// board running on the store sees the change and logs the user off at once.
constexpr std::string_view account_changes_counter = "account_changes";

// Copies what a module may see of an account into its record.
void fill_account_record(const account& a, account_record& record);

// Every method throws account_error naming the store and the cause when the
// store fails; every write is durable when it returns.
class account_store {
 public:
  virtual ~account_store() = default;
  account_store(const account_store&) = delete;
  account_store& operator=(const account_store&) = delete;

  virtual std::optional<account> find(std::string_view user_id) = 0;  // ignores case
  // Inserts or replaces the account with this id (regardless of case).
  virtual void save(const account& a) = 0;
  // Inserts a new account; false, changing nothing, when an account with
  // this id (regardless of case) exists. The check and the insert are one
  // step, so of two creators of one id exactly one succeeds.
  virtual bool create(const account& a) = 0;
  virtual void set_last_use_date(std::string_view user_id, uint16_t date) = 0;
  // Removes the account with this id (regardless of case); false when there
  // was none.
  virtual bool remove(std::string_view user_id) = 0;
  // Every account, by user id. Loads them all.
  virtual std::vector<account> all() = 0;
  // Whether any account holds key (ignoring case). Loads every account.
  bool any_with_key(std::string_view key);
  // Returns the counter's next value (1 for a new counter) and stores it.
  virtual uint32_t next_counter(std::string_view name) = 0;
  // The counter's value, changing nothing (0 for a counter never counted).
  virtual uint32_t counter_value(std::string_view name) = 0;
  // Every counter with its value, by name; and setting one, for copying a
  // board from one storage to another.
  virtual std::vector<std::pair<std::string, uint32_t>> counters() = 0;
  virtual void set_counter(std::string_view name, uint32_t value) = 0;

 protected:
  account_store() = default;
};

}  // namespace korvane
