// Storage faults on the write paths a scripted board reaches: registration,
// the password change and the other account settings, reader records at
// logon and logoff, the last-use date, notices
// stored, changed and deleted, category headers, mail filed and deleted, the
// midnight purge; and the mailbox lookup of a logon walked again, whose
// every read of the mail file is failed in turn. Each row's session is played once to count its writes and
// syncs, then once for every one of them with the fault shim failing it
// (tests/faults/sweep.h). After each replay the board must have gone on (no
// error ended the session), what it told a user was stored must be stored,
// and every database must pass PRAGMA integrity_check with whole records.
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <functional>
#include <mutex>
#include <sstream>

#include "server/dates/dates.h"
#include "tests/commands/commands_fixture.h"
#include "tests/faults/sweep.h"
#include "tests/support/board_files.h"
#include "tests/support/board_process.h"

namespace korvane::fault_test {
namespace {

namespace fs = std::filesystem;
namespace ts = test_support;

enum class notice_kind { news = 1, mail = 2, logoff = 3 };

// The operator opr's answers from W to the saved body: no audience limits,
// category 0.
std::string write_chain(notice_kind kind, const std::string& subject, const std::string& attachment = "",
                        bool repeat = false, const std::string& expiry = "12/31/26") {
  std::string s = "type opr W\ntype opr " + subject + "\n";
  for (int i = 0; i < 6; ++i) s += "type opr\n";
  s += "type opr " + std::to_string(static_cast<int>(kind)) + "\n";
  if (kind == notice_kind::news) s += "type opr\n";  // category
  if (kind == notice_kind::mail)
    s += "type opr " + attachment + "\n";
  else
    s += std::string("type opr") + (repeat ? " y" : "") + "\n";
  return s + "type opr " + expiry + "\ntype opr Body of " + subject + ".\ntype opr /s\n";
}

const std::string operator_in_module = "logon opr\nenter opr K\n";

// A failure the board logged, and where the transcript stood then.
struct logged_failure {
  size_t at;
  std::string text;
};

// A session as it was played with one fault planned.
struct replay {
  script_result result;
  std::string transcript;
  fault_vfs::tally counts;
  std::string during;  // the script line that was running when the fault fired
  std::vector<logged_failure> failures;
  fs::path dir;
};

// Hands each error the board logs to a callback.
class error_sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit error_sink(std::function<void(std::string)> seen) : seen_(std::move(seen)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (msg.level >= spdlog::level::err) seen_(std::string(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}

 private:
  std::function<void(std::string)> seen_;
};

// The script line running at transcript position at, and what it printed
// (its turn); an empty line at start-up.
std::pair<std::string, std::string> turn_at(const std::string& transcript, size_t at) {
  std::string before = transcript.substr(0, at);
  size_t start = before.rfind("\n> ");
  start = start == std::string::npos ? (before.rfind("> ", 0) == 0 ? 0 : std::string::npos) : start + 1;
  if (start == std::string::npos) return {};
  size_t line_end = transcript.find('\n', start);
  size_t end = transcript.find("\n> ", line_end == std::string::npos ? start : line_end);
  std::string command = transcript.substr(start + 2, line_end - start - 2);
  return {command, transcript.substr(start, end == std::string::npos ? std::string::npos : end - start)};
}

// Each failure the board logged while a script line ran for a user (typed,
// or a logon, logoff or call of theirs) must have been told to that user in
// that line's output. The clock, midnight and the start have no user to tell.
findings untold_failures(const replay& r) {
  findings f;
  for (const auto& failure : r.failures) {
    auto [command, turn] = turn_at(r.transcript, failure.at);
    std::istringstream words(command);
    std::string verb, user;
    words >> verb >> user;
    if (verb != "type" && verb != "logon" && verb != "logoff" && verb != "call" && verb != "enter") continue;
    std::string said;
    std::istringstream lines(turn);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind(user + "| ", 0) == 0) said += line + "\n";
    if (!told_of_failure(said))
      f.push_back(user + " was not told of the failure during `" + command + "`: " + failure.text);
  }
  return f;
}

bool saw(const replay& r, const std::string& text) { return r.transcript.find(text) != std::string::npos; }

// What every channel received while the script line command ran; empty
// when the line was not reached.
std::string output_of_line(const replay& r, const std::string& command) {
  for (const auto& t : commands_test::turns_of(r.transcript))
    if (t.command == command) return t.output;
  return {};
}

bool has_notice(const fs::path& dir, const std::string& subject) {
  for (const auto& n : ts::notices_of(dir))
    if (n.subject == subject) return true;
  return false;
}

// An operator's store at line command was acknowledged: the operator menu
// came back without message 56.
bool store_acknowledged(const replay& r, const std::string& command) {
  std::string out = output_of_line(r, command);
  return out.find("<6>") != std::string::npos && out.find("<56>") == std::string::npos;
}

struct write_path {
  const char* name;
  std::string setup;    // played first, with no fault
  std::string session;  // swept
  // What the session told a user was stored, checked against the files.
  std::function<findings(const replay&)> told_is_stored = [](const replay&) { return findings{}; };
  // Played after the session with the fault gone, before the checks: what
  // the fault held back must come then, once.
  std::string afterwards = {};
};

std::ostream& operator<<(std::ostream& out, const write_path& p) { return out << p.name; }

const write_path paths[] = {
    {"registration", "",
     "call eve\ntype eve new\ntype eve Eve Newcomer\ntype eve\ntype eve violet ferry lamp\ntype eve violet ferry lamp\n"
     "type eve 30\ntype eve f\ntype eve\n",  // a refused registration ends the call: nothing is typed after
     [](const replay& r) {
       findings f;
       if (!saw(r, "Welcome, Eve Newcomer!")) return f;
       bool stored = false;
       for (const auto& a : ts::accounts_of(r.dir))
         stored |= a.user_id == "Eve Newcomer" && ts::password_matches(a.password_hash, "violet ferry lamp");
       if (!stored) f.push_back("Eve Newcomer was welcomed and is not stored with her password");
       return f;
     }},
    {"password_change", "account pat\npassword pat amber first key\n",
     "call pat\ntype pat pat\ntype pat amber first key\ntype pat S\ntype pat P\ntype pat amber first key\n"
     "type pat pale second harbour\ntype pat pale second harbour\ntype pat X\ntype pat G\n",
     [](const replay& r) {
       findings f;
       for (const auto& a : ts::accounts_of(r.dir)) {
         if (a.user_id != "pat") continue;
         bool changed = ts::password_matches(a.password_hash, "pale second harbour");
         if (saw(r, "Your password is changed.") && !changed) f.push_back("the password was said changed and is not");
         if (!changed && !ts::password_matches(a.password_hash, "amber first key"))
           f.push_back("pat's password is neither the old one nor the new one");
       }
       return f;
     }},
    {"reader_records_and_last_use",
     "account opr keys=SYSOP\naccount ann\n" + operator_in_module + write_chain(notice_kind::news, "Morning news") +
         write_chain(notice_kind::logoff, "Evening words"),
     "advance 1m\nlogon ann\nlogoff ann\nadvance 1m\nlogon ann\nlogoff ann\n"},
    {"notice_change",
     "account opr keys=SYSOP\n" + operator_in_module + write_chain(notice_kind::news, "Before change"),
     operator_in_module + "type opr M\ntype opr 01/01/26\ntype opr 1\ntype opr 1\ntype opr After change\ntype opr X\n",
     [](const replay& r) {
       findings f;
       if (store_acknowledged(r, "type opr X") && !has_notice(r.dir, "After change"))
         f.push_back("the change was acknowledged and is not stored");
       return f;
     }},
    {"notice_delete",
     "account opr keys=SYSOP\n" + operator_in_module + write_chain(notice_kind::news, "Doomed"),
     operator_in_module + "type opr D\ntype opr 01/01/26\ntype opr 1\n"},
    {"category_header",
     "account opr keys=SYSOP\n",
     operator_in_module + "type opr C\ntype opr 5\ntype opr Header text\ntype opr /s\n",
     [](const replay& r) {
       findings f;
       bool stored = false;
       for (const auto& rec : ts::stored_records(r.dir / "korvane.dat"))
         stored |= rec.data[0] == '\x04' && rec.data.find("Header text") != std::string::npos;
       if (store_acknowledged(r, "type opr /s") && !stored) f.push_back("the header was acknowledged and is not stored");
       return f;
     }},
    {"midnight_purge",
     "account opr keys=SYSOP\naccount ann\n" + operator_in_module +
         write_chain(notice_kind::news, "Expires today", "", false, "01/01/26") +
         write_chain(notice_kind::logoff, "Expires too", "", true, "01/01/26") +
         write_chain(notice_kind::news, "Stays"),
     "clock 2026-01-02 00:00:01\nmidnight\nlogon ann\nlogoff ann\n"},
    {"settings_ansi", "account ann ansi=on\n", "logon ann\ntype ann S\ntype ann A\ntype ann X\nlogoff ann\n",
     [](const replay& r) {
       findings f;
       if (saw(r, "ANSI colour is now off.")) {
         for (const auto& a : ts::accounts_of(r.dir))
           if (a.user_id == "ann" && a.ansi) f.push_back("ANSI off was acknowledged and is not stored");
       }
       return f;
     }},
    {"settings_others", "account ann age=30\n",
     "logon ann\ntype ann S\ntype ann C\ntype ann M\ntype ann Y\ntype ann 42\ntype ann X\nlogoff ann\n",
     [](const replay& r) {
       findings f;
       for (const auto& a : ts::accounts_of(r.dir)) {
         if (a.user_id != "ann") continue;
         if (saw(r, "characters are now CP437.") && a.charset != "CP437")
           f.push_back("CP437 was acknowledged and is not stored");
         if (saw(r, "The More prompt is now off.") && a.paging) f.push_back("paging off was acknowledged and is not stored");
         if (saw(r, "Your age is now 42.") && a.age != 42) f.push_back("age 42 was acknowledged and is not stored");
       }
       return f;
     }},
    {"notice_store", "account opr keys=SYSOP\n",
     operator_in_module + write_chain(notice_kind::news, "Stored news") +
         write_chain(notice_kind::mail, "Stored mail", "plan.txt") +
         write_chain(notice_kind::logoff, "Stored goodbye", "", true),
     [](const replay& r) {
       findings f;
       for (const char* subject : {"Stored news", "Stored goodbye"})
         if (saw(r, std::string("|") + subject + "|") && !has_notice(r.dir, subject))
           f.push_back(std::string(subject) + " was shown as saved and is not stored");
       if (saw(r, "<51>") && !has_notice(r.dir, "Stored mail"))
         f.push_back("Stored mail was confirmed (message 51) and is not stored");
       return f;
     }},
    {"mail_filing",
     "account opr keys=SYSOP\naccount ann\n" + operator_in_module + write_chain(notice_kind::mail, "First mail") +
         write_chain(notice_kind::mail, "Second mail", "plan.txt"),
     "advance 1m\nlogon ann\ntype ann M\ntype ann X\nlogoff ann\n",
     [](const replay& r) {
       findings f;
       auto mail = ts::mail_of(r.dir);
       if (saw(r, "ann| <55>") && mail.empty()) f.push_back("message 55 said mail was filed, and none is stored");
       for (const char* topic : {"First mail", "Second mail"}) {
         size_t copies = 0;
         for (const auto& m : mail) copies += m.recipient == "ann" && m.topic == topic;
         if (copies != 1) f.push_back(std::string(topic) + " is in ann's mailbox " + std::to_string(copies) + " times");
       }
       return f;
     },
     "advance 1m\nlogon ann\nlogoff ann\n"},
    {"mailbox_delete",
     "account opr keys=SYSOP\naccount ann\n" + operator_in_module + write_chain(notice_kind::mail, "Doomed mail") +
         "advance 1m\nlogon ann\nlogoff ann\n",
     "advance 2m\nlogon ann\ntype ann M\ntype ann D 1\ntype ann X\nlogoff ann\n",
     [](const replay& r) {
       findings f;
       if (saw(r, "Message 1 deleted.")) {
         for (const auto& m : ts::mail_of(r.dir))
           if (m.number == 1) f.push_back("message 1 was said deleted and is still stored");
       }
       return f;
     }},
};

class script_faults : public commands_test::commands_board, public ::testing::WithParamInterface<write_path> {
 protected:
  // Plays the row's session on a copy of the prepared board with plan armed.
  replay play_session(const fault_plan& plan) {
    replay r;
    r.dir = fs::path(dir_.string() + "-replay");
    fs::remove_all(r.dir);
    fs::copy(dir_, r.dir, fs::copy_options::recursive);
    std::ostringstream transcript;
    std::streampos fired_at = -1;
    fault_vfs::on_first_fault([&] { fired_at = transcript.tellp(); });
    // Each replay's errors are expected; the findings say what matters,
    // among them that the user was told.
    auto logger = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>(
        "sweep", std::make_shared<error_sink>([&](std::string text) {
          r.failures.push_back({static_cast<size_t>(transcript.tellp()), std::move(text)});
        })));
    fault_vfs::arm(plan);
    r.result = run_script(GetParam().session, "sweep.script", r.dir, transcript);
    fault_vfs::disarm();
    fault_vfs::on_first_fault(nullptr);
    r.counts = fault_vfs::current();
    if (!GetParam().afterwards.empty()) {
      std::ostringstream later;
      script_result after = run_script(GetParam().afterwards, "afterwards.script", r.dir, later);
      if (!after.ok) r.result = after;
    }
    spdlog::set_default_logger(logger);
    r.transcript = transcript.str();
    if (fired_at >= 0) {
      std::string before = r.transcript.substr(0, static_cast<size_t>(fired_at));
      size_t line = before.rfind("\n> ");
      line = line == std::string::npos ? (before.rfind("> ", 0) == 0 ? 0 : std::string::npos) : line + 1;
      if (line != std::string::npos) r.during = before.substr(line + 2, before.find('\n', line) - line - 2);
      if (r.during.empty() || line == std::string::npos) r.during = "start-up";
    }
    return r;
  }

