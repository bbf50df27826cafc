// korvane.toml: parsing with toml++, one checked reader per setting, and the
// commented default file. Unknown settings are refused so that a misspelt
// one is not silently ignored.
#include "server/config/config.h"

#include "server/config/paths.h"
#include "server/text/text.h"

#include <sodium.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <toml++/toml.h>


namespace korvane {
namespace {

// Turns one TOML node into one checked value, or throws config_error naming the file, the line and
// the setting. It holds only a reference to the file name, so a reader must not outlive the string
// it was built with; parse_config builds one on its own parameter.
struct setting_reader {
  const std::string& file_name;

  // The line number is where the offending value starts in the file. [[noreturn]] lets the readers
  // below dereference their optional right after a failed check, since fail comes back only as an
  // exception.
  [[noreturn]] void fail(const toml::node& node, std::string_view setting, std::string_view what) const {
    throw config_error(file_name + ":" + std::to_string(node.source().begin.line) + ": setting '" +
                       std::string(setting) + "' " + std::string(what));
  }

  // low and high are both allowed. value_exact takes only a TOML integer, so 15.0 and "15" are
  // refused rather than converted. Callers cast the result to narrower types and rely on the
  // bounds passed here to make that lossless.
  int64_t integer(const toml::node& node, std::string_view setting, int64_t low, int64_t high) const {
    auto value = node.value_exact<int64_t>();
    if (!value || *value < low || *value > high)
      fail(node, setting, "must be a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    return *value;
  }

  // A whole or decimal number of minutes, held to the millisecond: 0, or from
  // one second to high_minutes (nan and inf are neither).
  std::chrono::milliseconds minutes(const toml::node& node, std::string_view setting, int64_t high_minutes) const {
    // Built before any check because every refusal below gives the same message.
    const std::string what = "must be a number of minutes from 0 (never) to " + std::to_string(high_minutes) +
                             ", such as 15 or 0.5; a timeout is at least one second";
    double value = 0;
    // Whole numbers skip the floating-point path and are exact. The range is checked before the
    // conversion to minutes, so a huge integer cannot overflow on its way to milliseconds.
    if (auto whole = node.value_exact<int64_t>()) {
      if (*whole < 0 || *whole > high_minutes) fail(node, setting, what);
      return std::chrono::minutes(*whole);
    } else if (auto decimal = node.value_exact<double>()) {
      value = *decimal;
    } else {
      fail(node, setting, what);
    }
    // Written as a negated "in range" test because every comparison with nan is false: nan fails
    // here, as do inf and negative numbers. The cast on the next line needs a value known to be
    // finite and small.
    if (!(value >= 0 && value <= static_cast<double>(high_minutes))) fail(node, setting, what);
    // Adding 0.5 before the cast rounds to the nearest millisecond: 0.5 minutes gives 30000.5, cut
    // to 30000 ms.
    auto ms = std::chrono::milliseconds(static_cast<int64_t>(value * 60000.0 + 0.5));
    // Refuses what is above zero but under a second: 0.01 minutes is 600 ms and fails, while 0.5
    // passes.
    if (ms.count() != 0 && ms < std::chrono::seconds(1)) fail(node, setting, what);
    // A tiny value can round down to 0 ms, which would then read as "never". 0.000001 minutes is
    // 0.06 ms and becomes 0, so it is refused; only a real zero may give zero.
    if (ms.count() == 0 && value != 0) fail(node, setting, what);
    return ms;
  }

  // Numbers and booleans are not turned into text. An empty string passes, so a setting that needs
  // a value has to check for that itself.
  std::string text(const toml::node& node, std::string_view setting) const {
    auto value = node.value_exact<std::string>();
    if (!value) fail(node, setting, "must be a quoted text");
    return *value;
  }

  // An IP address to listen on.
  std::string address(const toml::node& node, std::string_view setting) const {
    // The type is checked first, so a number here gets the "quoted text" message and only a string
    // reaches the address check.
    std::string value = text(node, setting);
    if (!is_listen_address(value)) fail(node, setting, listen_address_hint);
    return value;
  }

  // Port 0 is accepted. The upper bound is the largest uint16_t, so the cast loses nothing.
  uint16_t port(const toml::node& node, std::string_view setting) const {
    return static_cast<uint16_t>(integer(node, setting, 0, 65535));
  }

  // Only the bare TOML words true and false pass; 1, 0 and "true" are refused.
  bool yes_no(const toml::node& node, std::string_view setting) const {
    auto value = node.value_exact<bool>();
    if (!value) fail(node, setting, "must be true or false");
    return *value;
  }
};

// Accepts 1 to 32 ASCII letters, digits or underscores. With neither '/' nor '.' allowed, a name
// cannot carry a path or a file extension. The ranges are spelt out so that the locale plays no
// part and bytes outside ASCII are refused.
bool valid_module_name(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Reads either of two forms: a level name, or a table with both limits, whose result is labelled
// "custom". Errors inside the table point at the entry concerned and name it with a dotted path,
// such as password_cost.mem_limit.
password_cost read_password_cost(const setting_reader& r, const toml::node& node) {
  if (node.is_string()) {
    std::string name = r.text(node, "password_cost");
    // The name has to be checked here, because named_password_cost answers any unknown name with
    // the interactive level and a misspelling would pass unnoticed.
    if (name != "interactive" && name != "moderate" && name != "sensitive")
      r.fail(node, "password_cost", "must be \"interactive\", \"moderate\", \"sensitive\" or { ops_limit, mem_limit }");
    return named_password_cost(name);
  }
  const toml::table* table = node.as_table();
  if (!table) r.fail(node, "password_cost", "must be a level name or { ops_limit = N, mem_limit = BYTES }");
  // The zeros are placeholders that never leave this function: the two flags below record which
  // limits were really given.
  password_cost cost{"custom", 0, 0};
  bool have_ops = false, have_mem = false;
  for (auto&& [key, value] : *table) {
    if (key.str() == "ops_limit") {
      // libsodium's own minimum is the lower bound, so a limit too low for it is reported when the
      // file is read rather than when a password is hashed.
      cost.ops_limit = static_cast<unsigned long long>(r.integer(value, "password_cost.ops_limit",
          static_cast<int64_t>(crypto_pwhash_OPSLIMIT_MIN), 64));
      have_ops = true;
    } else if (key.str() == "mem_limit") {
      // From libsodium's minimum up to 4 GiB. The shift is done in int64_t because 4 << 30 does
      // not fit a 32-bit int.
      cost.mem_limit = static_cast<size_t>(r.integer(value, "password_cost.mem_limit",
          static_cast<int64_t>(crypto_pwhash_MEMLIMIT_MIN), int64_t{4} << 30));
      have_mem = true;
    } else {
      r.fail(value, "password_cost." + std::string(key.str()), "is not a setting of password_cost");
    }
  }
  // One limit alone is refused instead of being filled in: { ops_limit = 2 } sets have_ops but
  // leaves have_mem false, and fails here.
  if (!have_ops || !have_mem) r.fail(node, "password_cost", "needs both ops_limit and mem_limit");
  return cost;
}

}  // namespace

namespace {

// The module name rule with '.' and '-' added, so that ordinary host names fit. node_name_of also
// applies it to single characters, so a rule that depends on position, such as "no leading dot",
// would change what that function replaces.
bool valid_node_name(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// A configured name wins and is returned as it stands, parse_config having checked it. Otherwise
// the machine's name is bent to the same rule: characters it does not allow become '-', and the
// result stops at 32. "my host" gives "my-host". If the system gives no name, or an empty one, the
// answer is "host", so the result is never empty.
std::string node_name_of(const board_config& config) {
  if (!config.node_name.empty()) return config.node_name;
  char name[256] = {};
  // One byte less than the buffer is offered, and the buffer starts zeroed, so the loop below
  // finds a terminating zero even if the system cuts a long name without adding one.
  if (::gethostname(name, sizeof name - 1) != 0) return "host";
  std::string text;
  // The replacement works byte by byte, so a two-byte UTF-8 letter becomes two dashes.
  for (const char* p = name; *p && text.size() < 32; ++p) text += valid_node_name(std::string_view(p, 1)) ? *p : '-';
  return text.empty() ? "host" : text;
}

// Accepts exactly "sqlite", or a PostgreSQL URI with something after its scheme. Case matters, and
// only the prefix is looked at: a mistake further on in the URI is not found here.
bool valid_storage_setting(std::string_view text) {
  auto starts = [&](std::string_view prefix) { return text.size() > prefix.size() && text.substr(0, prefix.size()) == prefix; };
  return text == "sqlite" || starts("postgresql://") || starts("postgres://");
}

// Any name other than "moderate" and "sensitive" gives the interactive level, so callers with text
// from outside must check it first, as read_password_cost does.
password_cost named_password_cost(std::string_view name) {
  if (name == "moderate") return {"moderate", crypto_pwhash_OPSLIMIT_MODERATE, crypto_pwhash_MEMLIMIT_MODERATE};
  if (name == "sensitive")
    return {"sensitive", crypto_pwhash_OPSLIMIT_SENSITIVE, crypto_pwhash_MEMLIMIT_SENSITIVE};
  return {"interactive", crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

// Applies the same bounds parse_config puts on host_text_room, for a room that is held as a plain
// number with no TOML node to point at. Both ends are allowed; outside them it throws config_error
// with the value found.
void check_text_room(unsigned room) {
  if (room < min_text_room || room > max_text_room)
    throw config_error("host_text_room must be from " + std::to_string(min_text_room) + " to " +
                       std::to_string(max_text_room) + " (it is " + std::to_string(room) + ")");
}

bool is_listen_address(std::string_view text) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(std::string(text), ec);
  return !ec;
}

// Starts from board_config's defaults and overwrites only what the text sets, so an empty text
// gives the defaults. The first mistake throws, and since the result is built in a local, a caller
// gets a complete configuration or none. A new setting needs a branch in the chain below, or files
// that use it are refused.
board_config parse_config(std::string_view text, const std::string& file_name) {
  toml::table table;
  try {
    table = toml::parse(text, file_name);
  } catch (const toml::parse_error& e) {
    // toml++'s own exception is turned into config_error, so callers have one type to catch for
    // syntax mistakes and bad values alike.
    throw config_error(file_name + ":" + std::to_string(e.source().begin.line) + ": " +
                       std::string(e.description()));
  }

  setting_reader r{file_name};
  board_config config;
  for (auto&& [key, node] : table) {
    const std::string_view name = key.str();
    if (name == "listen_address") {
      config.listen_address = r.address(node, name);
    } else if (name == "port") {
      config.port = r.port(node, name);
    } else if (name == "ssh_listen") {
      config.ssh_listen = r.address(node, name);
    } else if (name == "ssh_port") {
      config.ssh_port = r.port(node, name);
    } else if (name == "ssh_password_logon") {
      config.ssh_password_logon = r.yes_no(node, name);
    } else if (name == "web_listen") {
      config.web_listen = r.address(node, name);
    } else if (name == "web_port") {
      config.web_port = r.port(node, name);
    } else if (name == "admin_listen") {
      config.admin_listen = r.address(node, name);
    } else if (name == "admin_port") {
      config.admin_port = r.port(node, name);
    } else if (name == "web_tls_cert") {
      config.web_tls_cert = r.text(node, name);
      // An empty value is refused because the check after the loop takes an empty string to mean
      // that the setting was left out.
      if (config.web_tls_cert.empty()) r.fail(node, name, "must name a file");
    } else if (name == "web_tls_key") {
      config.web_tls_key = r.text(node, name);
      if (config.web_tls_key.empty()) r.fail(node, name, "must name a file");
    } else if (name == "max_channels") {
      config.max_channels = static_cast<unsigned>(r.integer(node, name, 1, max_channels_limit));
    } else if (name == "idle_timeout_minutes") {
      config.idle_timeout = r.minutes(node, name, 24 * 60);
    } else if (name == "registration") {
      config.registration = r.yes_no(node, name);
    } else if (name == "modules") {
      const toml::array* list = node.as_array();
      if (!list) r.fail(node, name, "must be a list of module names, such as [\"korvane\"]");
      // The list replaces the default modules rather than adding to them, and an empty list loads
      // none.
      config.modules.clear();
      for (const toml::node& item : *list) {
        // Each item is read and refused by its own node, so in a list spread over several lines
        // the error gives the line of the bad name.
        std::string module = r.text(item, name);
        if (!valid_module_name(module))
          r.fail(item, name, "has \"" + module + "\": a module name is 1 to 32 letters, digits or _");
        // Loaded twice, a module would run its logon and every command twice.
        if (std::find(config.modules.begin(), config.modules.end(), module) != config.modules.end())
          r.fail(item, name, "lists \"" + module + "\" twice: each module is loaded once");
        config.modules.push_back(module);
      }
    } else if (name == "host_text_room") {
      config.text_room = static_cast<unsigned>(r.integer(node, name, min_text_room, max_text_room));
    } else if (name == "password_cost") {
      config.password = read_password_cost(r, node);
    } else if (name == "output_cap_bytes") {
      config.output_cap_bytes = static_cast<size_t>(r.integer(node, name, 4096, int64_t{1} << 30));
    } else if (name == "node_name") {
      // An empty name fails the check below: to use the machine's name the setting is left out,
      // since node_name_of takes empty as "not set".
      config.node_name = r.text(node, name);
      if (!valid_node_name(config.node_name)) r.fail(node, name, "must be 1 to 32 letters, digits, '.', '-' or '_'");
    } else if (name == "storage") {
      // The value is not repeated in the error: it may hold a password.
      config.storage = r.text(node, name);
      if (!valid_storage_setting(config.storage)) r.fail(node, name, storage_setting_rule);
    } else if (name == "colour_codes") {
      config.colour_codes = r.yes_no(node, name);
    } else if (name == "art_charset") {
      // Lower-cased first, so "CP437" and "UTF-8" are accepted as well. The spelling "utf8"
      // without the dash is not.
      std::string named = ascii_lower(r.text(node, name));
      if (named != "utf-8" && named != "cp437") r.fail(node, name, "must be \"utf-8\" or \"cp437\"");
      config.art_cp437 = named == "cp437";
    } else if (name == "database_connect_seconds") {
      config.database_connect_timeout = std::chrono::seconds(r.integer(node, name, 1, 300));
    } else if (name == "database_statement_seconds") {
      config.database_statement_timeout = std::chrono::seconds(r.integer(node, name, 1, 3600));
    } else if (name == "database_dead_link_seconds") {
      config.database_dead_link = std::chrono::seconds(r.integer(node, name, 2, 600));
    } else if (name == "board_name") {
      config.board_name = r.text(node, name);
      // The cast matters: where char is signed, the bytes of an accented UTF-8 letter are negative
      // and would count as below 0x20, so such names would be refused as control characters.
      bool plain = std::none_of(config.board_name.begin(), config.board_name.end(),
                                [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
      if (config.board_name.empty() || config.board_name.size() > 64 || !plain)
        r.fail(node, name, "must be a name of 1 to 64 characters without control characters");
    } else if (name == "logon_timeout_seconds") {
      config.logon_timeout = std::chrono::seconds(r.integer(node, name, 0, 3600));
    } else if (name == "logon_total_minutes") {
      config.logon_total = std::chrono::minutes(r.integer(node, name, 0, 1440));
    } else if (name == "max_logons_per_address") {
      config.max_logons_per_address = static_cast<unsigned>(r.integer(node, name, 1, 10000));
    } else if (name == "max_logons_at_once") {
      config.max_logons_at_once = static_cast<unsigned>(r.integer(node, name, 1, max_channels_limit));
    } else if (name == "lockout_after_failures") {
      config.lockout_failures = static_cast<unsigned>(r.integer(node, name, 1, 1000));
    } else if (name == "lockout_minutes") {
      // Read with minutes, so decimals work here too: 0.5 locks out for thirty seconds.
      config.lockout = r.minutes(node, name, 24 * 60);
    } else if (name == "log_max_bytes") {
      config.log_max_bytes = static_cast<size_t>(r.integer(node, name, 65536, int64_t{1} << 30));
    } else if (name == "log_files_kept") {
      config.log_files_kept = static_cast<unsigned>(r.integer(node, name, 0, 100));
    } else if (name == "log") {
      std::string target = r.text(node, name);
      if (target == "file")
        config.log = log_target::file;
      else if (target == "journal")
        config.log = log_target::journal;
      else
        r.fail(node, name, "must be \"file\" or \"journal\"");
    } else if (name == "log_file" || name == "module_dir" || name == "share_dir" || name == "web_dir") {
      std::string path = r.text(node, name);
      // TOML can write a zero byte as an escape inside a string. The system's file calls would end
      // the path there and open something other than what the setting says, so it is refused.
      if (path.empty() || path.find('\0') != std::string::npos)
        r.fail(node, name, name == "log_file" ? "must name a file" : "must name a folder");
      // The four path settings share one check and part only here; a fifth needs its name in the
      // condition above and a line of its own below.
      if (name == "log_file") config.log_file = path;
      if (name == "module_dir") config.module_dir = path;
      if (name == "share_dir") config.share_dir = path;
      if (name == "web_dir") config.web_dir = path;
    } else {
      // Reached by every key no branch has taken, at the line where its value stands.
      r.fail(node, name, "is not a setting this host knows");
    }
  }
  // Checked only after the loop, because the two settings may come in either order. Both or
  // neither is fine. With only web_tls_cert set, the error points at its line and says that it
  // needs web_tls_key too.
  if (config.web_tls_cert.empty() != config.web_tls_key.empty()) {
    const char* given = config.web_tls_cert.empty() ? "web_tls_key" : "web_tls_cert";
    const char* missing = config.web_tls_cert.empty() ? "web_tls_cert" : "web_tls_key";
    r.fail(*table.get(given), given, std::string("needs ") + missing + " too: the certificate and its key go together");
  }
  return config;
}

board_config load_config(const std::filesystem::path& data_dir) { return load_config_file(config_file_of(data_dir)); }

// A file that does not exist is no error and gives the defaults. A file that exists but cannot be
// opened is one, so a board never runs on defaults while its real settings sit unread.
board_config load_config_file(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    // exists also returns false when it could not find out, for instance when a parent folder may
    // not be searched. ec is set only then, which tells that case from a file that is simply
    // absent.
    if (ec) throw config_error(file.string() + ": " + ec.message());
    return board_config{};
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) throw config_error(file.string() + ": cannot be read: " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw config_error(file.string() + ": cannot be read");
  return parse_config(text.str(), file.string());
}

namespace {

// A setting read once at start: the doors' addresses, the storage, the
// modules and what they were loaded with.
struct restart_setting {
  // The name as written in the file, which need not be the member's: text_room is listed as
  // host_text_room.
  const char* name;
  // Both operations are plain function pointers, so the table needs no storage of its own at run
  // time beyond constants.
  bool (*same)(const board_config&, const board_config&);
  void (*keep)(board_config& to, const board_config& from);
};

// The member pointer is a template argument, not a parameter, so the lambdas capture nothing. Only
// such lambdas convert to the function pointers above.
template <auto member>
constexpr restart_setting read_at_start(const char* name) {
  return {name, [](const board_config& a, const board_config& b) { return a.*member == b.*member; },
          [](board_config& to, const board_config& from) { to.*member = from.*member; }};
}

// Decides what a reload may change. A setting listed here keeps its running value and is reported
// when the file differs; one not listed takes its new value at once through live_settings. A new
// setting that is read only at start must therefore be added here.
constexpr restart_setting restart_settings[] = {
    read_at_start<&board_config::listen_address>("listen_address"),
    read_at_start<&board_config::port>("port"),
    read_at_start<&board_config::ssh_listen>("ssh_listen"),
    read_at_start<&board_config::ssh_port>("ssh_port"),
    read_at_start<&board_config::web_listen>("web_listen"),
    read_at_start<&board_config::web_port>("web_port"),
    read_at_start<&board_config::web_tls_cert>("web_tls_cert"),
    read_at_start<&board_config::web_tls_key>("web_tls_key"),
    read_at_start<&board_config::admin_listen>("admin_listen"),
    read_at_start<&board_config::admin_port>("admin_port"),
    read_at_start<&board_config::storage>("storage"),
    read_at_start<&board_config::modules>("modules"),
    read_at_start<&board_config::text_room>("host_text_room"),
    read_at_start<&board_config::node_name>("node_name"),
    read_at_start<&board_config::module_dir>("module_dir"),
    read_at_start<&board_config::share_dir>("share_dir"),
    read_at_start<&board_config::web_dir>("web_dir"),
};

}  // namespace

// Returns the file names of the start-only settings that differ, in the table's order, and an
// empty list when none do. Running on port 2323 with 2424 in the fresh file gives "port".
std::vector<std::string> settings_needing_restart(const board_config& running, const board_config& fresh) {
  std::vector<std::string> names;
  for (const auto& setting : restart_settings)
    if (!setting.same(running, fresh)) names.emplace_back(setting.name);
  return names;
}

// Takes everything from fresh, then puts the start-only settings back from running. If the fresh
// file changes port from 2323 to 2424 and registration to false, the result has port 2323 and
// registration false. Because the old port is kept, a later comparison with the file still reports
// it.
board_config live_settings(const board_config& running, const board_config& fresh) {
  board_config live = fresh;
  for (const auto& setting : restart_settings) setting.keep(live, running);
  return live;
}

// The text has to pass parse_config, since a new board reads it back, and each uncommented value
// should equal the default in board_config, as its opening lines promise. Settings whose absence
// has a meaning, such as ssh_port or log, stay commented out. The raw string ends at the first
// closing parenthesis followed by a double quote, so the text must not contain that pair.
std::string default_config_text() {
  return R"(# The board's settings. Every line may be left out; the value shown is then
# the default. The host reads this file at start-up, and again at SIGHUP
# (systemctl reload): the limits, timeouts, lockout, log, registration,
# password cost, board name and art charset take effect for the callers that
# come next; the doors' addresses, ports and certificates, the storage, the
# modules, host_text_room, node_name and the parts' folders at the next start.
# A file with a mistake is refused then, and the settings in use stay.

# Where the board listens for telnet connections. Use "0.0.0.0" or "::" to
# accept connections from other machines.
listen_address = "127.0.0.1"
port = 2323

# How many users may be connected at once.
max_channels = 64

# A user who types nothing for this many minutes is logged off (0: never).
# Decimals are allowed, down to one second: 0.5 is thirty seconds.
idle_timeout_minutes = 15

# Whether a caller may register a new account at the banner.
registration = true

# The modules to load, by name: each is NAME.so beside the host.
modules = ["korvane"]

# Room the host's editor gives a text, in bytes of UTF-8 (a plain letter
# takes one, an accented letter two, box art three): 385 to 65535. The
# notices module keeps 384 of it for a record's fixed part; the rest is the
# longest notice body.
host_text_room = 4384

# Work factor of password hashing: "interactive", "moderate" or "sensitive",
# or explicit limits, e.g. { ops_limit = 2, mem_limit = 67108864 }.
password_cost = "interactive"

# Output a channel may hold unsent; a client that stops reading is
# disconnected when it holds more.
output_cap_bytes = 1048576

# Where the board keeps its notices, accounts and mail: "sqlite" for files
# in this folder, or a PostgreSQL database that several hosts share, as a
# connection URI such as "postgresql://korvane@db.example.org/board". Leave
# the password out of the URI: give it in ~/.pgpass or PGPASSWORD instead.
# KORVANE_STORAGE in the environment overrides this for one run.
storage = "sqlite"

# How long the board waits on a PostgreSQL database: an attempt to connect
# (the URI's connect_timeout wins), one statement, and a link that carries
# nothing, after which the host and the database server both give it up
# (the server then frees the accounts a vanished host had on).
database_connect_seconds = 5
database_statement_seconds = 15
database_dead_link_seconds = 10

# The SSH door, off until a port is set here. Callers log on with their user
# id and password (ssh -p 2222 alice@host) or with an SSH key they added in
# their settings (or the sysop with korvane-host user keys add), or register
# as ssh new@host. The host key is made at the first start
# (ssh_host_ed25519_key in the data directory) and its fingerprint is logged
# at every start.
ssh_listen = "127.0.0.1"
# ssh_port = 2222

# Whether the SSH door takes passwords. false: only keys, which cannot be
# guessed; a caller without one is told so and let go.
ssh_password_logon = true

# The browser door, off until a port is set here: a page with a terminal at
# http://ADDRESS:PORT/. Without a certificate it speaks plain HTTP, so
# passwords cross the network in clear: keep it on 127.0.0.1, or behind a
# proxy that adds TLS, or give the certificate and key (PEM files) to serve
# HTTPS only.
web_listen = "127.0.0.1"
# web_port = 8080
# web_tls_cert = "/etc/ssl/board/fullchain.pem"
# web_tls_key = "/etc/ssl/board/privkey.pem"

# The admin door, off until a port is set here: http://ADDRESS:PORT/healthz
# answers 200 "ok" while every door listens and the storage answers, else 503
# with the reason; /metrics gives the board's counters in the Prometheus text
# format. Plain HTTP without a password: keep it on 127.0.0.1.
admin_listen = "127.0.0.1"
# admin_port = 9123

# The name of this host in the who-is-online list when several hosts share
# the board's database. Left out, it is the machine's host name.
# node_name = "east"

# Colour codes in notices and category headers: a bar and
# two digits, |00 to |15 the sixteen text colours (|04 red, |14 yellow, |15
# white, |07 the usual grey), |16 to |23 the eight backgrounds, and || a bar
# itself. Callers whose terminal takes ANSI see the colours, the others the
# text without the codes. false: every bar is shown as typed.
colour_codes = true

# The board's own screens: welcome.txt, shown to every caller before the
# user id prompt, and goodbye.txt, shown after the goodbye, both in this
# folder (a new board gets plain ones; an empty file shows nothing). They
# are sent as written, escape sequences and all, in each caller's character
# set. "utf-8", or "cp437" for art saved by a PC art editor (the file then
# ends at its first Ctrl-Z, where such editors put their own record).
art_charset = "utf-8"

# The board's name. A password built on it, or on the user's own id, is
# refused as too easy to guess.
board_name = "KORVANE"

# Seconds a caller has for each answer while logging on or registering
# (the user id, the password, each question of the registration); every
# answer starts them again (0: no limit).
logon_timeout_seconds = 60

# Minutes a caller has for the whole logon or registration, however quickly
# each answer comes; a new caller is told of both limits as the registration
# begins, and of the last minute when it comes (0: no limit).
logon_total_minutes = 10

# Callers from one address that may be logging on or registering at once; a
# further one is told so and disconnected.
max_logons_per_address = 3

# Callers that may be logging on or registering at once, from every address
# and by every door together (an SSH handshake counts from its start). A new
# caller beyond this still gets the prompt: the caller among them that has
# typed nothing for longest is disconnected to make room. Callers on the
# board, and those whose password is being checked, are never disconnected
# for it. Keep it well under max_channels, so that callers logging on can
# never fill the board.
max_logons_at_once = 16

# Failed logons slow down every further try from the same address (1, 2, 4,
# 8, then 16 seconds, for failures within a quarter hour of each other).
# After this many failures for one user id from one address, that user id
# takes no password from there for lockout_minutes (0: never locked out).
# The user logs on from anywhere else as before.
lockout_after_failures = 10
lockout_minutes = 15

# The log file is rotated when it reaches this many bytes: korvane.log
# becomes korvane.1.log, the older ones move up, and the oldest beyond
# log_files_kept is deleted (0: the file simply starts afresh). SIGHUP
# reopens the file, for rotation by the system instead.
log_max_bytes = 10485760
log_files_kept = 3

# Where the log goes: "file" (log_file, in the data directory unless it
# starts with /) or "journal" (systemd's, with each line's priority). Left
# out, the log goes to the journal when the board runs under systemd, and to
# the file elsewhere.
# log = "journal"
log_file = "korvane.log"

# Where the host's parts are, when not beside the installed host: the
# modules (NAME.so), the shipped defaults a new board is filled with, and the
# browser page's files.
# module_dir = "/usr/lib/korvane"
# share_dir = "/usr/share/korvane/defaults"
# web_dir = "/usr/share/korvane/web"
)";
}

// Leaves an existing file untouched, and does not create the system-wide one. The text goes to a
// temporary file that is then renamed, so a crash or a full disk midway cannot leave half a
// configuration under the real name.
void write_default_config(const std::filesystem::path& data_dir) {
  const std::filesystem::path file = config_file_of(data_dir);
  std::error_code ec;
  if (std::filesystem::exists(file, ec) || file == system_config_file()) return;
  // Placed beside the target so that the rename stays within one file system.
  const std::filesystem::path temporary = file.string() + ".new";
  {
    // trunc discards whatever an interrupted earlier run left under this name.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << default_config_text();
    // Writes are buffered, so a full disk may show only at the flush. Without it the test below
    // could pass and the error be lost when the stream closes.
    out.flush();
    if (!out) {
      std::filesystem::remove(temporary, ec);
      throw config_error(file.string() + ": cannot be written");
    }
  }
  // Runs after the block above has closed the stream, so the complete text is in the file before
  // it takes the real name.
  std::filesystem::rename(temporary, file, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    throw config_error(file.string() + ": cannot be written: " + ec.message());
  }
}

}  // namespace korvane
