// The sysop's account tools, and the first operator account of a new board.
#include "server/accounts/sysop_tools.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ostream>

#include "server/accounts/password_rules.h"
#include "server/accounts/passwords.h"
#include "server/dates/dates.h"
#include "server/text/text.h"
#include "server/text/utf8.h"

namespace korvane {
namespace {

void check_length(const std::string& password) {
  // The board drops control characters from what a caller types: a password
  // holding one could never be given at the logon prompt.
  if (!is_showable_text(password))
    throw account_error("a password is UTF-8 text without control characters (tabs, escapes and the like)");
  if (!password_long_enough(password))
    throw account_error("the password must have at least " + std::to_string(min_password_length) + " characters");
}

void check_password(const std::string& password, const std::string& user_id, const std::string& board_name) {
  check_length(password);
  password_judgement j = judge_new_password(password, {user_id, board_name});
  if (!j.weakness.empty()) throw account_error("the password is too easy to guess: " + j.weakness);
}

void apply(account& a, const account_changes& changes) {
  if (changes.age) {
    if (*changes.age < youngest_age || *changes.age > oldest_age)
      throw account_error("age must be " + std::to_string(youngest_age) + " to " + std::to_string(oldest_age));
    a.age = *changes.age;
  }
  if (changes.sex) {
    char sex = static_cast<char>(std::toupper(static_cast<unsigned char>(*changes.sex)));
    if (sex != 'M' && sex != 'F') throw account_error("sex must be M or F");
    a.sex = sex;
  }
  if (changes.account_class) {
    // The account record holds 31 bytes of it: plain letters take one each,
    // accented ones two.
    if (changes.account_class->size() > 31)
      throw account_error("a class has at most 31 bytes (31 plain letters, fewer accented ones)");
    if (!is_showable_text(*changes.account_class))
      throw account_error("a class is UTF-8 text without control characters (tabs, escapes and the like)");
    a.account_class = *changes.account_class;
  }
  if (changes.ansi) a.ansi = *changes.ansi;
  for (const auto& key : changes.grant) {
    if (!valid_key_name(key)) throw account_error(std::string(key_name_rule) + ": " + key);
    if (!a.has_key(key)) a.keys.push_back(key);
  }
  for (const auto& key : changes.revoke) {
    if (!a.has_key(key)) throw account_error(a.user_id + " does not hold the key " + key);
    a.keys.erase(std::remove_if(a.keys.begin(), a.keys.end(),
                                [&](const std::string& k) { return equal_ignoring_case(k, key); }),
                 a.keys.end());
  }
}

}  // namespace

bool valid_key_name(std::string_view key) {
  // ASCII only: held keys are compared without case for ASCII letters alone.
  auto plain = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  };
  // all_of is true for an empty range, so the empty name needs its own test. Names run from 1 to
  // 15 characters.
  return !key.empty() && key.size() <= 15 && std::all_of(key.begin(), key.end(), plain);
}

// Returns a copy: changes to it reach the store only through update.
account existing_user(account_store& store, const std::string& user_id) {
  auto a = store.find(user_id);
  if (!a) throw account_error("no such user " + user_id);
  return *a;
}

void check_new_user(account_store& store, const std::string& user_id) {
  if (!valid_user_id(user_id))
    throw account_error("a user id has 3 to 28 letters, digits, blanks, '.', '_' or '-': " + user_id);
  if (store.find(user_id)) throw account_error("the user " + user_id + " exists already");
}

void add_user(account_store& store, const std::string& user_id, const std::string& password,
              const account_changes& settings, const password_cost& cost, uint16_t today,
              const std::string& board_name) {
  // The id is checked before the password, so a malformed or taken one is refused without the cost
  // of a hash.
  check_new_user(store, user_id);
  check_password(password, user_id, board_name);
  account a;
  a.user_id = user_id;
  a.last_use_date = today;
  apply(a, settings);
  a.password_hash = hash_password(password, cost);
  // The id may have been taken while the password was hashed (a caller
  // registering it): the account made first is kept.
  if (!store.create(a)) throw account_error("the user " + user_id + " exists already");
}

