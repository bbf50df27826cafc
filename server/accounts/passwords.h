// Password hashing for accounts: argon2id through libsodium's
// crypto_pwhash_str, at the work factor the board's settings name. A hash
// carries its own salt and parameters, so a board whose cost setting changed
// still verifies its older hashes.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "server/config/config.h"

namespace korvane {

class password_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The encoded argon2id hash of password. Touches no board state, so it may
// run on a worker thread. Throws password_error (out of memory, or libsodium
// could not be started; likewise for the functions below).
std::string hash_password(std::string_view password, const password_cost& cost);

// True when hash is a well-formed hash of password. An empty or malformed
// hash verifies nothing.
bool verify_password(std::string_view hash, std::string_view password);

// True when hash was made at another cost than cost.
bool password_needs_rehash(std::string_view hash, const password_cost& cost);

// n characters drawn uniformly from letters and digits that cannot be
// mistaken for one another (no 0/O, 1/l/I).
std::string random_password(size_t n);

}  // namespace korvane
