// When a door cuts off a caller who does not take what the board sends.
#pragma once

#include <cstddef>

namespace korvane {

// A caller who lets output pile up behind a write it has not taken is cut
// off at the cap. One who has taken all it was sent may be handed up to
// twice that at once: what the pager held for it, counted before its line
// ends became CR LF, let out together (C at a More prompt).
//   unsent: bytes the door holds, or has handed on, that the caller has not taken
//   behind: whether some of them were handed on before this turn and are
//           still not taken
constexpr bool output_cap_reached(size_t unsent, bool behind, size_t cap) {
  return unsent > 2 * cap || (behind && unsent > cap);
}

}  // namespace korvane
