// The rules every new password is held to, wherever it is chosen: the
// registration and the password change of the callers' dialogue, and the
// sysop's `user add` and `user passwd`. A new password has at least
// min_password_length characters and is not too easy to guess by zxcvbn's
// estimate (server/accounts/password_strength.h), the user's own words (the
// user id, the board's name) counting as the first guesses an attacker tries.
// The length is judged first, so a short password costs no estimate.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Passwords are at least this many characters long (not bytes).
constexpr size_t min_password_length = 8;
bool password_long_enough(std::string_view password);

// Which rule a new password breaks, if any.
struct password_judgement {
  bool long_enough = true;
  // Why it is too easy to guess (password_estimate::weakness); empty when it
  // is not, or when it is too short and so was not estimated.
  std::string weakness;
  bool acceptable() const { return long_enough && weakness.empty(); }
};
// Touches no board state, so it may run on a worker; the estimate takes up
// to a few milliseconds for a long password.
password_judgement judge_new_password(std::string_view password, const std::vector<std::string>& own_words);

// Why password will not do as a new password, as the dialogue says it, in
// one line without its line end ("That password is too short." ...); empty
// when it will.
std::string password_refusal(std::string_view password, const std::vector<std::string>& own_words);

}  // namespace korvane
