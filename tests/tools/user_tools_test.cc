// korvane-host user show, lock, unlock and delete, run as a sysop runs them:
// their output and errors ("no such user" before anything is asked), what
// delete takes with an account and what it leaves, and, with the board
// running, a locked account told so only after the right password, and a
// user locked or deleted while on logged off at once with the logoff
// routines.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "records/records.h"
#include "server/dates/dates.h"
#include "server/session/board.h"
#include "server/session/data_directory.h"
#include "server/storage/storage_engine.h"
#include "tests/support/board_files.h"
#include "tests/support/board_process.h"
#include "tests/support/notice_records.h"
#include "tests/support/run_program.h"
#include "tests/support/storage_engines.h"
#include "tests/support/telnet_client.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
namespace ts = korvane::test_support;
using namespace std::chrono_literals;

namespace {

const std::string host = KORVANE_BINARY_DIR "/korvane-host";

std::string mail_bytes(uint32_t number, const std::string& recipient, bool with_reference) {
  host_mail_record m;
  std::memset(&m, 0, sizeof m);
  m.mail_number = number;
  std::memcpy(m.recipient, recipient.data(), recipient.size());
  std::memcpy(m.sender_name, "Sysop", 5);
  std::memcpy(m.mail_topic, "News", 4);
  std::snprintf(m.number_key, sizeof m.number_key, "%010u", number);
  m.mail_flags = with_reference ? host_mail_attachment : 0;
  std::string bytes(host_mail_fixed_length + 3, '\0');
  std::memcpy(bytes.data(), &m, host_mail_fixed_length);
  std::memcpy(bytes.data() + host_mail_fixed_length, "Hi", 2);
  return bytes;
}

// A board made as a first start makes it (with the tests' settings), then
// given Ann and Bob, their reader records, mail for both (one message of
// each with an attachment reference), and a logoff notice for everyone.
class user_board : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ts::prepare_data_directory(board_);
    std::ofstream(board_ / "korvane.toml", std::ios::app) << storage_setting();
    korvane::fill_data_directory(board_);
    auto storage = korvane::open_storage(board_);
    auto store = storage->open_account_store();
    korvane::account ann;
    ann.user_id = "Ann";
    ann.password_hash = "$argon2id$stand-in";
    ann.age = 40;
    ann.sex = 'F';
    ann.account_class = "staff";
    ann.keys = {"SYSOP", "news"};
    ann.ansi = false;
    ann.last_use_date = korvane::pack_date(2026, 3, 1);
    store->save(ann);
    korvane::account bob;
    bob.user_id = "Bob";
    store->save(bob);

    auto notices = storage->open_keyed_file(board_ / "korvane.dat", board_ / "korvane.keys", 4000 + 252);
    for (const char* id : {"Ann", "Bob"}) ASSERT_TRUE(notices->insert(ts::reader_bytes(id, 1, 2, 3)));
    ts::notice_draft step;
    step.subject = "Mind the step";
    step.posted_date = korvane::pack_date(2026, 1, 1);
    step.flags = korvane::FLAG_LOGOFF;
    step.form = ts::listing::switched_to_repeat;
    step.expiry_date = korvane::pack_date(2070, 1, 1);
    ASSERT_TRUE(notices->insert(ts::notice_bytes(step)));

    auto mail = storage->open_keyed_file(board_ / "email.dat", board_ / "email.keys", 216 + 4384);
    auto references = storage->open_mail_references();
    ASSERT_TRUE(mail->insert(mail_bytes(5, "Bob", false)));
    ASSERT_TRUE(mail->insert(mail_bytes(6, "Bob", true)));
    ASSERT_TRUE(mail->insert(mail_bytes(7, "Ann", true)));
    references->write(6, std::string("bob.txt").append(56, '\0'));
    references->write(7, std::string("ann.txt").append(56, '\0'));
  }

  // A line for korvane.toml naming where the board keeps its accounts and
  // files: nothing for the default (SQLite files in the data directory).
  virtual std::string storage_setting() { return ""; }

  ts::program_result run(std::vector<std::string> args) {
    args.insert(args.begin() + 2, {"--data", board_.string()});
    return ts::run_program(host, args, dir_.path());
  }

  korvane::temp_dir dir_{"korvane-users"};
  fs::path board_ = dir_.path() / "board";
};

struct tool_step {
  std::vector<std::string> args;  // "user" and the action, then the rest
  int exit_code;
  std::string out, err;
};

