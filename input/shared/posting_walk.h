// Walks over key 1 of the notice file, the order in which notices were posted:
// the date reading and subject scan, and the numbered day listing that both
// deleting and changing a notice start from. The work area's posted_key field
// is the walk's position. Beside the shared steps, below authoring/, modify/
// and the rest of input/, which all walk it.
#pragma once

#include <cstdint>

namespace korvane {

// REQUIRES: the work area's posted_key holds the walk's position; end_key is
// a key-1 value above every notice the walk is after: past_notices_key for a
// walk to the end of the notices, or a day's end key (set_day_end_key) for a
// walk over one day, kept where no host text overwrites it.
// Fetches into the work area the first notice whose key 1 is greater, passing
// over any other kind of record (a reader record's time words or an old
// header's leftovers can form a key-1 value among the notices'). False when
// there is none before end_key: the walk then ends at the first record at or
// past it, so the reader records that lie past the notices (nearly all of
// them) cost a walk nothing, and the work area may hold that record.
bool fetch_next_posted_notice(const char* end_key);

// Room for a day's end key, and putting one in to.
constexpr unsigned end_key_size = 12;
void set_day_end_key(char* to, uint16_t day);

// Puts the start key of day (below every notice posted on it) into posted_key.
void start_posting_walk(uint16_t day);

// Message 30, then one message 31 per notice posted on day (rows from 1,
// flushed one by one; a notice whose posted_date is 0 gets no row; the rows
// end early once the user's output goes nowhere). Leaves
// the listing in the work area: posted_key the start key of day,
// posted_date the day, posted_time the list bound (rows + 1).
void list_day_notices(uint16_t day);

// Puts a listing into the work area: posted_date day, posted_time bound,
// posted_key the start key of day.
void put_listing_back(uint16_t day, uint16_t bound);

// REQUIRES: the work area holds a listing left by list_day_notices.
// Walks the notices of the listed day again, counted as the listing counts,
// to the n-th (n >= 1). True with that notice in the work area; false, with
// the listing put back as it was, when the day has fewer notices now.
bool walk_to_day_notice(uint16_t n);

}  // namespace korvane
