// The output section of host.h: messages of the selected message file and
// plain texts, added to the output of the channel served, and flushing a
// channel's output. The colour codes of the texts a module shows (a notice's
// subject and body, a category header) become ANSI colour here, unless the
// board turned them off. The system context (midnight, shutdown) has no user, so
// what is emitted then is shown nowhere.
#include <spdlog/spdlog.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "server/host_api/host_api.h"
#include "server/text/colour_codes.h"

using korvane::attached_runtime;

namespace {

// How many of message number's last values its module lets a file leave out.
size_t optional_values(const host_message_file& handle, int number) {
  if (!handle.uses) return 0;
  for (const auto& use : handle.uses->messages)
    if (use.number == number) return use.optional;
  return 0;
}

}  // namespace

extern "C" {

void host_emit_message_values(int number, const host_value* values, size_t count) {
  korvane::runtime& rt = attached_runtime();
  host_message_file* handle = rt.selected_message_file;
  korvane::message_file* file = handle ? handle->file.get() : nullptr;
  if (!file) {
    if (!rt.no_message_file_reported)
      spdlog::warn("message {} asked for with no message file selected; nothing is shown", number);
    rt.no_message_file_reported = true;
    return;
  }
  const std::string* format = file->message(number);
  if (!format) {
    if (file->first_report_of_missing(number))
      spdlog::warn("{}: message {} is not in the file; nothing is shown", file->path().string(), number);
    return;
  }
  // Colour codes count in what the module fills in (a notice's subject and
  // body), not in the message's own text, which is the sysop's as written.
  std::vector<std::string> expanded;
  std::vector<host_value> coloured;
  if (rt.colour_codes) {
    expanded.reserve(count);
    coloured.assign(values, values + count);
    for (host_value& v : coloured) {
      if (v.kind != host_value::text || !v.text_value || !std::strchr(v.text_value, '|')) continue;
      expanded.push_back(korvane::expand_colour_codes(v.text_value));
      v.text_value = expanded.back().c_str();
    }
    values = coloured.data();
  }
  bool mismatch = false;
  std::string text = korvane::format_values(*format, values, count, &mismatch);
  // A file written before the module's last values were added shows the
  // message without them, as its check allowed.
  if (mismatch) {
    const size_t directives = korvane::count_directives(*format);
    if (directives < count && count - directives <= optional_values(*handle, number)) {
      mismatch = false;
      text = korvane::format_values(*format, values, directives, &mismatch);
    }
  }
  if (mismatch && file->first_report_of_mismatch(number))
    spdlog::warn("{}: message {} does not fit the {} value(s) passed to it (directives: {})", file->path().string(),
                 number, count, korvane::count_directives(*format));
  if (rt.serving) rt.serving->emit(text);
}

void host_emit_text(const char* text) {
  korvane::runtime& rt = attached_runtime();
  if (text && rt.serving) rt.serving->emit(rt.colour_codes ? korvane::expand_colour_codes(text) : std::string(text));
}

void host_flush_output(int channel_number) {
  if (korvane::channel* c = attached_runtime().find_channel(channel_number)) c->flush();
}

int host_output_dropped(int channel_number) {
  korvane::channel* c = attached_runtime().find_channel(channel_number);
  return !c || c->output_dropped() ? 1 : 0;
}

}  // extern "C"