  findings check(const fault_plan& plan, replay& r) {
    r = play_session(plan);
    findings f;
    if (plan.at != 0 && r.counts.faults == 0) f.push_back("the planned fault was not reached");
    // A board that cannot open its files at start-up says so and does not
    // start; that is sound.
    bool refused_to_start = r.result.error.find(":0: the board did not start") != std::string::npos;
    if (!r.result.ok && (plan.at == 0 || !refused_to_start)) f.push_back("the board ended: " + r.result.error);
    for (const auto& bad : ts::unsound_databases(r.dir)) f.push_back("integrity: " + bad);
    for (const auto& bad : ts::record_faults(r.dir)) f.push_back(bad);
    for (const auto& told : GetParam().told_is_stored(r)) f.push_back(told);
    for (const auto& untold : untold_failures(r)) f.push_back(untold);
    const std::string folder = r.dir.string() + "/";
    for (auto& line : f) {
      for (size_t at; (at = line.find(folder)) != std::string::npos;) line.erase(at, folder.size());
      if (!r.counts.first_fault.empty()) line += " (" + r.counts.first_fault + ", during `" + r.during + "`)";
    }
    return f;
  }
};

TEST_P(script_faults, every_write_and_sync_of_the_session) {
  fault_vfs::install();
  // Cheap password hashing: the sessions hash at every replay.
  std::ofstream(dir_ / "korvane.toml", std::ios::trunc) << ts::test_board_settings();
  if (!GetParam().setup.empty()) play(GetParam().setup);
  sweep_every_fault<replay>([&](const fault_plan& plan, replay& r) { return check(plan, r); });
  fs::remove_all(dir_.string() + "-replay");
}

std::string path_name(const ::testing::TestParamInfo<write_path>& row) { return row.param.name; }

INSTANTIATE_TEST_SUITE_P(write_paths, script_faults, ::testing::ValuesIn(paths), path_name);

// A logon cut short after it filed a mail notice (its reader record could
// not be moved on, as when the board is killed between the two) is walked
// again at the next logon, which first looks whether the mailbox holds that
// mail already. That logon is played once for each read of the mail file it
// makes, with that read failing: a mailbox that cannot be read files
// nothing, so whatever read failed the mail is in the mailbox once, and
// still once after a later logon with no fault.
class mail_lookup_faults : public commands_test::commands_board {
 protected:
  size_t copies_of(const fs::path& dir, const std::string& topic) {
    size_t n = 0;
    for (const auto& m : ts::mail_of(dir)) n += m.recipient == "ann" && m.topic == topic;
    return n;
  }
};

TEST_F(mail_lookup_faults, a_mailbox_that_cannot_be_read_at_a_replayed_logon_gets_no_second_copy) {
  if (test_storage::on_postgresql()) GTEST_SKIP() << "the fault shim is SQLite's";
  fault_vfs::install();
  std::ofstream(dir_ / "korvane.toml", std::ios::trunc) << ts::test_board_settings();
  play("clock 2026-03-02 10:00:00\naccount opr keys=SYSOP\naccount ann\nlogon ann\nlogoff ann\nadvance 1m\n" +
       operator_in_module + write_chain(notice_kind::mail, "Held mail"));
  hold_reader_updates(dir_ / "korvane.dat");
  play("clock 2026-03-02 10:05:00\nlogon ann\nlogoff ann\n");
  release_reader_updates(dir_ / "korvane.dat");
  ASSERT_EQ(copies_of(dir_, "Held mail"), 1u) << "the logon cut short filed the mail";

  const fs::path replay_dir = dir_.string() + "-replay";
  const std::string replayed = "clock 2026-03-02 10:10:00\nlogon ann\nlogoff ann\n";
  bool started = false;  // the last replay's board started
  auto replay = [&](const fault_plan& plan, std::string& transcript) {
    fs::remove_all(replay_dir);
    fs::copy(dir_, replay_dir, fs::copy_options::recursive);
    auto logger = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("sweep", std::make_shared<error_sink>([](auto) {})));
    std::ostringstream out;
    fault_vfs::arm(plan);
    script_result r = run_script(replayed, "replayed.script", replay_dir, out);
    fault_vfs::disarm();
    fault_vfs::tally counts = fault_vfs::current();
    script_result later = run_script("clock 2026-03-02 10:15:00\nlogon ann\nlogoff ann\n", "later.script", replay_dir, out);
    spdlog::set_default_logger(logger);
    // A board that cannot read its mail file at start-up says so and does
    // not start; that is sound.
    started = r.ok || r.error.find(":0: the board did not start") == std::string::npos;
    transcript = out.str();
    EXPECT_TRUE(!started || r.ok) << fault_vfs::describe(plan) << ": " << r.error;
    EXPECT_TRUE(later.ok) << fault_vfs::describe(plan) << ": " << later.error;
    return counts;
  };
  std::string transcript;
  const fault_vfs::tally counted = replay(fault_plan{fault_kind::read_error, 0, false, "email.dat"}, transcript);
  ASSERT_TRUE(started);
  ASSERT_GT(counted.reads, 0u) << "the logon read nothing of the mail file: the shim is not in the way";
  std::vector<std::string> failed;
  size_t failed_after_start = 0;
  for (const auto& plan : read_plans(counted, "email.dat")) {
    fault_vfs::tally counts = replay(plan, transcript);
    if (counts.faults == 0) failed.push_back(fault_vfs::describe(plan) + ": the planned fault was not reached");
    if (started && counts.faults > 0) ++failed_after_start;
    if (size_t n = copies_of(replay_dir, "Held mail"); n != 1)
      failed.push_back(fault_vfs::describe(plan) + " (" + counts.first_fault + "): the mail is in the mailbox " +
                       std::to_string(n) + " times");
  }
  EXPECT_TRUE(failed.empty()) << failed.size() << " of the replays over " << counted.reads << " reads found:\n"
                              << joined(failed);
  EXPECT_GT(failed_after_start, 0u) << "every read fault stopped the start: none reached the logon";
  fs::remove_all(replay_dir);
}

