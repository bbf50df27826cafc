// korvane-host notices post, change, delete and show, run as a cron job or a
// script runs them, on a board of each storage engine: every field's refusal
// named by its option, what is stored (read back by notices --json and by a
// logon of the board's own script runner), and the notices found by the
// moment they were posted.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "server/dates/dates.h"
#include "server/session/board.h"
#include "server/storage/storage_engine.h"
#include "tests/support/run_program.h"
#include "tests/support/storage_engines.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using korvane::test_support::program_result;
using korvane::test_support::run_program;

namespace {

const std::string host = KORVANE_BINARY_DIR "/korvane-host";

// The date days from today, as the tools take it (YYYY-MM-DD).
std::string date_from_today(int days) {
  std::time_t t = std::time(nullptr) + static_cast<std::time_t>(days) * 86400;
  std::tm local{};
  localtime_r(&t, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// "YYYY-MM-DD HH:MM:SS" of now and seconds on, for the script runner's clock.
std::string moment_from_now(int seconds) {
  std::time_t t = std::time(nullptr) + seconds;
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A board of the engine under test, made as a sysop makes one.
class notice_commands : public ::testing::TestWithParam<korvane::engine_row> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    if (std::string(GetParam().name) == "postgresql")
      ::setenv(korvane::storage_variable, korvane::test_postgresql::database_for(board_).c_str(), 1);
    ::setenv("KORVANE_SYSOP_PASSWORD", "a long enough operator passphrase 42", 1);
    program_result made = run({"serve", "--data", data(), "--prepare"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }
  void TearDown() override {
    ::unsetenv(korvane::storage_variable);
    if (GetParam().remove) GetParam().remove(board_);
  }

  program_result run(std::vector<std::string> args, const std::string& input = "") {
    fs::path in = dir_.path() / "stdin";
    std::ofstream(in, std::ios::binary | std::ios::trunc) << input;
    return run_program(host, args, dir_.path(), std::chrono::seconds(60), in);
  }
  // notices post with a body and these options; the posted moment printed.
  program_result post(std::vector<std::string> options, const std::string& body = "The text.") {
    std::vector<std::string> args = {"notices", "post", "--data", data()};
    args.insert(args.end(), options.begin(), options.end());
    return run(args, body);
  }
  // A scripted session on the board; its transcript.
  program_result script(const std::string& text) {
    fs::path file = dir_.path() / "session.script";
    std::ofstream(file, std::ios::trunc) << text;
    return run({"script", "--data", data(), file.string()});
  }
  std::string data() const { return board_.string(); }

  korvane::temp_dir dir_{"korvane-notice-commands"};
  fs::path board_ = dir_.path() / "board";
};

TEST_P(notice_commands, post_refuses_each_field_naming_its_option_and_stores_nothing) {
  const std::string later = date_from_today(30);
  struct refusal {
    std::vector<std::string> options;
    std::string body;
    std::string err;
  } cases[] = {
      {{"--subject", std::string(51, 's'), "--expires", later}, "b",
       "--subject is at most 50 characters (bytes: an accented letter takes 2), not \"" + std::string(51, 's') +
           "\"\n"},
      {{"--subject", "Two\nlines", "--expires", later}, "b",
       "--subject is one line of text without control characters\n"},
      {{"--kind", "bulletin", "--expires", later}, "b", "--kind is news, mail or logoff, not \"bulletin\"\n"},
      {{"--category", "AB", "--expires", later}, "b", "--category is one character, not \"AB\"\n"},
      {{"--expires", "02/30/27"}, "b", "--expires is a date: MM/DD/YY, MM/DD/YYYY or YYYY-MM-DD, not \"02/30/27\"\n"},
      {{"--expires", date_from_today(-1)}, "b", "--expires is today or later, not \"" + date_from_today(-1) + "\"\n"},
      {{"--subject", "No expiry"}, "b", "--expires is needed: a new notice has an expiry date\n"},
      {{"--repeat", "maybe", "--expires", later}, "b", "--repeat is yes or no, not \"maybe\"\n"},
      {{"--key", std::string(16, 'K'), "--expires", later}, "b",
       "--key is at most 15 characters, not \"" + std::string(16, 'K') + "\"\n"},
      {{"--not-key", std::string(16, 'N'), "--expires", later}, "b",
       "--not-key is at most 15 characters, not \"" + std::string(16, 'N') + "\"\n"},
      {{"--class", std::string(16, 'C'), "--expires", later}, "b",
       "--class is at most 15 characters, not \"" + std::string(16, 'C') + "\"\n"},
      {{"--min-age", "100", "--expires", later}, "b", "--min-age is an age from 0 to 99, not \"100\"\n"},
      {{"--min-age", "-1", "--expires", later}, "b", "--min-age is an age from 0 to 99, in digits, not \"-1\"\n"},
      {{"--max-age", "abc", "--expires", later}, "b", "--max-age is an age from 0 to 99, not \"abc\"\n"},
      {{"--sex", "x", "--expires", later}, "b", "--sex is m, f or either, not \"x\"\n"},
      {{"--kind", "mail", "--attachment", std::string(40, 'a'), "--expires", later}, "b",
       "--attachment is at most 39 characters, not \"" + std::string(40, 'a') + "\"\n"},
      // What the new-notice prompts ask only on another kind's path.
      {{"--attachment", "rules.txt", "--expires", later}, "b",
       "--attachment is only for an E-mail notice (kind mail)\n"},
      {{"--kind", "logoff", "--category", "A", "--expires", later}, "b",
       "--category is only for a System News notice (kind news)\n"},
      {{"--kind", "mail", "--repeat", "yes", "--expires", later}, "b",
       "--repeat is not asked of a new E-mail notice (a change can make one repeat)\n"},
      {{"--expires", later}, std::string(4001, 'x'),
       "the body is at most 4000 characters (bytes) on this board, as the editor takes\n"},
      {{"--expires", later}, "First line\nsecond \x1b[1mline", "standard input:2: the body holds a control character "
                                                              "(0x1b); the editor takes none\n"},
      {{"--expires", later}, "Caf\xe9", "standard input:1: the body is not UTF-8 text\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    program_result r = post(c.options, c.body);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(run({"notices", "--data", data(), "--json"}).out, "");
}

TEST_P(notice_commands, post_stores_the_notice_as_the_prompts_would_and_a_logon_shows_it) {
  const std::string later = date_from_today(30);
  program_result r = post({"--subject", "Maintenance tonight", "--expires", later, "--min-age", "18", "--sex", "F",
                           "--class", "staff", "--key", "EDITOR", "--not-key", "GUEST"},
                          "The board is down\r\n\tfrom 22:00 to 23:00.\n\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(r.out.size(), 20u) << r.out;  // "YYYY-MM-DD HH:MM:SS\n"
  const std::string posted = r.out.substr(0, 19);

  std::vector<std::string> listed = lines_of(run({"notices", "--data", data(), "--json"}).out);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], "{\"posted\": \"" + posted + "\", \"kind\": \"System News\", \"repeats\": false, \"category\": "
                       "\"0\", \"expires\": \"" + later + "\", \"audience\": \"holding EDITOR, not holding GUEST, of "
                       "class staff, aged 18-99, female\", \"required_key\": \"EDITOR\", \"excluded_key\": \"GUEST\", "
                       "\"class\": \"staff\", \"min_age\": 18, \"max_age\": 99, \"sex\": \"female\", \"attachment\": "
                       "\"\", \"subject\": \"Maintenance tonight\", \"reached\": 0}");
  // show gives it as the listing does with --reach.
  EXPECT_EQ(run({"notices", "show", "--data", data(), posted}).out,
            run({"notices", "--data", data(), "--json", "--reach"}).out);

  // --json prints the same line the listing gives; a repeating notice lists
  // by the day after its expiry, as one written at W does.
  program_result repeating =
      post({"--subject", "Every visit", "--expires", later, "--repeat", "yes", "--kind", "logoff", "--json"});
  ASSERT_EQ(repeating.exit_code, 0) << repeating.err;
  listed = lines_of(run({"notices", "--data", data(), "--json"}).out);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(repeating.out, listed[1] + "\n");
  EXPECT_NE(listed[1].find("\"kind\": \"Logoff Message\", \"repeats\": true"), std::string::npos) << listed[1];

  // A reader of the audience meets it at the next logon, the body as the
  // editor would have kept it; one outside the audience does not.
  program_result session = script("clock " + moment_from_now(60) +
                                  "\naccount Ann age=30 sex=F class=Staff keys=editor ansi=off\n"
                                  "account Bob age=30 sex=M class=Staff keys=editor ansi=off\n"
                                  "logon Ann\nlogon Bob\n");
  ASSERT_EQ(session.exit_code, 0) << session.err;
  EXPECT_NE(session.out.find("Ann| Maintenance tonight\nAnn| The board is down\nAnn|         from 22:00 to 23:00."),
            std::string::npos)
      << session.out;
  EXPECT_EQ(session.out.find("Bob| Maintenance tonight"), std::string::npos) << session.out;
}

TEST_P(notice_commands, a_notice_is_named_by_when_it_was_posted) {
  struct unknown {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"notices", "show", "--data", data(), "2027-01-08 18:00:00"},
       "no such notice: none was posted at 2027-01-08 18:00:00\n"},
      {{"notices", "show", "--data", data(), "01/08/27 18:00:00"},
       "no such notice: none was posted at 2027-01-08 18:00:00\n"},
      {{"notices", "show", "--data", data(), "tomorrow"},
       "KEY is the moment the notice was posted, as post prints it (\"2027-01-08 18:00:00\"), not \"tomorrow\"\n"},
      {{"notices", "show", "--data", data(), "2027-01-08 18:00:01"},
       "KEY is the moment the notice was posted, as post prints it (\"2027-01-08 18:00:00\"), not \"2027-01-08 "
       "18:00:01\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    program_result r = run(c.args);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_code, 2);
  }
}

TEST_P(notice_commands, a_dry_run_stores_nothing_and_shows_the_reach_and_each_terminal) {
  ASSERT_EQ(script("account Ann sex=F\naccount Bea sex=F\naccount Bob sex=M\n").exit_code, 0);
  const std::vector<std::string> options = {"--subject", "Caf\xc3\xa9", "--sex", "f", "--expires", date_from_today(3),
                                            "--dry-run"};
  const std::string body = "Open \xe2\x98\x83 late";  // a snowman, which CP437 has not
  program_result text = post(options, body);
  ASSERT_EQ(text.exit_code, 0) << text.err;
  std::vector<std::string> lines = lines_of(text.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Dry run: nothing was stored.");
  // Sysop, Ann, Bea and Bob are on the board; the two women are reached.
  EXPECT_EQ(lines[1], "It would reach 2 of the 4 accounts now: a System News notice for aged 0-99, female.");
  EXPECT_NE(text.out.find("----- ANSI terminal, UTF-8 -----\n\n\x1b[1;33m*** News of "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("----- plain terminal, UTF-8 -----\n\n*** News of "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("----- plain terminal, CP437 (as it draws it) -----\n\n*** News of "), std::string::npos);
  EXPECT_NE(text.out.find("Open ? late"), std::string::npos) << text.out;

  program_result json = post({"--subject", "Caf\xc3\xa9", "--sex", "f", "--expires", date_from_today(3), "--dry-run",
                              "--json"},
                             body);
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_NE(json.out.find("\"reach\": 2, \"accounts\": 4, \"stored\": false, \"shown\": {\"ansi_utf8\": \"\\u000a"
                          "\\u001b[1;33m*** News of "),
            std::string::npos)
      << json.out;
  // The plain terminal gets no escape; CP437 gets its own byte for the
  // accented letter (0x82) and a question mark for the snowman.
  size_t plain = json.out.find("\"plain_utf8\": "), after = json.out.find("\"ansi_cp437\": "),
         cp437 = json.out.find("\"plain_cp437\": ");
  ASSERT_NE(plain, std::string::npos);
  ASSERT_NE(cp437, std::string::npos);
  EXPECT_EQ(json.out.substr(plain, after - plain).find("\\u001b"), std::string::npos) << json.out;
  EXPECT_EQ(json.out.substr(cp437).find("\\u001b"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("Caf\\u0082\\u000aOpen ? late", cp437), std::string::npos) << json.out;
  EXPECT_EQ(run({"notices", "--data", data(), "--json"}).out, "");
}

TEST_P(notice_commands, a_start_to_come_reaches_no_one_before_it_and_then_those_who_came_meanwhile) {
  // Posted now to start in two hours; the board's clock (the script's) runs
  // from an hour on, when Ann calls, to three hours on.
  const std::string start = moment_from_now(2 * 3600).substr(0, 16);
  program_result r = post({"--subject", "Friday's event", "--expires", date_from_today(30), "--start", start, "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\"starts\": \"" + start + ":00\""), std::string::npos) << r.out;
  const std::string posted = r.out.substr(12, 19);
  const std::string shown_as = korvane::format_date(korvane::parse_date(start.substr(0, 10))) + " " +
                               start.substr(11, 5) + ":00";
  program_result session =
      script("clock " + moment_from_now(3600) +
             "\naccount Ann ansi=off\nlogon Ann\nenter Ann N0\ntype Ann x\nlogoff Ann\n"
             "clock " + moment_from_now(3 * 3600) + "\nlogon Ann\nlogoff Ann\nlogon Ann\nlogoff Ann\n"
             "account Bob ansi=off\nlogon Bob\n");
  ASSERT_EQ(session.exit_code, 0) << session.err;
  // Before the start: not at Ann's logon nor when she reads category 0.
  // After it: once at her next logon, shown as of its start, and to Bob.
  const std::string news = "*** News of " + shown_as + " ***\nAnn| Friday's event";
  size_t first = session.out.find("Ann| " + news);
  ASSERT_NE(first, std::string::npos) << session.out;
  EXPECT_LT(session.out.find("> clock " + moment_from_now(3 * 3600).substr(0, 13)), first);
  EXPECT_EQ(session.out.find("Ann| " + news, first + 1), std::string::npos) << session.out;
  EXPECT_NE(session.out.find("Bob| *** News of " + shown_as + " ***\nBob| Friday's event"), std::string::npos)
      << session.out;

  // The table shows the start; a start can move while it is to come, not
  // once it has passed (by the board's clock it has not, by the tool's it
  // has not either: it moves).
  EXPECT_NE(run({"notices", "--data", data(), "--table"}).out.find(shown_as), std::string::npos);
  struct change_case {
    std::string start;
    int exit_code;
    std::string err;
  } cases[] = {
      {"tomorrow noon", 2, "--start is a date and a time: YYYY-MM-DD HH:MM, not \"tomorrow noon\"\n"},
      {moment_from_now(-3600).substr(0, 16), 2,
       "--start is a moment still to come, not \"" + moment_from_now(-3600).substr(0, 16) + "\"\n"},
      {date_from_today(31) + " 10:00", 2, "--start is after the expiry date, not \"" + date_from_today(31) + " 10:00\"\n"},
      {moment_from_now(4 * 3600).substr(0, 16), 0, ""},
      {"now", 0, ""},
      {moment_from_now(4 * 3600).substr(0, 16), 2,
       "--start is only for a notice that has not started; this one reaches its readers already, not \"" +
           moment_from_now(4 * 3600).substr(0, 16) + "\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    program_result changed = run({"notices", "change", "--data", data(), posted, "--start", c.start});
    EXPECT_EQ(changed.exit_code, c.exit_code);
    EXPECT_EQ(changed.err, c.err);
  }
  // A new notice with a start gone by is refused as well.
  program_result past = post({"--expires", date_from_today(3), "--start", moment_from_now(-60).substr(0, 16)});
  EXPECT_EQ(past.exit_code, 2);
  EXPECT_EQ(past.err, "--start is a moment still to come, not \"" + moment_from_now(-60).substr(0, 16) + "\"\n");
}

// Whom each notice reached, as notices --json lists it after each step:
// the subject and the counts that end the line.
struct count_step {
  const char* after;
  std::vector<std::pair<std::string, std::string>> notices;  // in the listing's order
};

// A board's notices for the count cases: each kind, a repeating one at
// logon and at logoff, one for children only and one that starts tomorrow.
// The first expires in two days, the logoff one tomorrow, the rest in four.
std::vector<std::string> post_count_notices(const std::function<program_result(std::vector<std::string>)>& post) {
  const std::vector<std::vector<std::string>> notices = {
      {"--subject", "Once", "--expires", date_from_today(2)},
      {"--subject", "Every visit", "--expires", date_from_today(4), "--repeat", "yes"},
      {"--subject", "By mail", "--expires", date_from_today(4), "--kind", "mail"},
      {"--subject", "Bye", "--expires", date_from_today(1), "--repeat", "yes", "--kind", "logoff"},
      {"--subject", "Kids", "--expires", date_from_today(4), "--max-age", "12"},
      {"--subject", "Tomorrow", "--expires", date_from_today(4), "--start", moment_from_now(86400).substr(0, 16)},
  };
  std::vector<std::string> keys;
  for (const auto& options : notices) {
    program_result r = post(options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    keys.push_back(r.out.substr(0, 19));
  }
  return keys;
}

TEST_P(notice_commands, counts_each_account_once_and_every_showing_through_change_purge_and_m) {
  std::vector<std::string> keys = post_count_notices([&](std::vector<std::string> o) { return post(o); });
  ASSERT_EQ(keys.size(), 6u);
  auto check = [&](const count_step& step) {
    std::vector<std::string> listed = lines_of(run({"notices", "--data", data(), "--json"}).out);
    ASSERT_EQ(listed.size(), step.notices.size()) << step.after;
    for (size_t i = 0; i < listed.size(); ++i) {
      const auto& [subject, counts] = step.notices[i];
      EXPECT_NE(listed[i].find("\"subject\": \"" + subject + "\""), std::string::npos) << step.after << ": " << listed[i];
      EXPECT_TRUE(listed[i].ends_with(", " + counts + "}")) << step.after << ": " << listed[i];
    }
  };
  // Ann calls three times, Bob once, Cyd (a child) never: an account counts
  // once, a repeating notice counts every showing, the start to come none.
  ASSERT_EQ(script("clock " + moment_from_now(60) +
                   "\naccount Ann\naccount Bob\naccount Cyd age=10\n"
                   "logon Ann\nlogoff Ann\nlogon Ann\nlogoff Ann\nlogon Ann\nlogoff Ann\n"
                   "logon Bob\nlogoff Bob\n")
                .exit_code,
            0);
  check({"the visits",
         {{"Once", "\"reached\": 2"}, {"Every visit", "\"reached\": 2, \"showings\": 4"},
          {"By mail", "\"reached\": 2"}, {"Bye", "\"reached\": 2, \"showings\": 4"},
          {"Kids", "\"reached\": 0"}, {"Tomorrow", "\"reached\": 0"}}});

  // Changed as M changes it: the counts stay, and Once, made to repeat,
  // counts its showings from then on (Ann's earlier one included).
  program_result changed = run({"notices", "change", "--data", data(), keys[0], "--repeat", "yes", "--subject", "Again"});
  ASSERT_EQ(changed.exit_code, 0) << changed.err;
  ASSERT_EQ(script("clock " + moment_from_now(120) + "\nlogon Ann\n").exit_code, 0);
  check({"the change",
         {{"Again", "\"reached\": 2, \"showings\": 3"},
          {"Every visit", "\"reached\": 2, \"showings\": 5"}, {"By mail", "\"reached\": 2"},
          {"Bye", "\"reached\": 2, \"showings\": 5"}, {"Kids", "\"reached\": 0"},
          {"Tomorrow", "\"reached\": 0"}}});

  // show and the table give it beside the reach (Sysop, Ann, Bob, Cyd).
  std::string shown = run({"notices", "show", "--data", data(), keys[1]}).out;
  EXPECT_NE(shown.find("\"reach\": 4, \"reached\": 2, \"showings\": 5}\n"), std::string::npos) << shown;
  std::string table = run({"notices", "--data", data(), "--table", "--reach"}).out;
  EXPECT_NE(table.find("reached  subject\n"), std::string::npos) << table;
  EXPECT_NE(table.find("2 of 4, shown 5  Every visit\n"), std::string::npos) << table;
  EXPECT_NE(table.find("0 of 1  Kids\n"), std::string::npos) << table;

  // The midnight after Bye's expiry purges it; the others keep their counts.
  ASSERT_EQ(script("clock " + date_from_today(2) + " 00:00:05\nmidnight\n").exit_code, 0);
  check({"the purge",
         {{"Again", "\"reached\": 2, \"showings\": 3"},
          {"Every visit", "\"reached\": 2, \"showings\": 5"}, {"By mail", "\"reached\": 2"},
          {"Kids", "\"reached\": 0"}, {"Tomorrow", "\"reached\": 0"}}});

  // The sysop calls (reached by all but Kids, Tomorrow started by now) and
  // renames Every visit at M: the counts go on from where they were.
  const std::string today = date_from_today(0);
  const std::string m_date = today.substr(5, 2) + "/" + today.substr(8, 2) + "/" + today.substr(2, 2);
  program_result m = script("clock " + date_from_today(2) + " 00:01:00\nlogon Sysop\nenter Sysop K M " + m_date +
                            "\ntype Sysop 2\ntype Sysop 1\ntype Sysop Renamed\ntype Sysop X\n");
  ASSERT_EQ(m.exit_code, 0) << m.err;
  check({"the change at M",
         {{"Again", "\"reached\": 3, \"showings\": 4"},
          {"Renamed", "\"reached\": 3, \"showings\": 6"}, {"By mail", "\"reached\": 3"},
          {"Kids", "\"reached\": 0"}, {"Tomorrow", "\"reached\": 1"}}});
}

// Two hosts of one board on PostgreSQL: what a caller of the second host
// was shown counts in the first host's listing, and the other way round.
TEST_P(notice_commands, counts_what_every_host_of_the_board_delivered) {
  if (std::string(GetParam().name) != "postgresql") GTEST_SKIP() << "one host to a board on SQLite";
  std::vector<std::string> keys = post_count_notices([&](std::vector<std::string> o) { return post(o); });
  ASSERT_EQ(keys.size(), 6u);
  const fs::path second = dir_.path() / "second";
  program_result made = run({"serve", "--data", second.string(), "--prepare"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  ASSERT_EQ(script("clock " + moment_from_now(60) + "\naccount Ann\naccount Cyd age=10\nlogon Ann\n").exit_code, 0);
  fs::path file = dir_.path() / "second.script";
  std::ofstream(file, std::ios::trunc) << "clock " + moment_from_now(90) + "\nlogon Cyd\nlogon Ann\n";
  program_result there = run({"script", "--data", second.string(), file.string()});
  ASSERT_EQ(there.exit_code, 0) << there.err;
  for (const fs::path& host_dir : {board_, second}) {
    std::vector<std::string> listed = lines_of(run({"notices", "--data", host_dir.string(), "--json"}).out);
    ASSERT_EQ(listed.size(), 6u) << host_dir;
    EXPECT_NE(listed[0].find("\"subject\": \"Once\", \"reached\": 2}"), std::string::npos) << listed[0];
    EXPECT_NE(listed[1].find("\"subject\": \"Every visit\", \"reached\": 2, \"showings\": 3}"), std::string::npos)
        << listed[1];
    EXPECT_NE(listed[4].find("\"subject\": \"Kids\", \"reached\": 1}"), std::string::npos) << listed[4];
  }
}

// The M summary shows a notice's start, or "when posted", where the
// board's message 34 has a place for it; a board keeping its message 34
// from before starts were kept sees the summary as it always did, and
// nothing is logged about it.
TEST_P(notice_commands, the_change_summary_shows_the_start_where_the_message_file_has_a_place) {
  const std::string start = moment_from_now(86400).substr(0, 16);
  program_result later = post({"--subject", "Later", "--expires", date_from_today(3), "--start", start});
  program_result now = post({"--subject", "Now", "--expires", date_from_today(3)});
  ASSERT_EQ(later.exit_code + now.exit_code, 0) << later.err << now.err;
  korvane::civil_time s = *korvane::parse_timestamp(start + ":00");
  char shown_start[32];
  std::snprintf(shown_start, sizeof shown_start, "%02d/%02d/%02d %02d:%02d:00", s.month, s.day, s.year % 100, s.hour,
                s.minute);
  const std::string today = date_from_today(0);
  const std::string m_date = today.substr(5, 2) + "/" + today.substr(8, 2) + "/" + today.substr(2, 2);
  auto summaries = [&] {
    return script("clock " + moment_from_now(60) + "\nlogon Sysop\nenter Sysop K M " + m_date +
                  "\ntype Sysop 1\ntype Sysop Q\ntype Sysop M " + m_date + "\ntype Sysop 2\ntype Sysop Q\n");
  };
  program_result shipped = summaries();
  ASSERT_EQ(shipped.exit_code, 0) << shipped.err;
  EXPECT_NE(shipped.out.find("Starts ......... " + std::string(shown_start)), std::string::npos) << shipped.out;
  EXPECT_NE(shipped.out.find("Starts ......... when posted"), std::string::npos) << shipped.out;

  // The message 34 a board wrote before: no start line, the rest the same.
  std::ifstream in(board_ / "korvane.msg");
  std::string msg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string start_line = "     Starts ......... %s\\n\n";
  ASSERT_NE(msg.find(start_line), std::string::npos);
  msg.erase(msg.find(start_line), start_line.size());
  std::ofstream(board_ / "korvane.msg", std::ios::trunc) << msg;
  fs::remove(board_ / "korvane.mcv");
  program_result older = summaries();
  ASSERT_EQ(older.exit_code, 0) << older.err;
  EXPECT_EQ(older.out.find("Starts"), std::string::npos) << older.out;
  EXPECT_NE(older.out.find("Every visit .... No"), std::string::npos) << older.out;
  EXPECT_EQ(older.err.find("does not fit"), std::string::npos) << older.err;
  std::ifstream log(board_ / "korvane.log");
  std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_EQ(logged.find("does not fit"), std::string::npos) << logged;
}

// The listing key (key 0) of the notice posted at posted, as dump shows it.
std::string listing_key_of(const std::string& dump, const std::string& posted) {
  korvane::civil_time c = *korvane::parse_timestamp(posted);
  char key[32];
  std::snprintf(key, sizeof key, "\\u0005%5u%5u", static_cast<unsigned>(korvane::pack_date(c.year, c.month, c.day)),
                static_cast<unsigned>(korvane::pack_time(c.hour, c.minute, c.second)));
  for (const auto& line : lines_of(dump)) {
    size_t at = line.find("\"key1\": \"" + std::string(key) + "\"");
    if (at == std::string::npos) continue;
    size_t from = line.find("\"key0\": \"") + 9;
    return line.substr(from, line.find('"', from) - from);
  }
  return "(none)";
}

TEST_P(notice_commands, change_and_delete_do_what_the_menus_do) {
  const std::string later = date_from_today(30), farther = date_from_today(40);
  program_result r = post({"--subject", "Old subject", "--expires", later});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string posted = r.out.substr(0, 19);
  korvane::civil_time when = *korvane::parse_timestamp(posted);
  const unsigned posted_date = korvane::pack_date(when.year, when.month, when.day);
  const unsigned posted_time = korvane::pack_time(when.hour, when.minute, when.second);
  korvane::civil_time end = *korvane::parse_timestamp(later + " 00:00:00");
  const unsigned expiry = korvane::pack_date(end.year, end.month, end.day);
  auto key = [](unsigned date, const std::string& time) {
    char text[32];
    std::snprintf(text, sizeof text, "\\u0005%5u%s", date, time.c_str());
    return std::string(text);
  };
  auto five = [](unsigned n) {
    char text[8];
    std::snprintf(text, sizeof text, "%5u", n);
    return std::string(text);
  };
  auto listing = [&] { return listing_key_of(run({"dump", (board_ / "korvane.dat").string()}).out, posted); };
  auto change = [&](std::vector<std::string> options) {
    std::vector<std::string> args = {"notices", "change", "--data", data(), posted};
    args.insert(args.end(), options.begin(), options.end());
    return run(args);
  };
  ASSERT_EQ(listing(), key(posted_date, five(posted_time)));

  struct step {
    std::vector<std::string> options;
    std::string listing;  // the listing key after it
    std::string in_json;  // what notices show then holds
  } steps[] = {
      // Repeat yes: the switched form of the expiry date, at once.
      {{"--repeat", "yes", "--subject", "New subject"}, key(expiry, "99999"), "\"repeats\": true"},
      // A new expiry leaves that key on the date it was built from.
      {{"--expires", farther}, key(expiry, "99999"), "\"expires\": \"" + farther + "\""},
      // Repeat no: the key of its posting again.
      {{"--repeat", "no"}, key(posted_date, five(posted_time)), "\"repeats\": false"},
      {{"--kind", "mail"}, key(posted_date, five(posted_time)), "\"kind\": \"E-mail\""},
      {{"--key", "EDITOR", "--min-age", "", "--max-age", "64"}, key(posted_date, five(posted_time)),
       "\"required_key\": \"EDITOR\", \"excluded_key\": \"\", \"class\": \"\", \"min_age\": 0, "
       "\"max_age\": 64"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.options.front() + " " + s.options[1]);
    program_result changed = change(s.options);
    ASSERT_EQ(changed.exit_code, 0) << changed.err;
    EXPECT_EQ(changed.out, posted + "\n");
    EXPECT_EQ(listing(), s.listing);
    std::string shown = run({"notices", "show", "--data", data(), posted}).out;
    EXPECT_NE(shown.find(s.in_json), std::string::npos) << shown;
    EXPECT_NE(shown.find("\"subject\": \"New subject\""), std::string::npos) << shown;
  }

  // What the field menu takes as the first word only is one word here; a
  // refused change stores nothing of the others given with it.
  program_result refused = change({"--subject", "Lost", "--class", "two words"});
  EXPECT_EQ(refused.err, "--class is one word, not \"two words\"\n");
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_NE(run({"notices", "show", "--data", data(), posted}).out.find("New subject"), std::string::npos);
  program_result nothing = change({});
  EXPECT_EQ(nothing.exit_code, 2);
  EXPECT_EQ(nothing.err, "nothing to change: give the fields to change (--subject, --expires ...) or --body-file\n");

  // Delete: only with --yes off a terminal; then the notice is gone.
  program_result asked = run({"notices", "delete", "--data", data(), posted});
  EXPECT_EQ(asked.exit_code, 1);
  EXPECT_EQ(asked.err, "not at a terminal: give --yes to delete the notice of " + posted + " without being asked\n");
  program_result deleted = run({"notices", "delete", "--data", data(), posted, "--yes"});
  EXPECT_EQ(deleted.exit_code, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "deleted the notice of " + posted + "\n");
  EXPECT_EQ(run({"notices", "--data", data(), "--json"}).out, "");
  for (auto args : {std::vector<std::string>{"notices", "delete", "--data", data(), posted, "--yes"},
                    std::vector<std::string>{"notices", "change", "--data", data(), posted, "--subject", "x"}}) {
    program_result gone = run(args);
    EXPECT_EQ(gone.exit_code, 2);
    EXPECT_EQ(gone.err, "no such notice: none was posted at " + posted + "\n");
  }
}

INSTANTIATE_TEST_SUITE_P(engines, notice_commands, ::testing::ValuesIn(korvane::storage_engines()),
                         korvane::engine_name);

}  // namespace
