// SSH public keys as users and the sysop give them: one line of an OpenSSH
// .pub file ("ssh-ed25519 AAAA... alice@laptop"), read by libssh's own key
// parsing, and the adding, listing and removing of an account's keys that
// the settings screen and `korvane-host user keys` share. A private key
// given by mistake is named as such and never kept, shown or logged.
#pragma once

#include <libssh/libssh.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/accounts/account_store.h"

namespace korvane {

// Why a key was not added or removed, in words for the one who asked: a
// line that is no public key, a private key, a key held already, too many
// keys, no such key. (The store failing is an account_error of its own.)
class key_refusal : public account_error {
 public:
  using account_error::account_error;
};

// The longest key line taken: room for an RSA key of 16384 bits.
inline constexpr size_t key_line_max = 4096;
// A comment longer than this is cut (at a character's end).
inline constexpr size_t key_comment_max = 100;

// The key that line holds, with its fingerprint and its comment (blanks
// around it dropped, broken UTF-8 as U+FFFD); added is left 0. Throws
// key_refusal saying what is wrong: nothing given, a private key, more than
// one line, a type libssh does not know, a certificate, damaged base64, an
// RSA key under 2048 bits, control characters in the comment.
ssh_public_key read_public_key(std::string_view line);

// The base64 of key as a .pub line holds it; nothing when libssh cannot
// write it.
std::optional<std::string> public_key_blob(ssh_key key);

// Adds the key of line to the account of user_id, dated when (seconds since
// 1970), and returns it as stored. Throws key_refusal for a bad line, a key
// the account holds already, an account with ssh_keys_max keys, or no such
// account; account_error when the store fails.
ssh_public_key add_public_key(account_store& store, std::string_view user_id, std::string_view line, int64_t when);

// Removes one key of the account of user_id, named by its number in
// ssh_keys()'s order (1 for the first) or by its fingerprint, and returns
// it. Throws key_refusal when which names no key of the account.
ssh_public_key remove_public_key(account_store& store, std::string_view user_id, std::string_view which);

}  // namespace korvane
