// The board's settings: korvane.toml in the data directory. Every setting has
// a default, so a missing file or a missing setting is fine; a setting of the
// wrong kind or out of range, or one this host does not know, is an error
// that names the file, the line and the setting.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class config_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The work factor of password hashing (argon2id). The named levels are
// libsodium's; an explicit pair is for benches and small machines.
struct password_cost {
  std::string name;            // "interactive", "moderate", "sensitive" or "custom"
  unsigned long long ops_limit = 0;
  size_t mem_limit = 0;        // bytes
};
password_cost named_password_cost(std::string_view name);  // REQUIRES: one of the three names

// host_text_room, the room the host's editor gives a text, is a setting of
// the host within these bounds. The upper one is what the 16-bit
// host_text_room holds. The lower one is the board's promise to the module it
// ships: the notice module takes its longest text as this room less 384 and
// cannot work with less, and since a module checks nothing at start-up, the
// host refuses such a room before loading any.
constexpr unsigned default_text_room = 4384;
constexpr unsigned min_text_room = 385;
constexpr unsigned max_text_room = 65535;
// Throws config_error unless room is within those bounds.
void check_text_room(unsigned room);

// The most max_channels may say. What a board can take is set by its
// process's file limit, which serve raises and checks at its start.
constexpr unsigned max_channels_limit = 1000000;

enum class log_target { file, journal };

struct board_config {
  std::string listen_address = "127.0.0.1";
  uint16_t port = 2323;                    // 0: any free port (tests)
  // Up to max_channels_limit here; serve holds it to the file limit.
  unsigned max_channels = 64;
  // idle_timeout_minutes: a whole or decimal number of minutes, 0 (never) or
  // from one second to a day.
  std::chrono::milliseconds idle_timeout = std::chrono::minutes(15);  // zero: never
  bool registration = true;                // new users may register at the banner
  std::vector<std::string> modules = {"korvane"};
  unsigned text_room = default_text_room;  // host_text_room, min_text_room to max_text_room
  password_cost password = named_password_cost("interactive");
  size_t output_cap_bytes = 1 << 20;       // unsent output a channel may hold
  // Where the board's data files, accounts and mail are: "sqlite" (files in
  // the data directory) or a PostgreSQL connection URI. May hold a password:
  // never log or show it (server/storage/ names a database without one).
  std::string storage = "sqlite";
  // How long a PostgreSQL storage is waited on: one attempt to connect, one
  // statement, and a link that carries nothing (found dead at both ends).
  std::chrono::seconds database_connect_timeout{5};
  std::chrono::seconds database_statement_timeout{15};
  std::chrono::seconds database_dead_link{10};

  // The SSH door: off unless ssh_port is set (0: any free port).
  std::string ssh_listen = "127.0.0.1";
  std::optional<uint16_t> ssh_port;
  // Whether the SSH door takes passwords; off, only keys the accounts hold.
  bool ssh_password_logon = true;
  // The browser door, likewise. The certificate and key (PEM files; a path
  // not starting with / is in the data directory) come as a pair: with them
  // the page and its WebSocket are served over TLS only.
  std::string web_listen = "127.0.0.1";
  std::optional<uint16_t> web_port;
  std::string web_tls_cert;
  std::string web_tls_key;
  // The admin door (/healthz and /metrics for a monitor), likewise; it
  // shows no caller's name or address, but keep it off the open network.
  std::string admin_listen = "127.0.0.1";
  std::optional<uint16_t> admin_port;
  // The name of this host in who-is-online when several hosts share the
  // board: 1 to 32 letters, digits, '.', '-' or '_'. Empty: the machine's
  // host name.
  std::string node_name;
  // Colour codes (a bar and two digits) in notices and category headers become
  // colour for callers whose terminal takes it.
  bool colour_codes = true;
  // What welcome.txt and goodbye.txt in the data directory are written in:
  // the PC's CP437 (ANSI art as art editors save it) rather than UTF-8.
  bool art_cp437 = false;

