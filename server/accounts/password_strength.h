// How hard a new password is to guess, by zxcvbn (the library's C port,
// which gives its estimate as bits of entropy). A password is strong enough
// when zxcvbn gives it at least 10^8 guesses, the least its score 3 stands
// for: log2(10^8), about 26.6 bits. Words that are the user's own (the user
// id, the board's name) count as the first guesses an attacker tries. What a
// new password must be is server/accounts/password_rules.h's to say.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// The least estimate a password may have, in bits.
constexpr double min_password_bits = 26.575424759098897;  // log2(1e8)

struct password_estimate {
  double bits = 0;
  // Why it is weak, as a clause for "That password is too easy to guess:
  // ..." (such as "it is a common password or word"), from the pattern that
  // covers most of it; empty when it is strong enough.
  std::string weakness;
};

// Estimates password (bytes up to a NUL, as zxcvbn reads it) against the
// user's own words. Touches no board state, so it may run on a worker; it
// takes up to a few milliseconds for a long password.
password_estimate estimate_password(std::string_view password, const std::vector<std::string>& own_words);

}  // namespace korvane
