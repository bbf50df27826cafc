// The sysop's account tools (korvane-host user add|set|passwd|lock|unlock;
// delete, list and show are server/sysop/'s, since they reach the data files
// or print stored texts) and the
// operator account a new board starts with. They work on the board's
// board.db directly, so they can be used while the board runs.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/accounts/account_store.h"
#include "server/accounts/password_rules.h"
#include "server/config/config.h"

namespace korvane {

struct account_changes {
  std::optional<int> age;
  std::optional<char> sex;
  std::optional<std::string> account_class;
  std::optional<bool> ansi;
  std::vector<std::string> grant, revoke;
};

// The account of user_id (letter case ignored). Throws account_error "no such
// user ID" when there is none.
account existing_user(account_store& store, const std::string& user_id);
// Throws account_error unless user_id is a valid id no account has.
void check_new_user(account_store& store, const std::string& user_id);

// Each throws account_error with a clear text for bad input (an unknown or
// existing user, an invalid id, a password that breaks the rules of
// server/accounts/password_rules.h, judged with the user id and board_name as
// the user's own words, an age or sex out of range).
void add_user(account_store& store, const std::string& user_id, const std::string& password,
              const account_changes& settings, const password_cost& cost, uint16_t today,
              const std::string& board_name);
// Throws account_error as add_user would for settings (checked before the
// password is asked for).
void check_new_settings(const account_changes& settings);
void change_user(account_store& store, const std::string& user_id, const account_changes& changes);
void set_password(account_store& store, const std::string& user_id, const std::string& password,
                  const password_cost& cost, const std::string& board_name);
// Locks or unlocks the account, and counts account_changes_counter so that a
// board running on the store logs a locked user off at once. False (and
// nothing counted) when it was so already.
bool set_locked(account_store& store, const std::string& user_id, bool locked);

// Whether an account can hold a key of that name: 1 to 15 ASCII letters,
// digits, '_', '-' or '.'. key_name_rule says so to the sysop.
bool valid_key_name(std::string_view key);
inline constexpr const char* key_name_rule = "a key name has 1 to 15 letters, digits, '_', '-' or '.'";

// The first operator: when no account holds one of keys (the keys that make
// a user an operator), "Sysop" is given each such key and a new password,
// and keeps the rest; it is created when there is none. The password is the
// one from $KORVANE_SYSOP_PASSWORD or a random one, which is written to
// console once: whoever held the account before, it is the sysop's now.
// Returns true when it changed or created the account (false when another
// process of the board made it meanwhile). The password the sysop chose is
// held to the length only: it is the sysop's own choice.
bool ensure_operator_account(account_store& store, const std::vector<std::string>& keys, const password_cost& cost,
                             uint16_t today, std::ostream& console);

}  // namespace korvane
