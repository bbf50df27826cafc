// The module's rules for the host's tools, exported as _NOTICES__KORVANE
// (see module_notice_tools in host/host.h): the fields of a notice held to
// the prompts' rules, the stamp and store of a new notice, the store of a
// changed one, the showing of a notice, and the counts the reader records
// keep. It sits here, above authoring/ and delivery/, as it names what each
// of them does. The tools run these on a channel of their own without the
// module's entry, so nothing here reads the module-wide values _INIT_ sets.
#include "module/module.h"

#include "authoring/authoring.h"
#include "delivery/delivery.h"
#include "modify/modify.h"
#include "records/records.h"

namespace korvane {

namespace {

const char* set_field(int field, const char* value, int changing) {
  return set_tool_field(field, value, changing != 0);
}

const char* check_new(int* field) {
  int at_fault = 0;
  const char* problem = check_tool_notice(at_fault);
  if (field) *field = at_fault;
  return problem;
}

int store_new() { return store_new_notice() ? 1 : 0; }
int store_changed() { return store_changed_record() ? 1 : 0; }
void show() { show_notice(work_notice(work_area)); }

int reached(const void* reader, size_t length, uint16_t date, uint16_t time, uint32_t* showings) {
  return reader_reached(reader, length, date, time, showings) ? 1 : 0;
}

}  // namespace

}  // namespace korvane

extern "C" const module_notice_tools _NOTICES__KORVANE = {
    korvane::begin_tool_notice, korvane::set_field, korvane::check_new,
    korvane::stamp_new_notice,  korvane::store_new, korvane::store_changed,
    korvane::show,              korvane::reached,
};
