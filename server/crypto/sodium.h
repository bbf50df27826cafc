// libsodium for the whole host: started once per process, whichever service
// needs it first (password hashing, message file digests), and the wiping of
// secrets held in strings.
#pragma once

#include <string>

namespace korvane {

// Starts libsodium on the first call, from any thread; false when it cannot
// be started (each caller reports that in its own terms).
bool sodium_ready();

// Overwrites the bytes of s before emptying it, so a password does not linger
// in freed memory.
void forget_secret(std::string& s);

}  // namespace korvane
