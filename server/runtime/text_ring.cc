// The ring of result texts; see text_ring.h. One thread uses it, so the slot
// index needs no guard.
#include "server/runtime/text_ring.h"

#include <array>
#include <utility>

namespace korvane {

const char* keep_text(std::string text) {
  static std::array<std::string, text_ring_size> ring;
  static int next = 0;
  std::string& slot = ring[next];
  next = (next + 1) % text_ring_size;
  slot = std::move(text);
  return slot.c_str();
}

}  // namespace korvane