// A visit waits for the disk twice, for its reader record at logon and at
// logoff, which keep its notices from being delivered twice. Its last-use
// date is stored without a sync of its own, and is there all the same for
// whoever opens board.db next.
class visit_syncs : public commands_test::commands_board {
 protected:
  fault_vfs::tally count(const std::string& script) {
    std::ostringstream transcript;
    fault_vfs::arm(fault_plan{fault_kind::disk_full, 0, false});
    script_result r = run_script(script, "count.script", dir_, transcript);
    fault_vfs::disarm();
    EXPECT_TRUE(r.ok) << r.error << "\n" << transcript.str();
    return fault_vfs::current();
  }
};

TEST_F(visit_syncs, a_visit_syncs_its_reader_record_twice_and_keeps_its_last_use_date_unsynced) {
  fault_vfs::install();
  std::ofstream(dir_ / "korvane.toml", std::ios::trunc) << ts::test_board_settings();
  // The first visit makes the reader record.
  play("clock 2026-01-05 10:00:00\naccount ann lastuse=2026-01-04\nlogon ann\nlogoff ann\n");
  // The board's start and end sync what they sync (its files' logs among
  // them) in both counts; each visit is on a day of its own, so that each
  // changes the last-use date.
  const fault_vfs::tally one = count("clock 2026-01-07 10:00:00\nlogon ann\nadvance 1m\nlogoff ann\n");
  const fault_vfs::tally two = count(
      "clock 2026-01-08 10:00:00\nlogon ann\nadvance 1m\nlogoff ann\n"
      "clock 2026-01-09 10:00:00\nlogon ann\nadvance 1m\nlogoff ann\n");
  EXPECT_EQ(two.syncs - one.syncs, 2u) << "the syncs of one more visit";
  bool found = false;
  for (const auto& a : ts::accounts_of(dir_)) {
    if (a.user_id != "ann") continue;
    found = true;
    EXPECT_EQ(a.last_use_date, pack_date(2026, 1, 9));
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace korvane::fault_test
