// The ring of result texts behind host_format_values, host_format_date and
// host_format_time: each result stays valid until sixteen later results have
// been kept, so a module may hold a few of them at once (a date text, a time
// text and a key built from them) without copying.
#pragma once

#include <string>

namespace korvane {

constexpr int text_ring_size = 16;

// Keeps text in the next slot of the ring and returns its characters. The
// pointer stays valid for the next text_ring_size - 1 calls.
const char* keep_text(std::string text);

}  // namespace korvane
