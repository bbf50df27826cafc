// libsodium's start and memory wiping.
#include "server/crypto/sodium.h"

#include <sodium.h>

namespace korvane {

bool sodium_ready() {
  // A function-local static is initialised once, also when threads race.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

void forget_secret(std::string& s) {
  if (!s.empty()) sodium_memzero(s.data(), s.size());
  s.clear();
}

}  // namespace korvane
