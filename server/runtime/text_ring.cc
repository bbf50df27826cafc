// The ring of result texts; see text_ring.h. One thread uses it, so the slot
// index needs no guard.
#include "server/runtime/text_ring.h"

#include <utility>

namespace korvane {

const char* text_ring::keep(std::string text) {
  std::string& slot = slots_[next_];
  next_ = (next_ + 1) % size;
  slot = std::move(text);
  return slot.c_str();
}

}  // namespace korvane