  // Guessing, hogging and flooding.
  std::string board_name = "KORVANE";      // a password built on it is weak
  std::chrono::seconds logon_timeout = std::chrono::seconds(60);  // for each answer before logon; zero: none
  std::chrono::minutes logon_total = std::chrono::minutes(10);     // for the whole logon or registration; zero: none
  unsigned max_logons_per_address = 3;     // callers of one address in the logon dialogue at once
  // Callers on their way to the board at once, over every address and door
  // (at a logon prompt, registering, in an SSH handshake); a new one beyond
  // displaces the one idle longest. Well under max_channels, so that they
  // never fill the board.
  unsigned max_logons_at_once = 16;
  unsigned lockout_failures = 10;          // failed logons of one user id from one address ...
  std::chrono::milliseconds lockout = std::chrono::minutes(15);  // ... lock it out there this long; zero: never
  size_t log_max_bytes = 10 << 20;         // korvane.log is rotated at this size
  unsigned log_files_kept = 3;             // korvane.1.log ... korvane.N.log

  // Where the log goes: the file (log_file, in the data directory unless it
  // starts with /), or the journal. Unset: the journal when standard error
  // is the journal's (the board runs under systemd), else the file.
  std::optional<log_target> log;
  std::string log_file = "korvane.log";

  // Where the host's parts are; empty: beside the installed host, or the
  // build tree's (server/config/paths.h).
  std::string module_dir;
  std::string share_dir;
  std::string web_dir;
};

// Settings a running board takes on at SIGHUP are all but these, which are
// read once at start (the doors' addresses, the storage, the modules and
// what they were loaded with). The names of those that differ between
// running and fresh, in the file's words.
std::vector<std::string> settings_needing_restart(const board_config& running, const board_config& fresh);
// fresh, but with those settings as running has them: what a running board
// takes on at SIGHUP.
board_config live_settings(const board_config& running, const board_config& fresh);

// The node name in force: config's, or the machine's host name (cut to 32
// characters; "host" when it has none).
std::string node_name_of(const board_config& config);

// Whether text is a storage setting: "sqlite", or a URI that begins
// "postgresql://" or "postgres://" (libpq reads the rest when it connects).
bool valid_storage_setting(std::string_view text);
// What a wrong storage setting is told, without the setting itself.
constexpr const char* storage_setting_rule =
    "must be \"sqlite\" or a PostgreSQL connection URI such as \"postgresql://korvane@db.example.org/board\"";

// The environment variable that overrides the storage setting for one run.
constexpr const char* storage_variable = "KORVANE_STORAGE";

constexpr const char* config_file_name = "korvane.toml";

// Whether text is an IP address the board can listen on ("127.0.0.1", "::").
bool is_listen_address(std::string_view text);
// What a listen address that is none is told.
constexpr const char* listen_address_hint = "must be an IP address such as \"127.0.0.1\" or \"::1\"";

// Parses text, named file_name in errors. Throws config_error.
board_config parse_config(std::string_view text, const std::string& file_name);

// Reads the settings of the board in data_dir (config_file_of: its
// korvane.toml, or the file named for it); the defaults when it does not
// exist. Throws config_error when it cannot be read or is wrong.
board_config load_config(const std::filesystem::path& data_dir);
// Reads file; the defaults when it does not exist. Throws config_error.
board_config load_config_file(const std::filesystem::path& file);

// The commented korvane.toml a new data directory gets; it parses to the
// defaults.
std::string default_config_text();

// Writes default_config_text() to the settings file of data_dir
// (config_file_of) unless it exists, or it is the system's settings file
// (which the package ships: one the sysop deleted stays so, and the board
// runs on the defaults); whole or not at all (a temporary file renamed into
// place). Throws config_error on failure.
void write_default_config(const std::filesystem::path& data_dir);

}  // namespace korvane
