// libFuzzer target over korvane.toml: any text either parses to settings
// within their ranges or fails with a config_error (never another exception,
// never a crash). The commented default file parses to the defaults.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/config/config.h"

namespace {

// Feeds one input at a time to parse_config and aborts when a rule is broken, since an abort is
// what libFuzzer records as a crash. An input ends in one of two ways: a config_error whose text
// starts with the file name, or a board_config whose fields are held to their ranges. The default
// text is compared with a fresh board_config as well, field by field.
void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Worked out once, at the first input, and kept for the life of the process, so later inputs pay
  // only for the check of the flag.
  static const bool defaults_parse = [] {
    korvane::board_config c = korvane::parse_config(korvane::default_config_text(), "default.toml");
    korvane::board_config d;
    return c.port == d.port && c.max_channels == d.max_channels && c.idle_timeout == d.idle_timeout &&
           c.text_room == d.text_room && c.modules == d.modules && c.output_cap_bytes == d.output_cap_bytes &&
           c.board_name == d.board_name && c.logon_timeout == d.logon_timeout &&
           c.max_logons_per_address == d.max_logons_per_address && c.max_logons_at_once == d.max_logons_at_once &&
           c.lockout_failures == d.lockout_failures &&
           c.lockout == d.lockout && c.log_max_bytes == d.log_max_bytes && c.log_files_kept == d.log_files_kept;
  }();
  check(defaults_parse);

  // The input has no terminating zero and may hold zero bytes, so its length travels in the view.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  korvane::board_config c;
  // Only config_error is caught; any other exception leaves the function and ends the run as a
  // crash.
  try {
    c = korvane::parse_config(text, "fuzz.toml");
  } catch (const korvane::config_error& e) {
    // "fuzz.toml:" is 10 characters; substr cuts a shorter message without throwing, and the
    // comparison then fails.
    check(std::string_view(e.what()).substr(0, 10) == "fuzz.toml:");
    return 0;
  }
  check(c.max_channels >= 1 && c.max_channels <= korvane::max_channels_limit);
  // Zero stands apart as "never": 0 ms passes, 1 ms to 999 ms fails, 1000 ms passes.
  check(c.idle_timeout.count() == 0 || (c.idle_timeout >= std::chrono::seconds(1) &&
                                        c.idle_timeout <= std::chrono::hours(24)));
  check(c.text_room >= korvane::min_text_room && c.text_room <= korvane::max_text_room);
  check(c.output_cap_bytes >= 4096);
  // The length 5 is given because the set begins with a zero byte, at which a plain literal would
  // end and leave the set empty.
  check(!c.board_name.empty() && c.board_name.size() <= 64 &&
        c.board_name.find_first_of(std::string_view("\0\x1b\n\r\x7f", 5)) == std::string::npos);
  check(c.logon_timeout <= std::chrono::hours(1));
  check(c.max_logons_per_address >= 1);
  check(c.max_logons_at_once >= 1 && c.max_logons_at_once <= korvane::max_channels_limit);
  check(c.lockout_failures >= 1 && c.lockout_failures <= 1000);
  check(c.lockout.count() == 0 || (c.lockout >= std::chrono::seconds(1) && c.lockout <= std::chrono::hours(24)));
  check(c.log_max_bytes >= 65536 && c.log_files_kept <= 100);
  // An empty list is legal only when the text asks for it; without the word "modules" the default
  // entry must still be there.
  check(!c.modules.empty() || text.find("modules") != std::string_view::npos);
  return 0;
}
