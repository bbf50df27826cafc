// korvane-host: the bulletin-board host. Subcommands: serve (the board over
// telnet), script (a scripted session), dump (a data file's records), compile
// (check a message file against its module, and compile it), user (the
// sysop's account tools), notices and keys (the notices as notices, and the
// keys and classes in use), storage copy (a board moved between SQLite and
// PostgreSQL), default-settings (the commented korvane.toml a new board
// gets). Every command that opens a board opens its storage through
// server/storage's open_storage or open_board_storage, which honour the
// storage setting and KORVANE_STORAGE.
#include <CLI/CLI.hpp>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <termios.h>
#include <unistd.h>
#include <optional>
#include <vector>
#include <sstream>

#include "server/accounts/sysop_tools.h"
#include "server/app/key_commands.h"
#include "server/app/notice_commands.h"
#include "server/app/serve.h"
#include "server/config/config.h"
#include "server/config/paths.h"
#include "server/dates/dates.h"
#include "server/logging/audit_log.h"
#include "server/session/board.h"
#include "server/session/data_directory.h"
#include "server/messages/message_file.h"
#include "server/messages/module_messages.h"
#include "server/modules/modules.h"
#include "server/script/script_runner.h"
#include "server/files/serving_lock.h"
#include "server/storage/copy.h"
#include "server/storage/dump.h"
#include "server/storage/storage_engine.h"
#include "server/sysop/account_listing.h"
#include "server/sysop/audience_reach.h"
#include "server/sysop/notice_desk.h"
#include "server/sysop/notices_report.h"
#include "server/sysop/record_fields.h"
#include "server/sysop/shown_text.h"
#include "server/sysop/user_removal.h"
#include "server/text/text.h"
#include "korvane_version.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as they stand in the file. An empty file gives an empty string; a
// file that cannot be opened throws, so the caller can tell the two apart.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path.string() + ": cannot read");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The host log of a scripted or tool run goes to the data directory, so the
// transcript on standard output stays clean.
void log_to_file(const fs::path& data_dir) {
  // The directory has to exist before the logger opens korvane.log in it, so this call comes
  // first.
  korvane::fill_data_directory(data_dir);  // created readable by its owner only
  // spdlog registers the logger by name and throws when the name is taken, so this function can
  // run once in a process. A log file that cannot be opened throws too.
  auto logger = spdlog::basic_logger_mt("korvane", (data_dir / "korvane.log").string());
  spdlog::set_default_logger(logger);
  // Each message of level info or above reaches the disk at once. A tool run is short, and what it
  // logged must be there even if it ends abruptly.
  spdlog::flush_on(spdlog::level::info);
  korvane::open_audit_log(data_dir / korvane::audit_log_name);
}

// Plays one script and returns the exit status: 0 when it ran through, 1 when the run reports a
// failure, 2 when the script could not be read or the data directory and its logs could not be set
// up. An empty data means a directory of its own for this run, removed again afterwards.
int run_script_command(const std::string& data, const std::string& file) {
  fs::path data_dir = data;
  bool temporary = data.empty();
  if (temporary) {
    // The process id keeps two runs at the same time apart. Ids are reused, so a directory of that
    // name may be left from an earlier run; it is cleared first, since the script is to start on a
    // fresh board.
    data_dir = fs::temp_directory_path() / ("korvane-script-" + std::to_string(::getpid()));
    fs::remove_all(data_dir);
  }
  std::string script;
  // The script is read before log_to_file makes anything, so a mistyped file name leaves no new
  // data directory behind.
  try {
    script = read_file(file);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 2;
  }
  try {
    log_to_file(data_dir);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 2;
  }
  // The transcript is flushed before the error line is written, so that the two come in order when
  // both streams go to the same place. A directory the user named with --data is kept, with
  // whatever the script changed in it.
  auto result = korvane::run_script(script, file, data_dir, std::cout);
  std::cout.flush();
  if (temporary) fs::remove_all(data_dir);
  if (!result.ok) {
    std::cerr << result.error << "\n";
    return 1;
  }
  return 0;
}

