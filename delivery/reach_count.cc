// How many accounts a notice reached, kept in the reader records.
#include "delivery/delivery.h"

namespace korvane {

bool reader_reached(const void*, size_t, uint16_t, uint16_t, uint32_t* showings) {
  if (showings) *showings = 0;
  return false;
}

}  // namespace korvane
