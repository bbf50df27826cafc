// korvane.toml: the defaults, each setting's accepted and refused values, and
// that every refusal names the file, the line and the setting.
#include "server/config/config.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace korvane {
namespace {

// Hands small settings texts to parse_config and compares the resulting fields, or the message of
// the config_error, with values written out here. Two tests go through tables, one of refused
// texts and one of minute values; another works on real files in a temporary directory, and the
// last compares two parsed configurations as a reload would. The tests share no state, so they can
// run in any order, but the steps within the file test build on each other.
TEST(config, empty_file_and_default_text_give_the_defaults) {
  // Both texts meet the same expectations, so a default changed in board_config but not in the
  // commented text, or the other way round, fails in one of the two rounds.
  for (const std::string& text : {std::string(), default_config_text()}) {
    board_config c = parse_config(text, "korvane.toml");
    EXPECT_EQ(c.listen_address, "127.0.0.1");
    EXPECT_EQ(c.port, 2323);
    EXPECT_EQ(c.max_channels, 64u);
    EXPECT_EQ(c.idle_timeout, std::chrono::minutes(15));
    EXPECT_TRUE(c.registration);
    EXPECT_TRUE(c.ssh_password_logon);
    EXPECT_EQ(c.modules, std::vector<std::string>{"korvane"});
    EXPECT_EQ(c.text_room, 4384u);
    EXPECT_EQ(c.password.name, "interactive");
    // Compared with libsodium's own constants rather than numbers, so the test still holds if the
    // library changes what a level costs.
    EXPECT_EQ(c.password.ops_limit, crypto_pwhash_OPSLIMIT_INTERACTIVE);
    EXPECT_EQ(c.password.mem_limit, crypto_pwhash_MEMLIMIT_INTERACTIVE);
    EXPECT_EQ(c.output_cap_bytes, 1u << 20);
    EXPECT_EQ(c.storage, "sqlite");
    EXPECT_EQ(c.ssh_listen, "127.0.0.1");
    EXPECT_FALSE(c.ssh_port);  // the doors are off until a port is set
    EXPECT_EQ(c.web_listen, "127.0.0.1");
    EXPECT_FALSE(c.web_port);
    EXPECT_EQ(c.web_tls_cert, "");
    EXPECT_EQ(c.web_tls_key, "");
    EXPECT_EQ(c.node_name, "");
    // The setting is empty here, so the name comes from the machine. It differs from host to host,
    // and only its not being empty can be tested.
    EXPECT_FALSE(node_name_of(c).empty());
    EXPECT_EQ(c.board_name, "KORVANE");
    EXPECT_EQ(c.logon_timeout, std::chrono::seconds(60));
    EXPECT_EQ(c.max_logons_per_address, 3u);
    EXPECT_EQ(c.max_logons_at_once, 16u);
    EXPECT_EQ(c.lockout_failures, 10u);
    EXPECT_EQ(c.lockout, std::chrono::minutes(15));
    EXPECT_EQ(c.log_max_bytes, 10u << 20);
    EXPECT_EQ(c.log_files_kept, 3u);
    EXPECT_FALSE(c.log);  // the journal under systemd, else the file
    EXPECT_EQ(c.log_file, "korvane.log");
    EXPECT_EQ(c.module_dir, "");
  }
}

// Several values sit on the edge of their range and must still be accepted: port 0, host_text_room
// 385, output_cap_bytes 4096, log_max_bytes 65536, lockout_after_failures 1000. The refusal table
// below tries values just outside some of these.
TEST(config, reads_every_setting) {
  board_config c = parse_config(R"(
listen_address = "::1"
port = 0
max_channels = 600
idle_timeout_minutes = 0
registration = false
modules = ["korvane", "other_1"]
host_text_room = 385
password_cost = { ops_limit = 1, mem_limit = 8192 }
output_cap_bytes = 4096
storage = "postgresql://korvane@db.example.org:6543/board?sslmode=require"
database_connect_seconds = 2
database_statement_seconds = 3600
database_dead_link_seconds = 4
ssh_listen = "0.0.0.0"
ssh_port = 2222
ssh_password_logon = false
web_listen = "::"
web_port = 0
web_tls_cert = "cert.pem"
web_tls_key = "/etc/key.pem"
node_name = "east-2.b_c"
board_name = "Café Nord"
art_charset = "CP437"
logon_timeout_seconds = 0
max_logons_per_address = 1
lockout_after_failures = 1000
lockout_minutes = 0.5
log_max_bytes = 65536
log_files_kept = 0
log = "journal"
log_file = "/var/log/korvane/board.log"
module_dir = "/opt/korvane/lib"
share_dir = "shipped"
web_dir = "/srv/page"
)", "x.toml");
  EXPECT_EQ(c.log, log_target::journal);
  EXPECT_EQ(c.log_file, "/var/log/korvane/board.log");
  EXPECT_EQ(c.module_dir, "/opt/korvane/lib");
  EXPECT_EQ(c.share_dir, "shipped");
  EXPECT_EQ(c.web_dir, "/srv/page");
  EXPECT_EQ(c.listen_address, "::1");
  EXPECT_EQ(c.port, 0);
  EXPECT_EQ(c.max_channels, 600u);
  EXPECT_EQ(c.idle_timeout.count(), 0);
  EXPECT_FALSE(c.registration);
  EXPECT_FALSE(c.ssh_password_logon);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments;
  // the one-element list in the test above needs none.
  EXPECT_EQ(c.modules, (std::vector<std::string>{"korvane", "other_1"}));
  EXPECT_EQ(c.text_room, 385u);
  // A table with explicit limits has no level name of its own, so the parser names it "custom".
  EXPECT_EQ(c.password.name, "custom");
  EXPECT_EQ(c.password.ops_limit, 1u);
  EXPECT_EQ(c.password.mem_limit, 8192u);
  EXPECT_EQ(c.output_cap_bytes, 4096u);
  EXPECT_EQ(c.storage, "postgresql://korvane@db.example.org:6543/board?sslmode=require");
  EXPECT_EQ(c.database_connect_timeout, std::chrono::seconds(2));
  // 3600 seconds in the text; chrono compares across units, so one hour is equal to it.
  EXPECT_EQ(c.database_statement_timeout, std::chrono::hours(1));
  EXPECT_EQ(c.database_dead_link, std::chrono::seconds(4));
  // A configured name is returned as it stands, with no look at the machine's host name. This one
  // uses each kind of character allowed: letters, a digit, '-', '.' and '_'.
  EXPECT_EQ(node_name_of(c), "east-2.b_c");
  // The shorter scheme needs a text of its own, as TOML allows a key only once in a document.
  EXPECT_EQ(parse_config("storage = \"postgres://h/b\"", "x").storage, "postgres://h/b");
  EXPECT_EQ(c.ssh_listen, "0.0.0.0");
  EXPECT_EQ(c.ssh_port, 2222);
  EXPECT_EQ(c.web_listen, "::");
  // Zero is a set port, meaning any free one, and not the same as an unset one: an empty optional
  // would not compare equal to 0, so this also shows that the door is on.
  EXPECT_EQ(c.web_port, 0);
  EXPECT_EQ(c.web_tls_cert, "cert.pem");
  EXPECT_EQ(c.web_tls_key, "/etc/key.pem");
  EXPECT_EQ(c.board_name, "Café Nord");
  // The text says "CP437" in capitals, while the refusal message spells it "cp437"; both must mean
  // the same. The storage setting is stricter: "SQLite" is refused below.
  EXPECT_TRUE(c.art_cp437);
  EXPECT_EQ(c.logon_timeout.count(), 0);
  EXPECT_EQ(c.max_logons_per_address, 1u);
  EXPECT_EQ(c.lockout_failures, 1000u);
  // 0.5 minutes is 30 seconds: lockout takes decimal minutes, as idle_timeout does.
  EXPECT_EQ(c.lockout, std::chrono::seconds(30));
  EXPECT_EQ(c.log_max_bytes, 65536u);
  EXPECT_EQ(c.log_files_kept, 0u);
  // The named form of password_cost, parsed apart because the text above already uses the key for
  // its table form.
  EXPECT_EQ(parse_config("password_cost = \"sensitive\"", "x").password.ops_limit,
            crypto_pwhash_OPSLIMIT_SENSITIVE);
}

TEST(config, refuses_wrong_settings_naming_file_line_and_setting) {
  struct {
    const char* text;
    // A part of the message, not all of it. Rows that begin with "b.toml:" pin the file and line
    // too; the others pin only the setting, or the rule it broke.
    const char* error;
  } cases[] = {
      {"\nport = 70000", "b.toml:2: setting 'port' must be a whole number from 0 to 65535"},
      {"port = \"2323\"", "b.toml:1: setting 'port' must be a whole number"},
      {"port = 23.5", "setting 'port' must be a whole number"},
      {"listen_address = \"localhost\"", "b.toml:1: setting 'listen_address' must be an IP address"},
      {"listen_address = 127", "setting 'listen_address' must be a quoted text"},
      {"max_channels = 0", "setting 'max_channels' must be a whole number from 1"},
      {"max_channels = 1000001", "setting 'max_channels' must be a whole number from 1 to 1000000"},
      {"idle_timeout_minutes = -1", "setting 'idle_timeout_minutes'"},
      {"idle_timeout_minutes = 1441", "setting 'idle_timeout_minutes' must be a number of minutes from 0 (never) to 1440"},
      {"idle_timeout_minutes = 1440.5", "setting 'idle_timeout_minutes'"},
      {"idle_timeout_minutes = -0.5", "setting 'idle_timeout_minutes'"},
      {"idle_timeout_minutes = 0.01", "a timeout is at least one second"},     // 0.6 s
      {"idle_timeout_minutes = 1e-300", "a timeout is at least one second"},  // not never by rounding
      {"idle_timeout_minutes = nan", "setting 'idle_timeout_minutes'"},
      {"idle_timeout_minutes = inf", "setting 'idle_timeout_minutes'"},
      {"idle_timeout_minutes = \"15\"", "setting 'idle_timeout_minutes'"},
      {"registration = \"yes\"", "setting 'registration' must be true or false"},
      {"modules = \"korvane\"", "setting 'modules' must be a list"},
      {"modules = [\"../evil\"]", "setting 'modules' has \"../evil\""},
      {"modules = [\"\"]", "setting 'modules' has \"\""},
      {"modules = [1]", "setting 'modules' must be a quoted text"},
      {"modules = [\"korvane\",\n  \"korvane\"]", "b.toml:2: setting 'modules' lists \"korvane\" twice"},
      {"log = \"syslog\"", "b.toml:1: setting 'log' must be \"file\" or \"journal\""},
      {"log_file = \"\"", "setting 'log_file' must name a file"},
      {"module_dir = \"\"", "setting 'module_dir' must name a folder"},
      {"host_text_room = 384", "setting 'host_text_room' must be a whole number from 385 to 65535"},
      {"host_text_room = 65536", "setting 'host_text_room'"},
      {"password_cost = \"fast\"", "setting 'password_cost' must be \"interactive\""},
      {"password_cost = { ops_limit = 1 }", "setting 'password_cost' needs both"},
      {"password_cost = { ops_limit = 0, mem_limit = 8192 }", "setting 'password_cost.ops_limit'"},
      {"password_cost = { ops_limit = 1, mem_limit = 10 }", "setting 'password_cost.mem_limit'"},
      {"password_cost = { ops_limit = 1, mem_limit = 8192, salt = 1 }", "'password_cost.salt' is not a setting"},
      {"output_cap_bytes = 100", "setting 'output_cap_bytes'"},
      {"ssh_port = -1", "setting 'ssh_port' must be a whole number from 0 to 65535"},
      {"web_port = 65536", "setting 'web_port' must be a whole number from 0 to 65535"},
      {"ssh_listen = \"any\"", "setting 'ssh_listen' must be an IP address"},
      {"web_listen = 8080", "setting 'web_listen' must be a quoted text"},
      {"web_tls_cert = \"\"", "setting 'web_tls_cert' must name a file"},
      {"\nweb_tls_cert = \"c.pem\"", "b.toml:2: setting 'web_tls_cert' needs web_tls_key too"},
      {"web_tls_key = \"k.pem\"", "b.toml:1: setting 'web_tls_key' needs web_tls_cert too"},
      {"board_name = \"\"", "setting 'board_name' must be a name of 1 to 64 characters"},
      {"board_name = \"a\\u001b[2Jb\"", "setting 'board_name' must be a name"},
      {"board_name = 7", "setting 'board_name' must be a quoted text"},
      {"art_charset = \"latin1\"", "setting 'art_charset' must be \"utf-8\" or \"cp437\""},
      {"logon_timeout_seconds = 3601", "setting 'logon_timeout_seconds' must be a whole number from 0 to 3600"},
      {"logon_timeout_seconds = 1.5", "setting 'logon_timeout_seconds'"},
      {"max_logons_per_address = 0", "setting 'max_logons_per_address' must be a whole number from 1"},
      {"max_logons_at_once = 0", "setting 'max_logons_at_once' must be a whole number from 1"},
      {"lockout_after_failures = 0", "setting 'lockout_after_failures' must be a whole number from 1 to 1000"},
      {"lockout_minutes = -1", "setting 'lockout_minutes' must be a number of minutes"},
      {"lockout_minutes = 0.001", "setting 'lockout_minutes'"},
      {"log_max_bytes = 1000", "setting 'log_max_bytes' must be a whole number from 65536"},
      {"database_dead_link_seconds = 1", "setting 'database_dead_link_seconds' must be a whole number from 2 to 600"},
      {"log_files_kept = 101", "setting 'log_files_kept' must be a whole number from 0 to 100"},
      {"\n\nprot = 2323", "b.toml:3: setting 'prot' is not a setting this host knows"},
      {"port = ", "b.toml:1: "},
      {"[server]\nport = 1", "setting 'server' is not a setting"},
      {"storage = \"SQLite\"", "b.toml:1: setting 'storage' must be \"sqlite\" or a PostgreSQL connection URI"},
      {"storage = \"postgresql://\"", "setting 'storage' must be"},
      {"storage = \"mysql://u:secret@h/b\"", "setting 'storage' must be"},
      {"storage = 1", "setting 'storage' must be a quoted text"},
      {"node_name = \"\"", "setting 'node_name' must be 1 to 32 letters"},
      {"node_name = \"east west\"", "setting 'node_name' must be 1 to 32 letters"},
      {"node_name = \"123456789012345678901234567890123\"", "setting 'node_name'"},
  };
  // A row that goes wrong does not stop the loop, since neither ADD_FAILURE nor the EXPECT macros
  // return; one run shows every row that fails.
  for (const auto& c : cases) {
    try {
      parse_config(c.text, "b.toml");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const config_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.text << "\n got: " << e.what();
      // A storage setting may hold a password: an error never repeats it.
      EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
    }
  }
}

TEST(config, idle_timeout_in_whole_or_decimal_minutes) {
  struct {
    // Kept as text so that the row decides the TOML type: "1440" is read as an integer and
    // "1440.0" as a float, and both must give the same timeout.
    const char* value;
    // Value times 60000: 0.05 gives 3000 ms, 2.5 gives 150000 ms, and 0.0167 gives 1002 ms, just
    // over the one-second minimum. The last shows that fractions of a second are kept.
    std::chrono::milliseconds timeout;
  } cases[] = {
      {"0", std::chrono::milliseconds(0)},
      {"0.0", std::chrono::milliseconds(0)},
      {"1440", std::chrono::minutes(1440)},
      {"1440.0", std::chrono::minutes(1440)},
      {"0.05", std::chrono::seconds(3)},
      {"2.5", std::chrono::seconds(150)},
      {"0.0167", std::chrono::milliseconds(1002)},
      {"1e1", std::chrono::minutes(10)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_config(std::string("idle_timeout_minutes = ") + c.value, "t.toml").idle_timeout, c.timeout)
        << c.value;
  }
}

TEST(config, data_directory_file) {
  temp_dir dir("korvane-config");
  // Stops the test here when no directory could be made: with an empty path the file names below
  // would be relative, and the test would write into the current directory.
  ASSERT_FALSE(dir.path().empty());
  // Has to come before write_default_config, while the directory still has no settings file.
  EXPECT_EQ(load_config(dir.path()).port, 2323);  // no file: defaults

  write_default_config(dir.path());
  std::ifstream in(dir.path() / "korvane.toml");
  std::stringstream text;
  text << in.rdbuf();
  // The file must match to the last character, comments included, not merely parse to the same
  // settings.
  EXPECT_EQ(text.str(), default_config_text());
  // The name the text is written under before the rename; none may be left behind once the real
  // file is in place.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "korvane.toml.new"));

  // A sysop's own file is never overwritten, and its errors name its path.
  std::ofstream(dir.path() / "korvane.toml") << "port = 99999\n";
  // The file exists now, so this call must leave it alone. The load that follows proves it: had
  // the defaults been written over it, port 99999 would be gone and load_config would succeed.
  write_default_config(dir.path());
  try {
    load_config(dir.path());
    ADD_FAILURE() << "accepted a bad port";
  } catch (const config_error& e) {
    // Errors from a loaded file carry its full path where parse_config's caller would give a name,
    // followed by the line, here 1.
    EXPECT_NE(std::string(e.what()).find((dir.path() / "korvane.toml").string() + ":1: setting 'port'"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace korvane

// Stands outside namespace korvane, hence the using directive in its body.
TEST(config, reload_keeps_what_needs_a_restart_and_names_it) {
  using namespace korvane;
  // Only the board name differs from the defaults; port and modules are spelled out with their
  // default values. No SSH port or storage is given, so those start as off and "sqlite".
  board_config running = parse_config("port = 2323\nboard_name = \"Old\"\nmodules = [\"korvane\"]\n", "b.toml");
  // Changes settings of both kinds: four that are read once at start, and five that a running
  // board can take on.
  board_config fresh = parse_config(R"(
port = 23
ssh_port = 22
storage = "postgresql://korvane@db/board"
modules = ["korvane", "other"]
board_name = "New"
max_channels = 5
idle_timeout_minutes = 1
lockout_minutes = 2
log = "journal"
)", "b.toml");
  // The comparison minds the order of the names as well as which they are. The names are those
  // used in the file, and the other five changed settings must not appear.
  EXPECT_EQ(settings_needing_restart(running, fresh),
            (std::vector<std::string>{"port", "ssh_port", "storage", "modules"}));
  // A configuration compared with itself has nothing to report, even though its board name is not
  // the default.
  EXPECT_TRUE(settings_needing_restart(running, running).empty());
  // From here the result is a mix: the four settings named above keep the running values, the rest
  // come from fresh.
  board_config live = live_settings(running, fresh);
  EXPECT_EQ(live.port, 2323);
  // An unset value is kept as well: fresh asks for port 22, but the running board has no SSH door,
  // so the merged settings must not claim one.
  EXPECT_FALSE(live.ssh_port);
  EXPECT_EQ(live.storage, "sqlite");
  EXPECT_EQ(live.modules, std::vector<std::string>{"korvane"});
  EXPECT_EQ(live.board_name, "New");
  EXPECT_EQ(live.max_channels, 5u);
  EXPECT_EQ(live.idle_timeout, std::chrono::minutes(1));
  EXPECT_EQ(live.lockout, std::chrono::minutes(2));
  EXPECT_EQ(live.log, log_target::journal);
}