void check_new_settings(const account_changes& settings) {
  account blank;
  apply(blank, settings);
}

// Each tool writes only what it changes, so that what the board or another
// tool stored meanwhile (a user's settings while the password is hashed, a
// lock while a key is granted) stays.
void change_user(account_store& store, const std::string& user_id, const account_changes& changes) {
  account a = existing_user(store, user_id);
  // Every change is validated here before the update below is filled, so one bad value stops them
  // all.
  apply(a, changes);
  account_update u;
  if (changes.age) u.age = a.age;
  if (changes.sex) u.sex = a.sex;
  if (changes.account_class) u.account_class = a.account_class;
  if (changes.ansi) u.ansi = a.ansi;
  // Keys are written as a whole list, the one read above with the grants and revokes applied, not
  // as single additions and removals.
  if (!changes.grant.empty() || !changes.revoke.empty()) u.keys = a.keys;
  if (!store.update(a.user_id, u)) throw account_error("no such user " + user_id);
}

void set_password(account_store& store, const std::string& user_id, const std::string& password,
                  const password_cost& cost, const std::string& board_name) {
  account a = existing_user(store, user_id);
  check_password(password, a.user_id, board_name);
  // The hash is computed before update is called, and the other fields stay unset, so only the
  // password is written.
  if (!store.update(a.user_id, account_update{.password_hash = hash_password(password, cost)}))
    throw account_error("no such user " + user_id);
}

bool set_locked(account_store& store, const std::string& user_id, bool locked) {
  account a = existing_user(store, user_id);
  // False tells the caller that nothing had to change; the counter then stays put as well.
  if (a.locked == locked) return false;
  if (!store.update(a.user_id, account_update{.locked = locked})) throw account_error("no such user " + user_id);
  // Moved only after the lock is stored, so whoever sees the new number can already find the new
  // lock state.
  store.next_counter(account_changes_counter);
  return true;
}

bool ensure_operator_account(account_store& store, const std::vector<std::string>& keys, const password_cost& cost,
                             uint16_t today, std::ostream& console) {
  std::vector<std::string> missing;
  for (const auto& key : keys)
    if (!store.any_with_key(key)) missing.push_back(key);
  if (missing.empty()) return false;
  const char* chosen = std::getenv("KORVANE_SYSOP_PASSWORD");
  std::string password = chosen && *chosen ? chosen : random_password(16);
  try {
    check_length(password);
  } catch (const account_error& e) {
    throw account_error(std::string("KORVANE_SYSOP_PASSWORD: ") + e.what());
  }
  std::string hash = hash_password(password, cost);
  // A Sysop without a key gets it and the password, and keeps the rest.
  std::optional<account> old = store.find("Sysop");
  account a;
  if (old) {
    a = *old;
    for (const auto& key : missing)
      if (!a.has_key(key)) a.keys.push_back(key);
  }
  const bool made = !old || !store.update(a.user_id, account_update{.password_hash = hash, .keys = a.keys});
  if (made) {
    a = account{};
    a.user_id = "Sysop";
    a.last_use_date = today;
    a.keys = missing;
    a.password_hash = hash;
    // Another host of the board made it first, and showed its password.
    if (!store.create(a)) return false;
  }
  std::string given;
  for (const auto& key : missing) given += (given.empty() ? "" : ", ") + key;
  if (!made)
    console << "The account " << a.user_id << " now holds the operator key " << given << ", with a new password";
  else
    console << "Created the operator account " << a.user_id;
  if (chosen && *chosen)
    console << (made ? " with the password " : " ") << "from KORVANE_SYSOP_PASSWORD.\n";
  else
    console << ". Its password, shown only this once: " << password << "\n";
  return true;
}

}  // namespace korvane
