// The bounds of a delivery walk: the reader record it starts from, and which
// notices a logon or logoff walk meets. The walk itself stays in its
// routine; this decides, notice by notice, and keeps the newest ordinary
// listing met for the reader record.
#include "delivery/delivery.h"
#include "host/host.h"
#include "module/module.h"
#include "records/records.h"

namespace korvane {

namespace {

bool is_repeating(const notice_record* notice) { return (notice->notice_flags & FLAG_REPEAT) != 0; }

}  // namespace

bool fetch_reader_record() {
  for (int attempt = 0; attempt < 2; ++attempt)
    if (host_fetch_record(reader_buffer, reader_key(current_account->user_id), 0, host_fetch_equal)) return true;
  return false;
}

void begin_delivery_walk(delivery_walk& w, uint16_t date, uint16_t time, seen_listing seen) {
  host_copy_bounded(w.start_key, notice_key(date, time), sizeof w.start_key);
  if (seen.date != 0)
    host_copy_bounded(w.seen_key, notice_key(seen.date, seen.time), sizeof w.seen_key);
  else
    w.seen_key[0] = '\0';
  w.newest = seen;
  w.holding = false;
  w.today = host_today();
  w.now = host_now();
}

bool fetch_first_notice(const delivery_walk& w) {
  if (w.seen_key[0] != '\0' && compare_keys(w.seen_key, w.start_key) < 0)
    return host_fetch_record(work_area, w.seen_key, 0, host_fetch_greater) != 0;
  return host_fetch_record(work_area, w.start_key, 0, host_fetch_greater_or_equal) != 0;
}

bool meets(delivery_walk& w, const notice_record* notice) {
  if (starts_after(notice, w.today, w.now)) {
    if (!is_repeating(notice)) w.holding = true;
    return false;
  }
  if (is_repeating(notice)) return compare_keys(notice->primary_key, w.start_key) >= 0;
  if (w.holding) return false;
  const bool met = w.seen_key[0] != '\0' ? compare_keys(notice->primary_key, w.seen_key) > 0
                                         : compare_keys(notice->primary_key, w.start_key) >= 0;
  if (!met) return false;
  seen_listing listing{};
  // Walks go in key order, so each ordinary listing met is the newest yet.
  if (listing_of(notice->primary_key, listing)) w.newest = listing;
  return true;
}

void hold_back(delivery_walk& w, const notice_record* notice) {
  if (is_repeating(notice)) return;
  w.holding = true;
  // Just below the notice: every ordinary notice before it was met, and the
  // next walk starts no later than here, whatever its start key.
  seen_listing listing{};
  if (!listing_of(notice->primary_key, listing)) return;
  if (listing.time > 0)
    w.newest = {listing.date, static_cast<uint16_t>(listing.time - 1)};
  else if (listing.date > 1)
    w.newest = {static_cast<uint16_t>(listing.date - 1), 0xFFFF};
}

}  // namespace korvane
