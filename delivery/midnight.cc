// The midnight purge: one walk over every notice in key-0 order, deleting
// those whose expiry date has passed. Reader and header records sort below
// the walk's start key and are never met. The host calls this with a work
// area of its own, never a channel's, since the walk overwrites it.
#include "delivery/delivery.h"
#include "host/host.h"
#include "module/module.h"
#include "records/records.h"

namespace korvane {

// REQUIRES: work_area is the host's system work area. Leaves data_file
// selected (the earlier selection is not restored).
void midnight_routine() {
  host_select_data_file(data_file);
  notice_record* notice = work_notice(work_area);
  host_copy_text(notice->primary_key, first_notice_key);
  // A deleted notice's key stays in the work area, so the next fetch goes on
  // with the notice after it.
  while (host_fetch_record(work_area, notice->primary_key, 0, host_fetch_greater)) {
    if (host_today() > notice->expiry_date) host_delete_record();
  }
}

}  // namespace korvane
