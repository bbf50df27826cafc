// Password hashing: round trips, refusals, the cost setting reaching the
// hash, and the first operator's random password.
#include "server/accounts/passwords.h"

#include <gtest/gtest.h>

#include <set>

namespace korvane {
namespace {

using namespace std::string_literals;

const password_cost cheap{"custom", 1, 8192};

TEST(passwords, verify_only_the_password_that_was_hashed) {
  // The s suffix keeps all 21 bytes; a plain literal would end at the NUL and hide a cut.
  const std::string password = "correct horse\0battery"s;
  const std::string hash = hash_password(password, cheap);
  EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
  EXPECT_NE(hash.find("m=8,t=1"), std::string::npos) << hash;  // the cost setting was used

  struct {
    const char* name;
    std::string hash, password;
    bool ok;
  } cases[] = {
      {"same", hash, password, true},
      {"cut at the nul", hash, "correct horse", false},
      {"other case", hash, "Correct horse\0battery"s, false},
      {"empty password", hash, "", false},
      {"empty hash", "", password, false},
      {"garbage hash", "$argon2id$v=19$m=8,t=1,p=1$garbage", password, false},
      {"overlong hash", std::string(500, 'x'), password, false},
  };
  for (const auto& c : cases) EXPECT_EQ(verify_password(c.hash, c.password), c.ok) << c.name;
}

TEST(passwords, every_hash_has_its_own_salt) {
  EXPECT_NE(hash_password("password1", cheap), hash_password("password1", cheap));
}

TEST(passwords, rehash_when_the_cost_changed) {
  const std::string hash = hash_password("password1", cheap);
  EXPECT_FALSE(password_needs_rehash(hash, cheap));
  // Only the passes differ, 1 against 2, and that alone must call for a new hash.
  EXPECT_TRUE(password_needs_rehash(hash, password_cost{"custom", 2, 8192}));
  EXPECT_TRUE(password_needs_rehash("", cheap));
}

TEST(passwords, random_passwords) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string p = random_password(16);
    ASSERT_EQ(p.size(), 16u);
    // The blank is in the list because random_password fills its string with blanks first: one
    // left over would show here.
    for (char c : p) EXPECT_EQ(std::string("0O1lI ").find(c), std::string::npos) << p;
    seen.insert(p);
  }
  // With 57 to the power of 16 possible passwords, a repeat among 50 means a broken generator, not
  // bad luck.
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace korvane
