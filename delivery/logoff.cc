// Logoff delivery: one forward walk over the notices listed since the user's
// last logoff (an ordinary one only once, see delivery_walk), showing each
// "Logoff Message" notice meant for the user, then the time of this logoff
// in the user's reader record. The walk ends once the user's output goes
// nowhere (a caller who hung up); what it did not show is met at the next
// logoff. A user without a
// reader record walks from the start of the last-use date and leaves no
// record behind: the shared reader buffer may still hold another user's. A
// reader record is read twice before it is taken for missing, so a read
// that fails once does not show the day's logoff notices again.
#include "delivery/delivery.h"
#include "host/host.h"
#include "module/module.h"
#include "records/records.h"

namespace korvane {

// REQUIRES: current_account, current_channel and work_area are the user
// logging off. Leaves last_logoff_time of the user's reader record at now
// and its logoff_seen at the newest ordinary listing met, when the user has
// one; the earlier data file is current again.
int16_t logoff_routine() {
  host_select_data_file(data_file);
  host_select_message_file(message_file);

  auto* reader = reinterpret_cast<reader_record*>(reader_buffer);
  bool has_reader = fetch_reader_record();
  uint16_t last_logoff_time = has_reader ? reader->last_logoff_time : 0;
  seen_listing seen = has_reader ? reader->logoff_seen : seen_listing{};

  notice_record* notice = work_notice(work_area);
  delivery_walk walk;
  begin_delivery_walk(walk, current_account->last_use_date, last_logoff_time, seen);
  begin_counting();
  bool found = fetch_first_notice(walk);
  while (found && !host_output_dropped(current_channel)) {
    // Neither the category nor FLAG_EMAIL plays a part at logoff. meets
    // first: it counts every ordinary notice of the walk.
    if (meets(walk, notice) && audience_match() && (notice->notice_flags & FLAG_LOGOFF)) {
      show_notice(notice);
      host_flush_output(current_channel);
      if (host_output_dropped(current_channel)) {
        hold_back(walk, notice);
        break;
      }
      count_delivery(notice->posted_date, notice->posted_time, delivered_as::logoff);
    }
    found = host_fetch_record(work_area, notice->primary_key, 0, host_fetch_greater);
  }

  // The walk moved this channel's last-fetched record: fetch the reader record
  // again so that the update replaces exactly it.
  if (has_reader && fetch_reader_record()) {
    reader->last_logoff_time = host_now();
    reader->logoff_seen = walk.newest;
    if (keep_counts(reader, max_body_length)) host_update_record(reader_buffer, stored_length(reader_buffer));
  }
  host_restore_data_file();
  return 0;
}

}  // namespace korvane