// Reads one line of standard input; at a terminal, after a prompt and
// without echo.
std::string read_secret_line(const char* prompt) {
  // With input from a pipe or a file there is no prompt and no terminal mode to change: the line
  // is just read. The prompt goes to standard error, which leaves standard output to the command's
  // results.
  bool terminal = ::isatty(STDIN_FILENO);
  termios saved{};
  if (terminal) {
    std::cerr << prompt << std::flush;
    ::tcgetattr(STDIN_FILENO, &saved);
    // The change is made on a copy, so saved still holds the user's own modes for the restore
    // below. Clearing ECHO alone leaves line editing on: backspace still works while the password
    // is typed. TCSAFLUSH also throws away what was typed before the prompt, so stray keys do not
    // become part of the password.
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  bool got = static_cast<bool>(std::getline(std::cin, line));
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The Enter key was not echoed either, so the cursor still stands behind the prompt.
    std::cerr << "\n";
  }
  // This is tested after the terminal has its echo back; throwing earlier would leave the user's
  // shell without it. An empty line is not a failure here and comes back as an empty string, which
  // the password rules then judge. A last line without a line end is taken as well.
  if (!got) throw std::runtime_error("no password on standard input");
  // Input with CR LF line ends leaves the CR on the line. It would otherwise become the last
  // character of the password, and check_length refuses control characters.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The new password: the first line of standard input, or, at a terminal,
// typed twice without echo.
std::string read_password() {
  // The second reading happens at a terminal alone, where a slip of the finger cannot be seen.
  // From a pipe one line is taken, so a script need not send the password twice.
  std::string password = read_secret_line("New password: ");
  if (::isatty(STDIN_FILENO) && read_secret_line("The same again: ") != password)
    throw std::runtime_error("the two passwords differ; nothing was changed");
  return password;
}

// What the command line gave for a user subcommand. CLI11 writes into these members through
// references taken in main, and the subcommands share one object; a member whose option was not
// given keeps the value it has here, which changes_from reads as "leave it alone".
struct user_command_options {
  std::string data = korvane::default_data_directory().string();
  std::string user_id;
  std::optional<int> age;
  std::string sex, account_class, ansi;
  // Tells --class "" from no --class at all: the first sets an empty class, the second leaves the
  // class as it is. The text by itself cannot show the difference.
  bool class_given = false;
  std::vector<std::string> grant, revoke;
  bool yes = false;  // delete without asking
};

// The record lengths the board opens its files with.
unsigned notice_max_length(const korvane::board_config& config) { return config.text_room - 384 + 252; }
// Both ways into the mail file, open_mail_file and the deletion of a user, take the length from
// here, so that they agree with each other.
unsigned mail_max_length(const korvane::board_config& config) { return host_mail_fixed_length + 1 + config.text_room; }

// One takes the singular, any other number the plural: 0 gives "0 mail messages", 1 gives "1 mail
// message".
std::string count_of(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The same words serve the question before a deletion and the report after it. With mail 3,
// references 1 and a reader record the text is "3 mail messages (1 attachment reference) and the
// reader record"; with no references the bracket is left out.
std::string belongings_text(const korvane::user_belongings& b) {
  std::string text = count_of(b.mail, "mail message", "mail messages");
  if (b.references > 0) text += " (" + count_of(b.references, "attachment reference", "attachment references") + ")";
  return text + (b.reader_record ? " and the reader record" : "");
}

// user delete: at a terminal, asks first; otherwise only with --yes.
void delete_user(korvane::storage_engine& storage, korvane::account_store& store, const fs::path& data_dir,
                 const korvane::board_config& config, const korvane::account& a, bool yes) {
  // --yes skips the count as well as the question. Without it, input that is not a terminal is
  // refused, so a script cannot delete an account by what happens to stand on its standard input.
  if (!yes) {
    if (!::isatty(STDIN_FILENO))
      throw std::runtime_error("not at a terminal: give --yes to delete " + a.user_id + " without being asked");
    auto there = korvane::belongings_of(storage, data_dir, a, notice_max_length(config), mail_max_length(config));
    std::cerr << "Delete the account " << korvane::shown_text(a.user_id) << " with " << belongings_text(there)
              << "? This cannot be undone. Type yes to delete: " << std::flush;
    // At the end of input answer stays empty, which counts as a no. Apart from what trim_blanks
    // takes off, the word must match exactly: "y" or "YES" deletes nothing.
    std::string answer;
    std::getline(std::cin, answer);
    if (korvane::trim_blanks(answer) != "yes") throw std::runtime_error("nothing was deleted");
  }
  // The report uses what remove_user returns and not the count made for the question, since mail
  // can arrive or go while the question waits for its answer.
  auto removed =
      korvane::remove_user(storage, store, data_dir, a, notice_max_length(config), mail_max_length(config));
  std::cout << "deleted " << korvane::shown_text(a.user_id) << " with " << belongings_text(removed) << "\n";
}

// Turns the options into the form the account tools take, where an unset member means no change.
// Most values are judged later, by apply in the account tools; what is checked here is what could
// not be carried over.
korvane::account_changes changes_from(const user_command_options& o) {
  korvane::account_changes c;
  c.age = o.age;
  if (!o.sex.empty()) {
    // account_changes holds one character, so a longer text such as "male" has to be refused here:
    // taking its first letter would let it pass as M. Whether the letter is M or F, in either
    // case, is for apply to say.
    if (o.sex.size() != 1) throw korvane::account_error("sex must be M or F");
    c.sex = o.sex[0];
  }
  if (o.class_given) c.account_class = o.account_class;
  // The option's own check lets through "on" and "off" alone, so anything but "on" means off. The
  // member is set for "off" too, which is how a user's colour gets switched off.
  if (!o.ansi.empty()) c.ansi = o.ansi == "on";
  c.grant = o.grant;
  c.revoke = o.revoke;
  return c;
}

// What user add or set was told to change, for the audit log.
std::string changes_text(const user_command_options& o) {
  // Each part begins with a blank, so the text can follow the user id directly: an age of 30 and
  // two keys give " --age 30 --grant A,B". Keys given to user add with --keys stand in the same
  // vector and appear as --grant. For the actions without settings the text is empty. The password
  // is not among the options, so it cannot get into the log this way.
  std::string text;
  auto list = [](const std::vector<std::string>& keys) {
    std::string out;
    for (const auto& k : keys) out += (out.empty() ? "" : ",") + k;
    return out;
  };
  if (o.age) text += " --age " + std::to_string(*o.age);
  if (!o.sex.empty()) text += " --sex " + o.sex;
  if (o.class_given) text += " --class \"" + o.account_class + "\"";
  if (!o.ansi.empty()) text += " --ansi " + o.ansi;
  if (!o.grant.empty()) text += " --grant " + list(o.grant);
  if (!o.revoke.empty()) text += " --revoke " + list(o.revoke);
  return text;
}

// The board's mail file, as the board opens it.
std::unique_ptr<korvane::keyed_file> open_mail_file(korvane::storage_engine& storage, const fs::path& data_dir,
                                                    const korvane::board_config& config) {
  return storage.open_keyed_file(data_dir / "email.dat", data_dir / "email.keys", mail_max_length(config));
}

// Runs one of the user subcommands, except keys, which has its own function. A refusal anywhere
// throws, and main turns it into one line and status 1. The named account is looked up once here
// for the early refusal and for showing the id as it is stored; the account tools look it up again
// when they act, since it may have changed by then.
int run_user_command(const std::string& action, const user_command_options& o) {
  fs::path data_dir = o.data;
  // The storage is opened before log_to_file, which would create the directory: in the other order
  // a mistyped --data would leave a new folder with a log in it.
  auto storage = korvane::open_board_storage(data_dir);
  log_to_file(data_dir);
  auto config = korvane::load_config(data_dir);
  auto store = storage->open_account_store();
  korvane::host_clock clock;
  // An unknown id is refused before anything is asked.
  std::optional<korvane::account> named;
  // After these two lines named is set for every action except add and list, which is what lets
  // the branches below dereference it without a test. An action added here that names an existing
  // user gets this for free.
  if (action == "add") korvane::check_new_user(*store, o.user_id);
  else if (action != "list") named = korvane::existing_user(*store, o.user_id);
  if (action == "list") {
    korvane::list_users(*store, std::cout);
  } else if (action == "show") {
    auto mail = open_mail_file(*storage, data_dir, config);
    korvane::show_user(*named, mail->count_with_key(0, named->user_id), std::cout);
  } else if (action == "lock") {
    // False means the account was locked before, and then nothing is written and no counter moves.
    // The sysop is told which of the two it was, and both end with status 0.
    bool changed = korvane::set_locked(*store, o.user_id, true);
    std::cout << korvane::shown_text(named->user_id) << (changed ? " is locked; a visit under way ends at once\n" : " was locked already\n");
  } else if (action == "unlock") {
    bool changed = korvane::set_locked(*store, o.user_id, false);
    std::cout << korvane::shown_text(named->user_id) << (changed ? " is unlocked\n" : " was not locked\n");
  } else if (action == "delete") {
    delete_user(*storage, *store, data_dir, config, *named, o.yes);
  } else if (action == "add") {
    // The settings are judged on a blank account before the password is asked for, so that nobody
    // types a password twice only to hear that the sex or a key name was wrong. add_user applies
    // them again to the real account.
    auto settings = changes_from(o);
    korvane::check_new_settings(settings);
    korvane::add_user(*store, o.user_id, read_password(), settings, config.password, clock.today_packed(),
                      config.board_name);
    std::cout << "added " << o.user_id << "\n";
  } else if (action == "set") {
    // Without this test a bare "user set USER" would report a change that did not happen. The
    // optionals are tested for being set and not for their value, so --ansi off counts as a
    // change.
    auto c = changes_from(o);
    if (!c.age && !c.sex && !c.account_class && !c.ansi && c.grant.empty() && c.revoke.empty())
      throw korvane::account_error("nothing to change: give --age, --sex, --class, --ansi, --grant or --revoke");
    korvane::change_user(*store, o.user_id, changes_from(o));
    std::cout << "changed " << o.user_id << "\n";
  } else if (action == "passwd") {
    // The password is read before set_password runs, and a person may take a while to type it.
    // set_password therefore finds the account anew and refuses if it was deleted meanwhile.
    korvane::set_password(*store, o.user_id, read_password(), config.password, config.board_name);
    std::cout << "password of " << o.user_id << " changed\n";
  }
  // Reached after success alone, as the failures above throw. list and show change nothing and are
  // not recorded. A lock that was there already is recorded all the same.
  if (action != "list" && action != "show")
    korvane::security_event(spdlog::level::info, "sysop tool: user {} {}{}", action, korvane::shown_text(o.user_id),
                            korvane::shown_text(changes_text(o)));
  return 0;
}

// user keys add|list|remove: the board's storage is opened first, so a
// folder that holds no board is refused before anything is made there.
int run_user_keys_command(const std::string& action, const korvane::key_command_options& o) {
  // Opened for its check alone; the result is dropped at once, and run_user_keys opens the storage
  // again for its own work.
  korvane::open_board_storage(o.data);
  log_to_file(o.data);
  // A refused key comes back as status 2 from there. An unknown user is an exception instead, and
  // ends in main with status 1.
  return korvane::run_user_keys(action, o, std::cin, std::cout, std::cerr);
}

// Shared by notices and keys, of which one runs at a time. keys takes just the data directory and
// the module file; the flags stay false for it.
struct notices_command_options {
  std::string data = korvane::default_data_directory().string();
  std::string module_file;
  bool json = false, table = false, reach = false;
};

// notices [--json | --table] [--reach] and keys: both read korvane.dat and
// the accounts, and write nothing anywhere, not even the log.
int run_notices_command(const notices_command_options& o, bool keys_report) {
  // The log goes to standard error, so that a listing piped into another program holds nothing but
  // the listing. log_to_file is not called because it would create files in the data directory.
  spdlog::set_default_logger(spdlog::stderr_color_st("korvane"));
  fs::path data_dir = o.data;
  auto storage = korvane::open_board_storage(data_dir);
  korvane::module_audience audience(korvane::notices_module_file(o.module_file));
  auto notices = korvane::read_notices(*storage, data_dir / "korvane.dat");
  auto accounts = storage->open_account_store()->all();
  if (keys_report) {
    korvane::write_keys_report(accounts, notices, audience.shortest_restricting_text(), std::cout, std::cerr);
    return 0;
  }
  // Reach is worked out against all the accounts for each notice, so it is done on request and not
  // for every listing.
  if (o.reach)
    for (auto& n : notices) n.reach = audience.reach(n.record, accounts);
  korvane::module_library library = korvane::module_library::open(korvane::notices_module_file(o.module_file));
  korvane::count_reached(*storage, data_dir / "korvane.dat", korvane::notice_tools_of(library), notices);
  // --json decides first, then --table or a terminal on standard output; what is left is plain
  // lines. So notices typed at a prompt shows a table, the same command piped gives lines, and
  // --table keeps the table in a pipe.
  auto form = o.json ? korvane::listing_form::json
              : o.table || ::isatty(STDOUT_FILENO) ? korvane::listing_form::table
                                                    : korvane::listing_form::lines;
  korvane::write_notices(notices, form, audience.shortest_restricting_text(), std::cout);
  return 0;
}

struct compile_command_options {
  std::string source_file;
  std::string module_file;
  bool check_only = false;
};

// compile [--check] [--module FILE.so] NAME.msg: checks the source against the
// table of the module it belongs to (NAME.so in the module directory, as
// serve loads it), then writes NAME.mcv beside it unless --check. Findings go
// to standard error in line order; any error leaves the .mcv as it was.
int run_compile_command(const compile_command_options& o) {
  fs::path source = o.source_file;
  // The output name is the source name with its ending replaced, so a .mcv given as the source
  // would be its own output.
  if (source.extension() == ".mcv")
    throw std::runtime_error(source.string() + ": a compiled file; give the .msg source");
  // With an error_code the file tests do not throw: a path that cannot be looked at counts as not
  // there, and the message below names it.
  std::error_code error;
  if (!fs::is_regular_file(source, error)) throw std::runtime_error(source.string() + ": no such message file");
  // The ending is replaced in a copy, as source is still needed for the stem and the messages:
  // boards/korvane.msg gives boards/korvane.mcv.
  fs::path output = fs::path(source).replace_extension(".mcv");
  fs::path module_file = o.module_file;
  // The module is found by the source's bare name, whatever folder the source is in:
  // boards/korvane.msg is checked against korvane.so in the module directory. The test for
  // existence is made for this derived name, where the message can explain the rule; a file given
  // with --module goes straight to read_module_messages.
  if (module_file.empty()) {
    module_file = korvane::default_module_directory() / (source.stem().string() + ".so");
    if (!fs::exists(module_file, error))
      throw std::runtime_error(source.string() + ": no module " + module_file.string() +
                               " to check it against (NAME.msg belongs to NAME.so; name the module with --module)");
  }
  korvane::message_uses uses = korvane::read_module_messages(module_file);
  // A message the module added later comes from the shipped file of this
  // name when the source lacks it, as it does when the board starts.
  std::string why = korvane::read_shipped_texts(uses, korvane::default_share_directory() / source.filename());
  // Trouble with the shipped texts is a warning and the check goes on; it does not by itself
  // change the exit status.
  if (!why.empty()) std::cerr << "warning: " << why << "\n";
  auto report = korvane::compile_message_file(
      source, output, &uses, o.check_only ? korvane::compile_output::never : korvane::compile_output::always);
  // The findings are printed whether or not there are errors, so warnings show on a successful run
  // too. The count of errors alone decides the status.
  for (const auto& d : report.diagnostics) std::cerr << d.text << "\n";
  if (report.errors > 0) {
    std::cerr << report.failure << "\n";
    return 1;
  }
  if (o.check_only)
    std::cout << "checked " << source.string() << " against " << module_file.string() << ": no errors\n";
  else
    std::cout << "compiled " << source.string() << " to " << output.string() << "\n";
  return 0;
}

}  // namespace

// Declares the whole command line first, then parses it, then runs the one command it named. The
// options write into local variables here through references, so those variables must live until
// the parse is done and the command has run. Exceptions from a command end as one line on standard
// error and status 1.
int main(int argc, char** argv) {
  // Everything the host creates is its owner's alone: the data directory
  // holds password hashes and mail. A write to a closed pipe (a console
  // gone away) is an error to the writer, never the end of the board.
  ::umask(077);
  std::signal(SIGPIPE, SIG_IGN);

  CLI::App app{"korvane-host: a bulletin-board host for the KORVANE notices module", "korvane-host"};
  // Exactly one subcommand must be given; none, or two, is an error of the parse.
  app.require_subcommand(1);
  // A checkout's build names its commit too; a build from a tarball only the
  // version.
  std::string version = std::string("korvane-host ") + KORVANE_VERSION;
  if (*KORVANE_GIT_DESCRIPTION) version += std::string(" (") + KORVANE_GIT_DESCRIPTION + ")";
  app.set_version_flag("--version", version, "Print the version and exit");

  // The app owns its subcommands, and the pointers kept here stay valid as long as it does. After
  // the parse, *pointer is true when that subcommand was on the command line, which is what the
  // dispatch at the end tests.
  auto* default_settings = app.add_subcommand(
      "default-settings", "Print the commented korvane.toml a new board gets, every setting at its default");

  std::string data_dir = korvane::default_data_directory().string();
  korvane::serve_options serve_options;
  auto* serve = app.add_subcommand("serve", "Run the board until Ctrl-C or SIGTERM: telnet, and SSH, the browser and the admin door when "
      "korvane.toml sets their ports");
  serve->add_option("--data", data_dir, "The board's data directory")->capture_default_str();
  serve->add_option("--listen", serve_options.listen_address,
                    "The address telnet listens on, for this run (instead of listen_address in korvane.toml)")
      ->check([](const std::string& address) {
        // A CLI11 check answers with an empty string to accept the value and with the error text
        // to refuse it.
        return korvane::is_listen_address(address) ? std::string() : std::string(korvane::listen_address_hint);
      });
  // The port is read as an int so that the range check sees the number as typed: cast first, 65536
  // would wrap to 0 and pass as "any free port". The function runs only when --port is given, so
  // without it serve_options.port is left untouched.
  serve->add_option_function<int>(
           "--port", [&serve_options](int port) { serve_options.port = static_cast<uint16_t>(port); },
           "The port telnet listens on, for this run (instead of port in korvane.toml; 0: any free port)")
      ->check(CLI::Range(0, 65535));
  serve->add_flag("--prepare", serve_options.prepare_only,
                  "Make the board ready (data directory, korvane.toml, the module's files, the operator account) "
                  "and exit without listening");

  std::string script_data, script_file;
  auto* script = app.add_subcommand("script", "Play a scripted session against a data directory");
  script->add_option("--data", script_data, "Data directory (default: a fresh temporary one)");
  script->add_option("FILE", script_file, "The script")->required();

  std::string dump_file;
  bool dump_decoded = false;
  auto* dump = app.add_subcommand("dump", "Print every record of a data file as JSON lines");
  dump->add_flag("--decode", dump_decoded,
                 "Also each record's fields by name (korvane.dat: reader, header, notice; email.dat: mail)");
  dump->add_option("FILE", dump_file, "The data file")->required();

  compile_command_options compile_options;
  auto* compile = app.add_subcommand(
      "compile", "Check a message file against its module and compile it (NAME.msg to NAME.mcv beside it)");
  compile->add_flag("--check", compile_options.check_only, "Only check: write nothing");
  compile->add_option("--module", compile_options.module_file,
                      "The module file to check against (default: NAME.so in the module directory)");
  compile->add_option("FILE", compile_options.source_file, "The message source")->required();

  notices_command_options notices_options;
  // No subcommand is required here, unlike for user and storage: notices alone is the listing, and
  // post, change, delete and show are further commands below it.
  auto* notices = app.add_subcommand("notices", "List the board's notices: kind, audience, category, expiry, subject");
  auto* keys = app.add_subcommand(
      "keys", "List the keys and classes the accounts hold, and warn of those notices name that no account has");
  for (auto* sub : {notices, keys}) {
    sub->add_option("--data", notices_options.data, "The board's data directory")->capture_default_str();
    sub->add_option("--module", notices_options.module_file,
                    "The module file whose records and audience rule to use (default: korvane.so in the module "
                    "directory)");
  }
  auto* json_flag = notices->add_flag("--json", notices_options.json, "One JSON object a line, for scripts");
  notices->add_flag("--table", notices_options.table, "A table also when not at a terminal")->excludes(json_flag);
  notices->add_flag("--reach", notices_options.reach, "Count the accounts each audience reaches now");

  korvane::notice_command_options edit_options;
  auto* notice_post = notices->add_subcommand(
      "post", "Post a notice: its fields from options, its body from --body-file or standard input");
  auto* notice_change = notices->add_subcommand(
      "change", "Change a notice, named by when it was posted: the fields given, as the modify menu does");
  auto* notice_delete = notices->add_subcommand("delete", "Delete a notice, named by when it was posted");
  auto* notice_show = notices->add_subcommand("show", "Show a notice, named by when it was posted, as JSON");
  for (auto* sub : {notice_post, notice_change, notice_delete, notice_show}) {
    sub->add_option("--data", edit_options.data, "The board's data directory")->capture_default_str();
    sub->add_option("--module", edit_options.module_file,
                    "The module file whose rules to use (default: korvane.so in the module directory)");
    // A new notice has no posting time to be named by, so post takes no KEY; the other three
    // cannot do without one.
    if (sub != notice_post)
      sub->add_option("KEY", edit_options.key, "When the notice was posted: \"YYYY-MM-DD HH:MM:SS\", as post prints it")
          ->required();
  }
  struct field_flag {
    int field;
    const char* option;
    const char* help;
  };
  // Static, because the option functions below keep pointers into this table and use them during
  // the parse. One table serves post and change, so the two offer the same fields under the same
  // names. A further field needs a line here and nothing more in this function.
  static const field_flag field_flags[] = {
      {module_field_subject, "--subject", "The subject (at most 50 characters)"},
      {module_field_kind, "--kind", "news (shown at logon, the default), mail (filed as mail) or logoff"},
      {module_field_category, "--category", "One character (System News; default 0)"},
      {module_field_expires, "--expires", "The expiry date, today or later (YYYY-MM-DD or MM/DD/YY)"},
      {module_field_repeat, "--repeat", "yes: shown at every visit until it expires; no (the default)"},
      {module_field_required_key, "--key", "A key the readers must hold"},
      {module_field_excluded_key, "--not-key", "A key the readers must not hold"},
      {module_field_class, "--class", "The class of the readers"},
      {module_field_min_age, "--min-age", "The youngest age of the readers, 0-99 (default 0)"},
      {module_field_max_age, "--max-age", "The oldest age of the readers, 0-99 (default 99)"},
      {module_field_sex, "--sex", "m, f or either (the default)"},
      {module_field_attachment, "--attachment", "A file to attach (E-mail notices)"},
      {module_field_start, "--start",
       "\"YYYY-MM-DD HH:MM\": it reaches no one before then, and from then on as if posted then"},
  };
  for (auto* sub : {notice_post, notice_change}) {
    for (const auto& f : field_flags) {
      const field_flag* flag = &f;
      sub->add_option_function<std::string>(
          f.option,
          [&edit_options, flag](const std::string& value) {
            // Runs for an option that was given, so fields holds what the user named and nothing
            // else. That lets change leave the other fields of a notice as they are. The option's
            // name travels with the value.
            edit_options.fields.push_back({flag->field, flag->option, value});
          },
          f.help);
    }
    sub->add_option("--body-file", edit_options.body_file,
                    sub == notice_post ? "The body, from this file (- or none: standard input)"
                                       : "A new body, from this file (-: standard input)");
    sub->add_flag("--json", edit_options.json, "Print the notice as notices --json does");
  }
  notice_post->add_flag("--dry-run", edit_options.dry_run,
                        "Store nothing: show whom it would reach and how each kind of terminal would show it");
  notice_show->add_flag("--json", edit_options.json, "JSON (the only form; for symmetry with the others)");
  notice_delete->add_flag("--yes", edit_options.yes, "Delete without asking (needed when not at a terminal)");

  auto* user = app.add_subcommand("user", "The sysop's account tools");
  user->require_subcommand(1);
  user_command_options user_options;
  std::string user_action;
  // named is false for list, the one action without a USER. The options of the different
  // subcommands bind to the same user_options.
  auto add_common = [&](CLI::App* sub, bool named) {
    sub->add_option("--data", user_options.data, "The board's data directory")->capture_default_str();
    if (named) sub->add_option("USER", user_options.user_id, "The user id")->required();
    // sub is captured by value: it is a parameter of this lambda and gone by the time the parse
    // calls back. The action is thus the subcommand's own name, and run_user_command compares it
    // with those names, so renaming a subcommand means changing the comparison too.
    sub->callback([&user_action, sub] { user_action = sub->get_name(); });
  };
  auto add_settings = [&](CLI::App* sub) {
    sub->add_option("--age", user_options.age, "Age")->check(CLI::Range(korvane::youngest_age, korvane::oldest_age));
    sub->add_option("--sex", user_options.sex, "Sex, M or F");
    // each runs for a value that was given, an empty one included, and so records that --class was
    // there.
    sub->add_option("--class", user_options.account_class, "Class name")
        ->each([&](const std::string&) { user_options.class_given = true; });
    sub->add_option("--ansi", user_options.ansi, "ANSI colour, on or off")->check(CLI::IsMember({"on", "off"}));
  };
  auto* user_add = user->add_subcommand("add", "Add a user; the password is read from standard input");
  add_common(user_add, true);
  add_settings(user_add);
  // --keys fills the same vector as --grant of user set, since for a new account the two mean the
  // same. The delimiter splits "A,B" into two keys.
  user_add->add_option("--keys", user_options.grant, "Keys the user holds")->delimiter(',');
  auto* user_set = user->add_subcommand("set", "Change a user's settings and keys");
  add_common(user_set, true);
  add_settings(user_set);
  user_set->add_option("--grant", user_options.grant, "Keys to grant")->delimiter(',');
  // Grants are applied before revokes, so a key named in both is not held afterwards.
  user_set->add_option("--revoke", user_options.revoke, "Keys to revoke")->delimiter(',');
  add_common(user->add_subcommand("list", "List the users"), false);
  add_common(user->add_subcommand("show", "Show a user's account (everything but the password)"), true);
  add_common(user->add_subcommand("lock", "Lock an account: it cannot log on, and a visit under way ends"), true);
  add_common(user->add_subcommand("unlock", "Unlock a locked account"), true);
  auto* user_delete = user->add_subcommand(
      "delete", "Delete an account with its mail and reader record; asks first at a terminal");
  add_common(user_delete, true);
  user_delete->add_flag("--yes", user_options.yes, "Delete without asking (needed when not at a terminal)");
  add_common(user->add_subcommand("passwd", "Set a user's password, read from standard input"), true);
  auto* user_keys = user->add_subcommand("keys", "The SSH public keys a user logs on with, instead of a password");
  user_keys->require_subcommand(1);
  korvane::key_command_options key_options;
  // This struct has no default of its own for the directory. It must be set before add_key_common
  // runs, as capture_default_str takes the value of that moment for the help text.
  key_options.data = korvane::default_data_directory().string();
  std::string key_action;
  auto add_key_common = [&](CLI::App* sub) {
    sub->add_option("--data", key_options.data, "The board's data directory")->capture_default_str();
    // Positional arguments are filled in the order they are added. USER is added here, before the
    // KEY of add and remove, which gives "add USER KEY".
    sub->add_option("USER", key_options.user_id, "The user id")->required();
    sub->callback([&key_action, sub] { key_action = sub->get_name(); });
  };
  auto* key_add = user_keys->add_subcommand(
      "add", "Add a key: one line of a .pub file, as KEY, from --file, or on standard input");
  add_key_common(key_add);
  // Not required, as the line may come from --file or standard input instead; key_text picks the
  // source and refuses both at once.
  key_add->add_option("KEY", key_options.key_line, "The public key line (quote it: it holds blanks)");
  key_add->add_option("--file", key_options.file, "A file holding the line, such as id_ed25519.pub (-: standard input)");
  add_key_common(user_keys->add_subcommand("list", "List a user's keys, numbered, with their fingerprints"));
  auto* key_remove = user_keys->add_subcommand("remove", "Remove a key, named by its number in the list or its fingerprint");
  add_key_common(key_remove);
  key_remove->add_option("KEY", key_options.which, "The key's number in the list, or its fingerprint")->required();

  auto* storage_command = app.add_subcommand("storage", "Move a board between storages");
  storage_command->require_subcommand(1);
  std::string copy_from, copy_to;
  auto* storage_copy = storage_command->add_subcommand(
      "copy", "Copy a board whole (data files, accounts, counters, mail references) into an empty storage");
  storage_copy->add_option("--from", copy_from, "sqlite:DIR (a data directory) or a postgresql:// URI")->required();
  storage_copy->add_option("--to", copy_to, "sqlite:DIR or a postgresql:// URI, holding no board")->required();
  bool copy_source_stopped = false;
  storage_copy->add_flag("--source-stopped", copy_source_stopped,
                         "Every host of the source's board is stopped: needed to copy from PostgreSQL, whose hosts "
                         "the copy cannot see (a board serving from sqlite:DIR is always refused)");

  // Set last, so that the subcommands' help does not repeat it.
  app.footer("The data directory is " + korvane::default_data_directory().string() +
             " unless --data names another; its settings are in " +
             korvane::config_file_of(korvane::default_data_directory()).string() + ".");
  // On --help, --version or a bad command line this prints and returns from main, so the code
  // below runs with a command line that has passed its checks.
  CLI11_PARSE(app, argc, argv);

  try {
    if (*default_settings) {
      std::cout << korvane::default_config_text();
      return 0;
    }
    if (*script) return run_script_command(script_data, script_file);
    // A nested subcommand marks its parent as given too: "user keys list" makes both user_keys and
    // user true. The inner one has to be tested first, or run_user_command would get it with an
    // empty action.
    if (*user_keys) return run_user_keys_command(key_action, key_options);
    if (*user) return run_user_command(user_action, user_options);
    // The four commands below notices are tested before notices itself for the same reason; in the
    // other order "notices post" would print the listing.
    if (*notice_post) return korvane::run_notice_post(edit_options, std::cout, std::cerr);
    if (*notice_change) return korvane::run_notice_change(edit_options, std::cout, std::cerr);
    if (*notice_delete) return korvane::run_notice_delete(edit_options, std::cout, std::cerr);
    if (*notice_show) return korvane::run_notice_show(edit_options, std::cout, std::cerr);
    if (*notices) return run_notices_command(notices_options, false);
    if (*keys) return run_notices_command(notices_options, true);
    if (*dump) {
      // Left empty without --decode, and passed on as it is.
      korvane::record_decoder decode;
      if (dump_decoded) {
        korvane::record_layouts layouts = korvane::layouts_of(dump_file);
        // The layouts are captured by value because the local variable ends with this block, while
        // decode is called after it.
        decode = [layouts](std::string_view record) { return korvane::decoded_fields(layouts, record); };
      }
      auto storage = korvane::open_storage(fs::path(dump_file).parent_path());
      korvane::dump_data_file(*storage, dump_file, std::cout, decode);
      return 0;
    }
    if (*compile) return run_compile_command(compile_options);
    if (*storage_copy) {
      // The log stays quiet: a URI is named only as the engine shows it.
      spdlog::set_default_logger(spdlog::stderr_color_st("korvane"));
      spdlog::set_level(spdlog::level::warn);
      // A board that serves from the source goes on writing while it is
      // read: the copy would hold some of its writes and not others.
      if (copy_from.rfind("sqlite:", 0) == 0) {
        // "sqlite:" is seven characters, so substr(7) leaves the directory: sqlite:/srv/board
        // gives /srv/board. This test is made with or without --source-stopped.
        if (korvane::board_serving_from(copy_from.substr(7)))
          throw std::runtime_error("storage copy: a board is serving from " + copy_from.substr(7) +
                                   ": stop it first (Ctrl-C or kill PID), then copy its files");
      } else if (!copy_source_stopped) {
        throw std::runtime_error("storage copy: a board may be serving from the source, and its hosts cannot be seen "
                                 "from here: stop every host of the board, then copy again with --source-stopped");
      }
      // Both storages are opened after the checks above, so a refused copy has touched neither of
      // them.
      auto from = korvane::open_named_storage(copy_from);
      auto to = korvane::open_named_storage(copy_to);
      korvane::copy_board(from, to, std::cout);
      std::cout << "copied the board from " << from.engine->name() << " to " << to.engine->name() << "\n";
      return 0;
    }
    if (*serve) return korvane::run_serve(data_dir, serve_options);
  } catch (const std::exception& e) {
    // Status 1 is the common one for a failed command. Commands with a status of their own, such
    // as 2 for a refused key, return it and do not throw.
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
