// How often one connection's events of a kind (protocol faults, refused
// subnegotiations) reach the log: the first few in full, the rest only
// counted and summed up once, when the connection closes. A hostile client
// can then cost the log a few lines, whatever it sends.
#pragma once

#include <cstddef>

namespace korvane {

class log_budget {
 public:
  explicit log_budget(size_t lines = 3) : lines_(lines) {}

  // Counts one event; true when it is to be logged in full.
  bool spend() { return ++events_ <= lines_; }
  size_t events() const { return events_; }
  // Events counted but not logged: what the summary at the close reports.
  size_t unlogged() const { return events_ > lines_ ? events_ - lines_ : 0; }

 private:
  size_t lines_;
  size_t events_ = 0;
};

}  // namespace korvane