TEST_F(user_board, each_tool_answers_with_its_outcome_or_a_clear_error) {
  const std::string ann =
      "user id    Ann\n"
      "age        40\n"
      "sex        F\n"
      "class      staff\n"
      "keys       SYSOP, news\n"
      "ansi       off\n"
      "last use   03/01/26\n"
      "password   set\n"
      "locked     %\n"
      "mail       1 message\n";
  auto shown = [&](const char* locked) { return std::string(ann).replace(ann.find('%'), 1, locked); };
  const std::string list_heading = "user id                       age sex ansi class            last use  keys\n";
  const std::string ann_row = "Ann                            40  F  off  staff            03/01/26  SYSOP,news";
  const std::string bob_row = "Bob                            30  M  on                    00/00/80  ";
  std::string many_keys;
  for (char c = 'A'; c <= 'L'; ++c) many_keys += (many_keys.empty() ? "" : ",") + std::string(15, c);
  // In order: each step sees what the ones before left. Standard input is
  // empty and no terminal, so a tool that read a password first would say
  // there was none.
  const std::vector<tool_step> steps = {
      {{"user", "show", "ann"}, 0, shown("no"), ""},
      {{"user", "show", "Nobody"}, 1, "", "no such user Nobody\n"},
      {{"user", "passwd", "Nobody"}, 1, "", "no such user Nobody\n"},
      {{"user", "set", "Nobody", "--age", "30"}, 1, "", "no such user Nobody\n"},
      {{"user", "lock", "Nobody"}, 1, "", "no such user Nobody\n"},
      {{"user", "unlock", "Nobody"}, 1, "", "no such user Nobody\n"},
      {{"user", "delete", "Nobody", "--yes"}, 1, "", "no such user Nobody\n"},
      {{"user", "add", "ANN"}, 1, "", "the user ANN exists already\n"},
      {{"user", "lock", "ann"}, 0, "Ann is locked; a visit under way ends at once\n", ""},
      {{"user", "lock", "Ann"}, 0, "Ann was locked already\n", ""},
      {{"user", "show", "Ann"}, 0, shown("yes: cannot log on"), ""},
      {{"user", "list"}, 0, list_heading + ann_row + "  (locked)\n" + bob_row + "\n", ""},
      {{"user", "unlock", "Ann"}, 0, "Ann is unlocked\n", ""},
      {{"user", "unlock", "Ann"}, 0, "Ann was not locked\n", ""},
      {{"user", "delete", "Ann"}, 1, "", "not at a terminal: give --yes to delete Ann without being asked\n"},
      {{"user", "show", "Ann"}, 0, shown("no"), ""},
      {{"user", "list"}, 0, list_heading + ann_row + "\n" + bob_row + "\n", ""},
      // However many keys an account holds, its row holds them all.
      {{"user", "set", "Bob", "--grant", many_keys}, 0, "changed Bob\n", ""},
      {{"user", "list"}, 0, list_heading + ann_row + "\n" + bob_row + many_keys + "\n", ""},
  };
  for (const auto& step : steps) {
    std::string what;
    for (const auto& a : step.args) what += a + " ";
    SCOPED_TRACE(what);
    ts::program_result r = run(step.args);
    EXPECT_EQ(r.exit_code, step.exit_code);
    EXPECT_EQ(r.out, step.out);
    EXPECT_EQ(r.err, step.err);
  }
}

