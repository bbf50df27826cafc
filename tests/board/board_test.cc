// The board around the module, played through scripted sessions: logoff in
// the middle of an edit, the goodbye after the logoff notices, the last-use
// date of a visit that spans midnight, the midnight routine's own work area,
// ANSI stripping, the password change of a visit without a door, and
// start-up errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "server/accounts/account_store.h"
#include "server/accounts/passwords.h"
#include "server/datafiles/keyed_file.h"
#include "server/dates/dates.h"
#include "server/script/script_runner.h"
#include "server/session/board.h"
#include "server/storage/sqlite/sqlite_handles.h"
#include "server/storage/storage_engine.h"
#include "tests/support/notice_records.h"
#include "tests/support/temp_dir.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

struct board_fixture : ::testing::Test {
  // The board's data directory, not there until a script makes it, in a
  // folder of this test's own (two runs at once never share one).
  temp_dir scratch{"korvane-board"};
  fs::path dir = scratch.path() / "board";
  std::string transcript;
  void SetUp() override { ASSERT_FALSE(scratch.path().empty()); }

  script_result play(const std::string& script) {
    std::ostringstream out;
    auto result = run_script(script, "test.script", dir, out);
    transcript = out.str();
    return result;
  }
  // Occurrences of text in the transcript after the first line "from".
  size_t count_after(const std::string& from, const std::string& text) const {
    size_t n = 0;
    size_t start = transcript.find(from);
    if (start == std::string::npos) return 0;
    for (size_t at = transcript.find(text, start); at != std::string::npos; at = transcript.find(text, at + 1)) ++n;
    return n;
  }
  size_t notices() {
    size_t n = 0;
    auto file = open_storage(dir)->open_keyed_file(dir / "korvane.dat", dir / "korvane.keys", 5000);
    file->for_each(0, [&](std::string_view record) { n += record[0] == '\x05'; });
    return n;
  }
};

// Writes a System News notice up to the editor, with subject SUBJECT.
std::string write_up_to_editor(const std::string& who, const std::string& subject) {
  return "type " + who + " W " + subject + "\n" +
         "type " + who + "\ntype " + who + "\ntype " + who + "\ntype " + who + "\ntype " + who +
         "\ntype " + who + "\ntype " + who + " 1\ntype " + who + "\ntype " + who + "\ntype " + who +
         " 12/31/26\n";
}

TEST_F(board_fixture, logoff_in_the_editor_stores_nothing_and_runs_logoff_once) {
  auto result = play(
      "clock 2026-01-01 09:00:00\n"
      "account opr keys=SYSOP ansi=off\n"
      "logon opr\n"
      "enter opr K\n"
      // A logoff notice, so the logoff routine shows something each time it runs.
      "type opr W Leaving so soon\ntype opr\ntype opr\ntype opr\ntype opr\ntype opr\ntype opr\n"
      "type opr 3\ntype opr y\ntype opr 12/31/26\ntype opr Bye for now.\ntype opr /s\n" +
      write_up_to_editor("opr", "Half written") +
      "type opr a body that is never saved\n"
      "logoff opr\n");
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(count_after("> logoff opr", "Bye for now."), 1u) << transcript;
  EXPECT_EQ(notices(), 1u) << "only the saved notice is stored";
}

TEST_F(board_fixture, goodbye_comes_after_the_logoff_notices) {
  auto result = play(
      "clock 2026-01-01 09:00:00\n"
      "account opr keys=SYSOP ansi=off\n"
      "logon opr\n"
      "enter opr K\n"
      "type opr W Leaving so soon\ntype opr\ntype opr\ntype opr\ntype opr\ntype opr\ntype opr\n"
      "type opr 3\ntype opr y\ntype opr 12/31/26\ntype opr Bye for now.\ntype opr /s\n"
      "type opr X\n"
      "type opr G\n");
  ASSERT_TRUE(result.ok) << result.error;
  size_t goodbye = transcript.find("> type opr G");
  size_t notice = transcript.find("Bye for now.", goodbye);
  ASSERT_NE(notice, std::string::npos) << transcript;
  EXPECT_NE(transcript.find("Goodbye, opr", notice), std::string::npos) << transcript.substr(goodbye);
}

