// The input section of host.h: the line scanner of the channel served, and
// the input limit of a channel. Every change to the served channel's words
// is published to input_words at once.
#include <algorithm>

#include "host/host.h"
#include "server/host_api/host_api.h"

using korvane::attached_runtime;

namespace {

// The scanner of the channel served (the system channel's when none is).
korvane::input_scanner& scanner() {
  korvane::runtime& rt = attached_runtime();
  return rt.serving ? rt.serving->scanner : rt.system().scanner;
}

}  // namespace

extern "C" {

void host_begin_command_scan() { scanner().begin_pass(); }

int host_next_command_char() { return scanner().next_command_char(); }

void host_reparse_input() {
  korvane::input_scanner& s = scanner();
  s.reparse();
  korvane::publish_words(s);
}

void host_rejoin_input() {
  korvane::input_scanner& s = scanner();
  s.rejoin();
  korvane::publish_words(s);
}

int host_command_scan_done() { return scanner().done() ? 1 : 0; }

void host_set_input_limit(int channel_number, int limit) {
  korvane::channel* c = attached_runtime().find_channel(channel_number);
  if (c) c->input_limit = static_cast<unsigned>(std::clamp(limit, 1, 255));
}

}  // extern "C"
