/*
 * Holds the process's one set of counters, built on first use.
 */
#include "server/logging/board_metrics.h"

namespace korvane {

board_metrics& metrics() {
  static board_metrics counters;
  return counters;
}

}  // namespace korvane
