// Password strength: the passwords guessed first are refused with the reason
// a user can act on, the user's own words count against a password, and the
// line between weak and strong is zxcvbn's score 3 (10^8 guesses).
#include "server/accounts/password_strength.h"

#include <gtest/gtest.h>

#include "server/accounts/password_rules.h"

namespace korvane {
namespace {

const std::vector<std::string> own_words = {"Bob Smith", "KORVANE"};

TEST(password_strength, the_first_guesses_are_refused_with_their_reason) {
  struct {
    std::string password;
    const char* weakness;
  } cases[] = {
      {"password", "it is a common password or word"},
      {"Passw0rd!", "it is a common password or word"},
      {"12345678", "it is a common password or word"},
      {"9876543210", "it is a run such as abcd or 1234"},
      {"mnopqrstuvw", "it is a run such as abcd or 1234"},
      {"        ", "it repeats the same characters"},
      {"zzzzzzzzzzzz", "it repeats the same characters"},
      {"zxcvbnm,./", "it is a row of neighbouring keys"},
      {"korvane2026", "it is built on your user id or the board's name"},
      {"bobsmith99", "it is built on your user id or the board's name"},
      {"Bob Smith 1", "it is built on your user id or the board's name"},
      {"19760704", "it is built on a date"},
      {"ab1ab1ab1ab1", "it is too short for the characters it uses"},
  };
  for (const auto& c : cases) {
    password_estimate e = estimate_password(c.password, own_words);
    EXPECT_LT(e.bits, min_password_bits) << c.password;
    EXPECT_EQ(e.weakness, c.weakness) << c.password << " (" << e.bits << " bits)";
  }
}

TEST(password_strength, passwords_hard_to_guess_pass) {
  for (const char* password : {"tall enough ferns", "ann's old kettle", "correct horse battery staple",
                               "Tr0ub4dor&3", "m9#Lq2!vXz", "schlüssel am fluss 7"}) {
    password_estimate e = estimate_password(password, own_words);
    EXPECT_GE(e.bits, min_password_bits) << password;
    EXPECT_EQ(e.weakness, "") << password;
  }
}

TEST(password_strength, the_users_own_words_weaken_a_password) {
  // Strong for anyone else; built on this user's id, or the board's name.
  for (const char* password : {"Zephyrine Quillfeather", "zephyrine quillfeather", "zephyrinequillfeather",
                               "Quillfeather1995"}) {
    EXPECT_GE(estimate_password(password, {"Bob Smith"}).bits, min_password_bits) << password;
    EXPECT_LT(estimate_password(password, {"Zephyrine Quillfeather"}).bits, min_password_bits) << password;
  }
  EXPECT_LT(estimate_password("Harbour Lights Board", {"x", "Harbour Lights Board"}).bits, min_password_bits);
}

TEST(password_strength, a_part_of_the_user_id_of_three_letters_counts_as_hers) {
  // No dictionary holds "vyx": only the user id makes the password weak.
  EXPECT_GE(estimate_password("vyx2vyx9", {"Bob Smith"}).bits, min_password_bits);
  password_estimate e = estimate_password("vyx2vyx9", {"Vyx Quillmore"});
  EXPECT_LT(e.bits, min_password_bits);
  EXPECT_EQ(e.weakness, "it is built on your user id or the board's name");
}

TEST(password_strength, the_refusal_is_one_line) {
  struct {
    std::string password;
    std::string refusal;
  } cases[] = {
      {"short", "That password is too short."},
      {"1234567", "That password is too short."},
      {"password", "That password is too easy to guess: it is a common password or word."},
      {"tall enough ferns", ""},
      // Judged up to a NUL, as zxcvbn reads it: only "long" is judged.
      {std::string("long\0enough ferns", 17), "That password is too easy to guess: it is a common password or word."},
  };
  for (const auto& c : cases) EXPECT_EQ(password_refusal(c.password, own_words), c.refusal) << c.password;
}

}  // namespace
}  // namespace korvane
