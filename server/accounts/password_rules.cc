// The rules of a new password: its length in characters, then zxcvbn's
// estimate against the user's own words.
#include "server/accounts/password_rules.h"

#include "server/accounts/password_strength.h"
#include "server/text/utf8.h"

namespace korvane {

bool password_long_enough(std::string_view password) { return utf8_width(password) >= min_password_length; }

password_judgement judge_new_password(std::string_view password, const std::vector<std::string>& own_words) {
  password_judgement j;
  j.long_enough = password_long_enough(password);
  if (j.long_enough) j.weakness = estimate_password(password, own_words).weakness;
  return j;
}

std::string password_refusal(std::string_view password, const std::vector<std::string>& own_words) {
  password_judgement j = judge_new_password(password, own_words);
  if (!j.long_enough) return "That password is too short.";
  if (j.weakness.empty()) return {};
  return "That password is too easy to guess: " + j.weakness + ".";
}

}  // namespace korvane
