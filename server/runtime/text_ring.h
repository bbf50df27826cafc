// The ring of result texts behind host_format_values, host_format_date and
// host_format_time: each result stays valid until sixteen later results have
// been kept, so a module may hold a few of them at once (a date text, a time
// text and a key built from them) without copying.
#pragma once

#include <array>
#include <string>

namespace korvane {

class text_ring {
 public:
  static constexpr int size = 16;

  // Keeps text in the next slot and returns its characters. The pointer stays
  // valid for the next size - 1 calls.
  const char* keep(std::string text);

 private:
  std::array<std::string, size> slots_;
  int next_ = 0;
};

}  // namespace korvane