// The password change needs a door that reads without echo; a visit without
// one (a script's logon) is told so and stays in the settings, its password
// as it was.
TEST_F(board_fixture, a_visit_without_a_door_cannot_change_its_password) {
  auto result = play(
      "account ann ansi=off\n"
      "password ann ann-old-secret\n"
      "logon ann\n"
      "type ann S\n"
      "type ann P\n"
      "type ann ann-old-secret\n");
  ASSERT_TRUE(result.ok) << result.error;
  size_t change = transcript.find("> type ann P");
  ASSERT_NE(change, std::string::npos) << transcript;
  std::string after = transcript.substr(change);
  EXPECT_NE(after.find("ann| The password can be changed only over a connection.\nann| \nann| Your settings"),
            std::string::npos)
      << after;
  EXPECT_EQ(after.find("current password"), std::string::npos) << after;
  // The next line is a choice of the settings (its a turns ANSI on), not a password.
  EXPECT_NE(after.find("ANSI colour is now on."), std::string::npos) << after;
  auto store = open_storage(dir)->open_account_store();
  EXPECT_TRUE(verify_password(store->find("ann")->password_hash, "ann-old-secret"));
}

TEST_F(board_fixture, last_use_date_is_the_day_the_visit_began) {
  auto result = play(
      "clock 2026-03-10 23:50:00\n"
      "account ann lastuse=2026-03-01\n"
      "logon ann\n"
      "advance 20m\n"
      "logoff ann\n");
  ASSERT_TRUE(result.ok) << result.error;
  auto store = open_storage(dir)->open_account_store();
  EXPECT_EQ(store->find("ann")->last_use_date, pack_date(2026, 3, 10));
}

TEST_F(board_fixture, midnight_leaves_a_writers_work_area_alone) {
  auto result = play(
      "clock 2026-01-01 23:59:00\n"
      "account opr keys=SYSOP ansi=off\n"
      "logon opr\n"
      "enter opr K\n"
      "type opr W Before midnight\ntype opr\ntype opr\ntype opr\ntype opr\ntype opr\ntype opr\n"
      "type opr 1\ntype opr\n"
      "advance 2m\n"
      "midnight\n"
      "type opr\ntype opr 12/31/26\ntype opr Body.\ntype opr /s\n"
      "expect opr Before midnight\n");
  ASSERT_TRUE(result.ok) << result.error << transcript;
}

TEST_F(board_fixture, escape_sequences_reach_only_ansi_users) {
  // The operator's preview always uses the coloured display.
  auto plain = play(
      "clock 2026-01-01 09:00:00\n"
      "account opr keys=SYSOP ansi=off\n"
      "logon opr\nenter opr K\n" +
      write_up_to_editor("opr", "Colours") + "type opr Body.\ntype opr /s\n");
  ASSERT_TRUE(plain.ok) << plain.error;
  EXPECT_EQ(transcript.find('\x1b'), std::string::npos);
  fs::remove_all(dir);
  auto coloured = play(
      "clock 2026-01-01 09:00:00\n"
      "account opr keys=SYSOP ansi=on\n"
      "logon opr\nenter opr K\n" +
      write_up_to_editor("opr", "Colours") + "type opr Body.\ntype opr /s\n");
  ASSERT_TRUE(coloured.ok) << coloured.error;
  EXPECT_NE(transcript.find('\x1b'), std::string::npos);
}