// A stored account whose texts would drive the sysop's terminal (written by
// another host, an older release or a copied database) is printed with its
// controls spelled out; a class with one is refused, and nothing changes.
TEST_F(user_board, stored_controls_are_printed_escaped_and_new_ones_refused) {
  {
    auto storage = korvane::open_storage(board_);
    korvane::account eve;
    eve.user_id = "Eve";
    eve.account_class = "\x1b[2J\x1b]0;owned\x07\xc2\x9b" "31m";
    eve.keys = {"k\x1b[1m"};
    storage->open_account_store()->save(eve);
  }
  const std::string shown_class = "\\x1b[2J\\x1b]0;owned\\x07\\u009b31m";
  ts::program_result show = run({"user", "show", "Eve"});
  EXPECT_EQ(show.exit_code, 0);
  EXPECT_NE(show.out.find("class      " + shown_class + "\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("keys       k\\x1b[1m\n"), std::string::npos) << show.out;
  ts::program_result list = run({"user", "list"});
  EXPECT_EQ(list.exit_code, 0);
  EXPECT_NE(list.out.find(shown_class), std::string::npos) << list.out;
  for (const auto& out : {show.out, list.out}) {
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos) << out;
  }

  const std::string refused = "a class is UTF-8 text without control characters (tabs, escapes and the like)\n";
  for (const std::string& bad : {std::string("\x1b[31mred"), std::string("a\tb"), std::string("\xc2\x9b" "2J")}) {
    ts::program_result set = run({"user", "set", "Bob", "--class", bad});
    EXPECT_EQ(set.exit_code, 1);
    EXPECT_EQ(set.err, refused);
  }
  EXPECT_EQ(run({"user", "add", "Cleo", "--class", "\x07"}).err, refused);
  EXPECT_EQ(ts::accounts_of(board_).size(), 3u);
}

// What the tools change in accounts is an event for the audit log, beside
// the board's own log; what they only read is not.
TEST_F(user_board, the_tools_changes_to_accounts_go_to_the_audit_log) {
  ASSERT_EQ(run({"user", "lock", "Ann"}).exit_code, 0);
  ASSERT_EQ(run({"user", "set", "Bob", "--class", "staff", "--grant", "news"}).exit_code, 0);
  ASSERT_EQ(run({"user", "list"}).exit_code, 0);
  ASSERT_EQ(run({"user", "set", "Nobody", "--age", "30"}).exit_code, 1);
  const std::string audit = ts::read_file_text(board_ / "audit.log");
  EXPECT_NE(audit.find("sysop tool: user lock Ann\n"), std::string::npos) << audit;
  EXPECT_NE(audit.find("sysop tool: user set Bob --class \"staff\" --grant news\n"), std::string::npos) << audit;
  EXPECT_EQ(audit.find("user list"), std::string::npos) << audit;
  EXPECT_EQ(audit.find("Nobody"), std::string::npos) << "a refused change changed nothing";
}

// The same board kept by each storage engine; what is left is read back
// through the engine.
class user_board_on : public user_board, public ::testing::WithParamInterface<korvane::engine_row> {
 protected:
  std::string storage_setting() override {
    if (std::string(GetParam().name) == "sqlite") return "";
    return "storage = \"" + korvane::test_postgresql::database_for(board_) + "\"\n";
  }
  void TearDown() override {
    if (GetParam().remove) GetParam().remove(board_);
  }
};

TEST_P(user_board_on, delete_takes_the_account_its_mail_references_and_reader_record_and_nothing_else) {
  ts::program_result r = run({"user", "delete", "bob", "--yes"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "deleted Bob with 2 mail messages (1 attachment reference) and the reader record\n");

  auto storage = korvane::open_storage(board_);
  std::vector<std::string> ids;
  for (const auto& a : storage->open_account_store()->all()) ids.push_back(a.user_id);
  EXPECT_EQ(ids, std::vector<std::string>{"Ann"});
  std::vector<std::string> left;
  storage->list_records(board_ / "email.dat", [&](const korvane::stored_record& record) {
    left.push_back(std::string(record.key0) + " " + std::string(record.key1));
  });
  EXPECT_EQ(left, std::vector<std::string>{"Ann 0000000007"});
  EXPECT_EQ(storage->open_mail_references()->numbers(), std::vector<uint32_t>{7});
  left.clear();
  storage->list_records(board_ / "korvane.dat", [&](const korvane::stored_record& record) {
    left.push_back(record.key0[0] == '\x01' ? std::string(record.key0) : "a notice");
  });
  EXPECT_EQ(left, (std::vector<std::string>{"\x01" "Ann", "a notice"}));

  // Gone: the id is free again, and asking for it says so.
  EXPECT_EQ(run({"user", "show", "Bob"}).err, "no such user Bob\n");
}

INSTANTIATE_TEST_SUITE_P(engines, user_board_on, ::testing::ValuesIn(korvane::storage_engines()),
                         korvane::engine_name);

// The tool run at a terminal (a pseudo-terminal) with answer typed when it
// asks; what the terminal showed, and the exit code.
struct terminal_run {
  std::string shown;
  int exit_code = -1;
};
terminal_run run_at_terminal(const std::vector<std::string>& args, const std::string& answer) {
  std::vector<std::string> all = {host};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int terminal = -1;
  pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  terminal_run run;
  if (pid < 0) return run;
  bool answered = false;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{terminal, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char bytes[512];
    ssize_t n = ::read(terminal, bytes, sizeof bytes);
    if (n <= 0) break;  // the tool ended and the terminal closed
    run.shown.append(bytes, static_cast<size_t>(n));
    if (!answered && run.shown.find("Type yes to delete: ") != std::string::npos) {
      std::string line = answer + "\n";
      answered = ::write(terminal, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(terminal);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

TEST_F(user_board, delete_asks_first_at_a_terminal) {
  const std::vector<std::string> args = {"user", "delete", "--data", board_.string(), "Bob"};
  const std::string question =
      "Delete the account Bob with 2 mail messages (1 attachment reference) and the reader record? This cannot be "
      "undone. Type yes to delete: ";
  terminal_run declined = run_at_terminal(args, "y");
  EXPECT_EQ(declined.exit_code, 1);
  EXPECT_NE(declined.shown.find(question), std::string::npos) << declined.shown;
  EXPECT_NE(declined.shown.find("nothing was deleted"), std::string::npos) << declined.shown;
  EXPECT_EQ(ts::accounts_of(board_).size(), 2u);
  EXPECT_EQ(ts::mail_of(board_).size(), 3u);

  terminal_run agreed = run_at_terminal(args, "yes");
  EXPECT_EQ(agreed.exit_code, 0);
  EXPECT_NE(agreed.shown.find("deleted Bob with 2 mail messages"), std::string::npos) << agreed.shown;
  EXPECT_EQ(ts::accounts_of(board_).size(), 1u);
}

// A caller at the logon prompt of a running board.
struct caller {
  explicit caller(uint16_t port) : line(port) {}
  // Types the user id and the password; true when the board answers with
  // reply.
  bool logs_on(const std::string& id, const std::string& password, const std::string& reply) {
    return line.wait_for("User id") && line.send_line(id) && line.wait_for("Password: ") &&
           line.send_line(password) && line.wait_for(reply);
  }
  ts::telnet_client line;
};

class live_board : public user_board {
 protected:
  void SetUp() override {
    user_board::SetUp();
    ts::tool_result added = ts::run_tool(host, {"user", "passwd", "--data", board_.string(), "Ann"}, "ann's old kettle\n");
    ASSERT_TRUE(added.status.clean()) << added.output;
    added = ts::run_tool(host, {"user", "passwd", "--data", board_.string(), "Bob"}, "bob keeps ravens\n");
    ASSERT_TRUE(added.status.clean()) << added.output;
    board_process_ = std::make_unique<ts::board_process>(host, board_, dir_.path() / "board.out");
    ASSERT_TRUE(board_process_->wait_until_listening()) << board_process_->output();
  }
  void TearDown() override {
    if (board_process_) {
      auto stopped = board_process_->stop();
      EXPECT_TRUE(stopped && stopped->clean()) << board_process_->output();
    }
  }
  ts::tool_result tool(const std::string& action, const std::string& id, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"user", action, "--data", board_.string(), id};
    args.insert(args.end(), more.begin(), more.end());
    return ts::run_tool(host, args, "");
  }
  std::unique_ptr<ts::board_process> board_process_;
};

TEST_F(live_board, a_locked_account_is_told_so_only_after_the_right_password) {
  ASSERT_TRUE(tool("lock", "Ann").status.clean());
  caller ann(board_process_->port());
  // A wrong password learns nothing of the lock.
  ASSERT_TRUE(ann.logs_on("Ann", "not-her-password", "Wrong user id or password.")) << ann.line.text();
  EXPECT_EQ(ann.line.text().find("locked"), std::string::npos);
  ASSERT_TRUE(ann.logs_on("Ann", "ann's old kettle", "This account is locked. Ask the sysop to unlock it.\n"))
      << ann.line.text();
  // Not counted as a failed logon: back at the prompt, and in once unlocked.
  ASSERT_TRUE(tool("unlock", "Ann").status.clean());
  ASSERT_TRUE(ann.logs_on("Ann", "ann's old kettle", "Welcome, Ann.")) << ann.line.text();  // her first visit
  EXPECT_TRUE(ann.line.wait_for("Your choice: "));
}

TEST_F(live_board, a_user_locked_or_deleted_while_on_is_logged_off_at_once) {
  struct change_case {
    const char* action;
    std::vector<std::string> flags;
    const char* goodbye;
  } cases[] = {
      {"lock", {}, "The sysop has locked your account. Goodbye."},
      {"delete", {"--yes"}, "The sysop has deleted your account. Goodbye."},
  };
  caller bob(board_process_->port());
  ASSERT_TRUE(bob.logs_on("Bob", "bob keeps ravens", "Your choice: ")) << bob.line.text();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    caller ann(board_process_->port());
    ASSERT_TRUE(ann.logs_on("Ann", "ann's old kettle", "Your choice: ")) << ann.line.text();
    ts::tool_result changed = tool(c.action, "Ann", c.flags);
    ASSERT_TRUE(changed.status.clean()) << changed.output;
    // The logoff routines run (the logoff notice is shown), then the goodbye,
    // and the line is dropped.
    EXPECT_TRUE(ann.line.wait_for("Mind the step", 5s)) << ann.line.text();
    EXPECT_TRUE(ann.line.wait_for(c.goodbye, 5s)) << ann.line.text();
    EXPECT_TRUE(ann.line.wait_for_close(5s));
    if (std::string(c.action) == "lock") {
      ASSERT_TRUE(tool("unlock", "Ann").status.clean());
    }
  }
  // Bob, whose account nobody touched, is still on.
  ASSERT_TRUE(bob.line.send_line("W"));
  EXPECT_TRUE(bob.line.wait_for("Your choice: ")) << bob.line.text();
  EXPECT_FALSE(bob.line.closed());
  std::vector<std::string> ids;
  for (const auto& a : ts::accounts_of(board_)) ids.push_back(a.user_id);
  EXPECT_EQ(ids, std::vector<std::string>{"Bob"});
}

}  // namespace
