// Password hashing on libsodium. Passwords may hold any bytes, NUL included:
// they are passed with their length, never as C strings.
#include "server/accounts/passwords.h"

#include <sodium.h>

#include "server/crypto/sodium.h"

namespace korvane {
namespace {

// Hashes, checks and draws passwords, keeping no state of its own. Each public function calls
// ensure_sodium before anything else, so a library that cannot start ends in password_error, not
// in a wrong answer. The text hash_password returns is what the verify and rehash checks take
// back.
void ensure_sodium() {
  if (!sodium_ready()) throw password_error("libsodium could not be initialised");
}

}  // namespace

std::string hash_password(std::string_view password, const password_cost& cost) {
  ensure_sodium();
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), cost.ops_limit, cost.mem_limit) != 0)
    throw password_error("password hashing ran out of memory (password_cost " + cost.name + ")");
  return hash;
}

bool verify_password(std::string_view hash, std::string_view password) {
  ensure_sodium();
  // The library's limit counts the closing NUL, so a text of that size or more cannot be a hash
  // made here.
  if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  // A string_view need not end in a NUL, which the library expects.
  std::string terminated(hash);
  return crypto_pwhash_str_verify(terminated.c_str(), password.data(), password.size()) == 0;
}

bool password_needs_rehash(std::string_view hash, const password_cost& cost) {
  ensure_sodium();
  if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return true;
  std::string terminated(hash);
  return crypto_pwhash_str_needs_rehash(terminated.c_str(), cost.ops_limit, cost.mem_limit) != 0;
}

std::string random_password(size_t n) {
  ensure_sodium();
  static constexpr char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string password(n, ' ');
  // The array is 57 characters and a NUL; the - 1 keeps the NUL from being drawn, giving indexes 0
  // to 56.
  for (char& c : password) c = alphabet[randombytes_uniform(sizeof(alphabet) - 1)];
  return password;
}

}  // namespace korvane
