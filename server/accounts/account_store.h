// The board's accounts: user id (unique regardless of case), password hash,
// age, sex, class, keys, the terminal settings (ANSI, character set,
// paging), the date of the user's previous visit and whether there was one,
// and the board's persistent counters (the mail numbers). The store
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
#include "server/charset/charset.h"

namespace korvane {

class account_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr size_t max_user_id_length = 28;  // the reader key "\x01" + id + NUL fits 30 bytes

// The ages an account may hold: those a notice's audience can name.
constexpr int youngest_age = 1, oldest_age = 99;
// The age a typed answer names (digits, blanks around them), 0 when it
// names none from youngest_age to oldest_age.
int age_answer(std::string_view typed);
// An age as an account is read: one stored before ages ended at 99 (up to
// 120 were taken once) is read as 99, so that notices for everyone reach it.
constexpr int age_as_read(int stored) { return stored > oldest_age ? oldest_age : stored; }

struct account {
  std::string user_id;
  std::string password_hash;  // crypto_pwhash_str output; empty: cannot log on by password
  int age = 30;
  char sex = 'M';
  std::string account_class;
  std::vector<std::string> keys;
  bool ansi = true;
  charset caller_charset = charset::utf8;  // what the user's terminal speaks
  bool paging = true;                      // a More prompt after each page
  uint16_t last_use_date = 0;
  bool locked = false;  // by the sysop: the password is right, yet the user may not log on
  bool visited = false;                    // a visit has ended (last_use_date is one's date)

  bool has_key(std::string_view key) const;  // ignores case
};

// What one write changes of an account: each column given is set, every
// other keeps what the store holds at that moment. A write of one thing
// (a password, a setting, a lock) so never puts back what another writer
// stored meanwhile: a sysop's tool and a board, or two hosts, writing one
// account at once each keep their own change.
struct account_update {
  std::optional<std::string> password_hash;
  std::optional<int> age;
  std::optional<char> sex;
  std::optional<std::string> account_class;
  std::optional<std::vector<std::string>> keys;
  std::optional<bool> ansi;
  std::optional<charset> caller_charset;
  std::optional<bool> paging;
  std::optional<bool> locked;
};

// 3 to 28 characters of letters, digits, space, '.', '_' and '-', not
// starting or ending with a space.
bool valid_user_id(std::string_view id);

// The counter whoever locks or removes an account counts on, so that every
// board running on the store sees the change and logs the user off at once.
constexpr std::string_view account_changes_counter = "account_changes";

// Copies what a module may see of an account into its record.
void fill_account_record(const account& a, account_record& record);

// The network an address is taken to belong to when an account remembers
// where it logged on from: a.b.c.0/24 of an IPv4 address (also one written
// as ::ffff:a.b.c.d), the first 64 bits of an IPv6 one as x:x:x:x::/64; any
// other text stands for itself.
std::string logon_network(std::string_view address);
inline constexpr size_t logon_networks_kept = 16;

// An SSH public key an account logs on with (server/accounts/public_keys.h
// reads one from the line a user pastes).
struct ssh_public_key {
  std::string type;         // the key's type as OpenSSH names it: ssh-ed25519, ssh-rsa ...
  std::string blob;         // the key itself, base64, as the line of a .pub file holds it
  std::string comment;      // what followed the key on that line; may be empty
  std::string fingerprint;  // "SHA256:" and unpadded base64, as ssh-keygen -l prints it
  int64_t added = 0;        // seconds since 1970
  bool operator==(const ssh_public_key&) const = default;
};
// The keys one account may hold.
inline constexpr size_t ssh_keys_max = 16;

// Every method throws account_error naming the store and the cause when the
// store fails; every write but set_last_use_date is durable when it returns.
class account_store {
 public:
  virtual ~account_store() = default;
  account_store(const account_store&) = delete;
  account_store& operator=(const account_store&) = delete;

  virtual std::optional<account> find(std::string_view user_id) = 0;  // ignores case
  // Inserts or replaces the account with this id (regardless of case),
  // every column: for making a board's accounts, not for changing one that
  // others may write too (update is for that).
  virtual void save(const account& a) = 0;
  // Sets what u names of the account with this id (regardless of case), in
  // one step. False, changing nothing, when there is no such account.
  virtual bool update(std::string_view user_id, const account_update& u) = 0;
  // Inserts a new account; false, changing nothing, when an account with
  // this id (regardless of case) exists. The check and the insert are one
  // step, so of two creators of one id exactly one succeeds.
  virtual bool create(const account& a) = 0;
  // Stores the date a visit began as the last-use date, at its end; the
  // account has visited from then on. Stored when it returns, so a board
  // killed after it keeps it, but a store need not wait for the disk: a
  // crash of the machine may lose it. That costs nothing that matters: which
  // ordinary notices a walk delivers is kept in the reader record, durably,
  // whatever date the walk starts from, and repeating ones are shown at every
  // logon anyway. The next visit goes by the date before: its welcome names
  // it (or welcomes the user as new, after a first visit), its walks and the
  // reading of what is new start there and meet more notices, delivering
  // none twice; as after a board that died during the visit.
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

  // The networks (as logon_network writes them: an IPv4 /24, an IPv6 /64)
  // the account has logged on from, at most logon_networks_kept of them;
  // none for an account that never logged on, or one not there.
  virtual std::vector<std::string> logon_networks(std::string_view user_id) = 0;
  // Remembers that the account logged on from network at when (seconds
  // since 1970), keeping the logon_networks_kept it logged on from last.
  // The account's networks go with it when it is removed.
  virtual void remember_logon_network(std::string_view user_id, std::string_view network, int64_t when) = 0;

  // The account's SSH public keys, oldest first (none for an account not
  // there). Held apart from the account's row, so a row keeps its columns.
  virtual std::vector<ssh_public_key> ssh_keys(std::string_view user_id) = 0;
  // Adds key to the account's keys; false, changing nothing, when there is
  // no such account or it holds a key of that fingerprint already. Holds
  // the account to no number of keys: the callers do (ssh_keys_max).
  virtual bool add_ssh_key(std::string_view user_id, const ssh_public_key& key) = 0;
  // Removes the account's key of that fingerprint; false when it has none.
  // An account's keys go with it when it is removed.
  virtual bool remove_ssh_key(std::string_view user_id, std::string_view fingerprint) = 0;

 protected:
  account_store() = default;
};

}  // namespace korvane
