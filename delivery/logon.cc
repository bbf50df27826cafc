// Logon delivery: the user's reader record, then one forward walk over the
// notices listed since the last logon, showing each "System News" notice and
// filing each "E-mail" notice meant for the user. The walk's position is the
// primary_key at offset 0 of the work area; whatever a step does to the work
// area, that key must be there again before the next fetch. Which notices
// the walk meets is delivery_walk's (delivery/delivery.h): an ordinary one
// only once, whatever the clock did, a repeating one at every logon. A
// reader record is read twice before it is taken for missing: the walk must
// never start from a made-up one while the stored one says the user met
// those notices already. Once the
// user's output goes nowhere (host_output_dropped: a caller cut off, or more
// than the pager holds) the walk ends, and what it did not deliver, the
// notice whose showing went nowhere included, is met at the next logon.
// What was delivered is counted in the reader record's update
// (delivery/reach_count.cc); nothing held back is counted.
#include "delivery/delivery.h"
#include "host/host.h"
#include "module/module.h"
#include "records/records.h"

namespace korvane {

namespace {

// The logon's own conditions beside the audience rule: category '0' unless
// every category is delivered, and never a "Logoff Message" notice.
bool meant_for_logon(const notice_record* notice) {
  if (notice->category != '0' && !show_all_categories) return false;
  return (notice->notice_flags & FLAG_LOGOFF) == 0;
}

}  // namespace

// REQUIRES: current_account, current_user, current_channel and work_area are
// the user logging on. Leaves a reader record whose last_logon_time is now,
// whose previous_logon_time is the logon time it replaced and whose
// logon_seen is the newest ordinary listing delivered; the earlier data file
// is current again.
int16_t logon_routine() {
  host_select_data_file(data_file);
  host_select_message_file(message_file);

  auto* reader = reinterpret_cast<reader_record*>(reader_buffer);
  if (!fetch_reader_record()) {
    host_fill(reader_buffer, sizeof(reader_record), 0);
    set_key_field(reader->reader_key, reader_key(current_account->user_id));
    host_insert_record(reader_buffer, stored_length(reader_buffer));
    // The walk goes by the reader record as stored: should both reads have
    // failed with the record there, the fetch finds the first of that key,
    // the old one. A reader record that cannot be read or stored is no
    // reader who met nothing: nothing is walked, and the notices wait for
    // the next logon.
    if (!host_fetch_record(reader_buffer, reader_key(current_account->user_id), 0, host_fetch_equal)) {
      host_restore_data_file();
      return 0;
    }
  }

  int16_t mail_filed = 0;
  bool filing = true;
  notice_record* notice = work_notice(work_area);
  delivery_walk walk;
  begin_delivery_walk(walk, current_account->last_use_date, reader->last_logon_time, reader->logon_seen);
  begin_counting();
  bool found = fetch_first_notice(walk);
  while (found) {
    if (host_output_dropped(current_channel)) break;
    // meets first: it counts every ordinary notice of the walk, meant for
    // this user or not.
    if (meets(walk, notice) && audience_match() && meant_for_logon(notice)) {
      if (notice->notice_flags & FLAG_EMAIL) {
        // Only mail in the user's mailbox counts towards message 55. Once a
        // mail could not be filed, no more is tried in this walk (each try
        // may wait for the store); what waits comes at the next logon.
        // Filing overwrites the notice in the work area: its moment first.
        const uint16_t posted_date = notice->posted_date, posted_time = notice->posted_time;
        if (filing && post_mail_notice()) {
          ++mail_filed;
          count_delivery(posted_date, posted_time, delivered_as::mail);
        } else {
          filing = false;
          hold_back(walk, notice);
        }
      } else {
        show_notice(notice);
        host_flush_output(current_channel);
        if (host_output_dropped(current_channel)) {
          hold_back(walk, notice);
          break;
        }
        count_delivery(notice->posted_date, notice->posted_time, delivered_as::news);
      }
    }
    found = host_fetch_record(work_area, notice->primary_key, 0, host_fetch_greater);
  }

  // The walk moved this channel's last-fetched record; fetch the reader record
  // again so that the update replaces it and nothing else. Should that read
  // fail, nothing is updated, and the next logon shows these notices again.
  if (fetch_reader_record()) {
    reader->previous_logon_time = reader->last_logon_time;
    reader->last_logon_time = host_now();
    reader->logon_seen = walk.newest;
    if (keep_counts(reader, max_body_length)) host_update_record(reader_buffer, stored_length(reader_buffer));
  }
  host_restore_data_file();

  if (mail_filed > 0) {
    host_emit_message(55);
    host_flush_output(current_channel);
  }
  return 0;
}

}  // namespace korvane
