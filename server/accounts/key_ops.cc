// host_has_key: whether the user being served holds a key, by name, ignoring
// case. The system context (midnight, start-up) holds no key.
#include <algorithm>

#include "server/channels/channel.h"
#include "server/runtime/runtime.h"
#include "server/text/text.h"

extern "C" int host_has_key(const char* key_name) {
  korvane::channel* c = korvane::host_runtime().serving;
  if (!c || !key_name) return 0;
  return std::any_of(c->keys.begin(), c->keys.end(),
                     [&](const std::string& k) { return korvane::equal_ignoring_case(k, key_name); })
             ? 1
             : 0;
}
