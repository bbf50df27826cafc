// The audience rule: whether the current user is among the readers a notice
// names. Every criterion given as a key or class text restricts only when the
// text has 3 or more characters; a shorter text means "anyone". The rule is
// also exported as _AUDIENCE__KORVANE, so the host's tools count a notice's
// reach by this very code.
#include "delivery/delivery.h"

#include "host/host.h"
#include "records/records.h"

namespace korvane {

namespace {

// A key or class text of fewer than 3 characters names nobody in particular.
bool restricts(const char* text) {
  return host_text_length(text) >= shortest_restricting_text;
}

}  // namespace

// REQUIRES: the work area holds a notice; current_account is the reader.
// The tests run required key, excluded key, class, age, sex; none has a side
// effect, so callers may add their own conditions anywhere in between.
bool audience_match() {
  const notice_record* notice = work_notice(work_area);
  const account_record* reader = current_account;

  if (!host_has_key(notice->required_key) && restricts(notice->required_key)) return false;
  if (host_has_key(notice->excluded_key) && restricts(notice->excluded_key)) return false;
  if (!host_same_text(reader->account_class, notice->class_name) && restricts(notice->class_name))
    return false;
  if (reader->age < notice->min_age || reader->age > notice->max_age) return false;

  // Only the upper-case letters count: a stored 'm' is neither.
  if ((notice->notice_flags & FLAG_MALE) && reader->sex == 'M') return true;
  if ((notice->notice_flags & FLAG_FEMALE) && reader->sex == 'F') return true;
  return (notice->notice_flags & (FLAG_MALE | FLAG_FEMALE)) == 0;
}

int in_audience() { return audience_match() ? 1 : 0; }

}  // namespace korvane

extern "C" const module_audience_rule _AUDIENCE__KORVANE = {korvane::in_audience,
                                                           korvane::shortest_restricting_text};