TEST_F(board_fixture, start_up_errors_name_the_file_and_the_cause) {
  struct row {
    const char* file;
    const char* text;
    const char* named;
  } rows[] = {
      {"korvane.toml", "host_text_room = 384\n", "host_text_room"},
      {"korvane.msg", "message 6 \"unterminated\n", "korvane.msg:1"},
      {"korvane.keys", "key 0 zero 30\n", "korvane.keys:1"},
  };
  for (const auto& r : rows) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / r.file) << r.text;
    auto result = play("account ann\nlogon ann\n");
    EXPECT_FALSE(result.ok) << r.file;
    EXPECT_NE(result.error.find(r.named), std::string::npos) << result.error;
  }
}

TEST_F(board_fixture, script_errors_name_the_line) {
  struct row {
    const char* script;
    const char* error;
  } rows[] = {
      {"account ann\nfrobnicate\n", "test.script:2: unknown command"},
      {"logon nobody\n", "test.script:1: no account nobody"},
      {"account ann\ntype ann hello\n", "test.script:2: ann is not logged on"},
      {"account ann\nlogon ann\nexpect ann no such text\n", "test.script:3: expected ann's output"},
      {"clock 2026-02-30 10:00:00\n", "test.script:1: clock takes"},
  };
  for (const auto& r : rows) {
    fs::remove_all(dir);
    auto result = play(r.script);
    EXPECT_FALSE(result.ok) << r.script;
    EXPECT_EQ(result.error.rfind(r.error, 0), 0u) << result.error;
  }
}

// No read of a data file outlasts the call into the module that made it:
// after a logon, an R that leaves its walk before the end of the file, an N
// and a logoff, another connection can empty the notice file's log.
TEST_F(board_fixture, no_read_of_a_data_file_outlasts_the_routine_that_made_it) {
  ASSERT_TRUE(play("account ann\nlogon ann\n").ok) << transcript;  // a board with korvane.dat
  {
    auto file = open_storage(dir)->open_keyed_file(dir / "korvane.dat", dir / "korvane.keys", 5000);
    for (int day = 1; day <= 3; ++day)
      for (int hour = 8; hour <= 10; ++hour)
        ASSERT_TRUE(file->insert(test_support::notice_bytes(
            {.subject = "notice", .posted_date = pack_date(2026, 1, day), .posted_time = pack_time(hour, 0, 0)})));
  }
  board b(dir);
  board_settings settings;
  settings.modules = {"korvane"};
  b.start(settings);
  b.clock().set({2026, 1, 4, 9, 0, 0});
  std::optional<account> ann = b.accounts().find("ann");
  ASSERT_TRUE(ann);
  ann->last_use_date = pack_date(2026, 1, 1);
  channel& c = b.open_channel([](std::string_view) {});

  auto raise = [](const std::string& message) { throw std::runtime_error(message); };
  sqlite::connection other(dir / "korvane.dat", SQLITE_OPEN_READWRITE, raise);
  sqlite::statement checkpoint = other.prepare("PRAGMA wal_checkpoint(TRUNCATE)");
  sqlite::statement write = other.prepare("INSERT INTO meta (name, value) VALUES ('test', 1) "
                                          "ON CONFLICT(name) DO UPDATE SET value = value + 1");
  struct {
    const char* what;
    std::function<void()> call;
  } calls[] = {
      {"logon", [&] { ASSERT_TRUE(b.log_on(c, *ann)); }},
      {"R of the first day", [&] { b.enter_module(c, 0, "A R 01/01/26"); }},
      {"S of the second day", [&] { b.take_line(c, "S 01/02/26"); }},
      {"N", [&] { b.take_line(c, "N0"); }},
      {"logoff", [&] { b.log_off(c); }},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.what);
    {
      sqlite::statement_scope scope(write);  // something in the log to empty
      write.step();
    }
    call.call();
    sqlite::statement_scope scope(checkpoint);
    ASSERT_TRUE(checkpoint.step());
    EXPECT_EQ(checkpoint.column_int(0), 0) << "a read of the board held the log";
    EXPECT_EQ(fs::file_size(dir / "korvane.dat-wal"), 0u);
  }
  b.close_channel(c);
}

}  // namespace
}  // namespace korvane
