// How a notice reaches the screen, at logon, at logoff and when read on
// demand: four messages, by the reader's terminal and the notice's kind.
//                      ANSI terminal  other terminal
//   Logoff Message          17             18
//   any other kind          15             16
#include "delivery/delivery.h"
#include "host/host.h"
#include "module/message_table.h"
#include "records/records.h"

namespace korvane {

namespace {

full_notice notice_message(const notice_record* notice) {
  const bool ansi = (current_account->terminal_flags & host_terminal_ansi) != 0;
  if (notice->notice_flags & FLAG_LOGOFF) return ansi ? full_notice(17) : full_notice(18);
  return ansi ? full_notice(15) : full_notice(16);
}

}  // namespace

void show_notice(const notice_record* notice) {
  // A notice with a start is shown as posted then.
  const seen_listing moment = listed_moment(notice);
  const char* date = host_format_date(moment.date);
  const char* time = host_format_time(moment.time);
  host_emit_message(notice_message(notice), date, time, notice->subject, notice->body);
}

}  // namespace korvane
