// Storage faults on the paths only a real board or a sysop tool reaches:
// registration, the password change and the ANSI setting over telnet, and
// `korvane-host user add/set/passwd`. The fault shim is loaded into the
// process with LD_PRELOAD (tests/support/fault_preload.cc), so the host runs
// exactly as shipped. Each row is played once to count, then once per write
// and sync with that one failing (tests/faults/sweep.h). After each: a board
// still serves a new caller and ends cleanly on SIGTERM, a tool that said it
// was done did it, what a caller was told is stored is stored, and every
// database passes PRAGMA integrity_check.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/faults/sweep.h"
#include "tests/support/board_files.h"
#include "tests/support/board_process.h"
#include "tests/support/telnet_client.h"

namespace korvane::fault_test {
namespace {

namespace fs = std::filesystem;
namespace ts = test_support;
using namespace std::chrono_literals;

const fs::path host = KORVANE_BINARY_DIR "/korvane-host";
const fs::path shim = KORVANE_BINARY_DIR "/libkorvane_fault_preload.so";

const std::string pat_password = "amber first key";

// A played row: what the caller (or the tool) saw.
struct replay {
  fs::path dir;
  std::string seen;           // the caller's text, or the tool's output
  ts::exit_status tool;       // for tool rows
  fault_vfs::tally counts;
};

bool saw(const replay& r, const std::string& text) { return r.seen.find(text) != std::string::npos; }

std::optional<ts::account_view> account(const fs::path& dir, const std::string& id) {
  for (auto& a : ts::accounts_of(dir))
    if (a.user_id == id) return a;
  return std::nullopt;
}

// Each caller step sends a line and waits for the reply; a reply that does
// not come ends the caller (a refusal is not a finding by itself).
void dialogue(ts::telnet_client& c, std::initializer_list<std::pair<const char*, const char*>> steps) {
  for (auto [line, reply] : steps)
    if (!c.send_line(line) || !c.wait_for(reply, 10s)) return;
}

std::string first_error(const std::string& log) {
  size_t at = log.find("[error]");
  if (at == std::string::npos) return {};
  return log.substr(at, log.find('\n', at) - at);
}

struct served_row {
  const char* name;
  void (*caller)(ts::telnet_client&);
  findings (*told_is_stored)(const replay&);
};

std::ostream& operator<<(std::ostream& out, const served_row& r) { return out << r.name; }

void register_newcomer(ts::telnet_client& c) {
  if (!c.wait_for("User id (or NEW to register): ", 10s)) return;
  dialogue(c, {{"new", "Choose a user id"},
               {"Newcomer", "Type U or C"},
               {"", "Choose a password"},
               {"quiet newcomer lantern", "Type the password again: "},
               {"quiet newcomer lantern", "Your age (1 to 99): "},
               {"33", "(M or F): "},
               {"f", "ANSI colour"},
               {"", "Your choice: "},
               {"g", "Goodbye"}});
  c.wait_for_close(10s);
}

findings newcomer_is_stored(const replay& r) {
  findings f;
  if (!saw(r, "Welcome, Newcomer!")) return f;
  auto a = account(r.dir, "Newcomer");
  if (!a)
    f.push_back("Newcomer was welcomed and is not stored");
  else if (!ts::password_matches(a->password_hash, "quiet newcomer lantern"))
    f.push_back("Newcomer was welcomed and the stored password is another");
  return f;
}

void change_password(ts::telnet_client& c) {
  if (!log_on(c, "Pat", pat_password)) return;
  dialogue(c, {{"s", "Your choice: "},
               {"p", "Your current password: "},
               {pat_password.c_str(), "New password"},
               {"pale second harbour", "Type the new password again: "},
               {"pale second harbour", "Your choice: "},
               {"x", "Your choice: "},
               {"g", "Goodbye"}});
  c.wait_for_close(10s);
}

findings new_password_is_stored(const replay& r) {
  findings f;
  auto a = account(r.dir, "Pat");
  if (!a) return {"Pat's account is gone"};
  bool changed = ts::password_matches(a->password_hash, "pale second harbour");
  if (saw(r, "Your password is changed.") && !changed) f.push_back("the password was said changed and is not");
  if (!changed && !ts::password_matches(a->password_hash, pat_password))
    f.push_back("Pat's password is neither the old one nor the new one");
  return f;
}

void toggle_ansi(ts::telnet_client& c) {
  if (!log_on(c, "Pat", pat_password)) return;
  dialogue(c, {{"s", "Your choice: "}, {"a", "Your choice: "}, {"x", "Your choice: "}, {"g", "Goodbye"}});
  c.wait_for_close(10s);
}

findings ansi_is_stored(const replay& r) {
  findings f;
  auto a = account(r.dir, "Pat");
  if (saw(r, "ANSI colour is now off.") && a && a->ansi) f.push_back("ANSI off was acknowledged and is not stored");
  return f;
}

const served_row served_rows[] = {
    {"registration", register_newcomer, newcomer_is_stored},
    {"password_change", change_password, new_password_is_stored},
    {"settings_ansi", toggle_ansi, ansi_is_stored},
};

struct tool_row {
  const char* name;
  std::vector<std::string> args;  // after "user", before --data
  const char* stdin_text;
  findings (*done_is_stored)(const replay&);
};

std::ostream& operator<<(std::ostream& out, const tool_row& r) { return out << r.name; }

const tool_row tool_rows[] = {
    {"user_add", {"add", "Tess", "--age", "44", "--keys", "SYSOP"}, "tess keeps bees\n",
     [](const replay& r) {
       findings f;
       auto a = account(r.dir, "Tess");
       if (r.tool.clean() && (!a || !ts::password_matches(a->password_hash, "tess keeps bees") || a->age != 44))
         f.push_back("user add said done and Tess is not stored as given");
       return f;
     }},
    {"user_set", {"set", "Pat", "--class", "staff", "--grant", "EDITOR"}, "",
     [](const replay& r) {
       findings f;
       auto a = account(r.dir, "Pat");
       if (r.tool.clean() && (!a || a->account_class != "staff" || a->keys != "EDITOR"))
         f.push_back("user set said done and Pat is not changed");
       return f;
     }},
    {"user_delete", {"delete", "Pat", "--yes"}, "",
     [](const replay& r) {
       findings f;
       if (r.tool.clean() && account(r.dir, "Pat")) f.push_back("user delete said done and Pat is still there");
       return f;
     }},
    {"user_passwd", {"passwd", "Pat"}, "tool set copper gate\n",
     [](const replay& r) {
       findings f;
       auto a = account(r.dir, "Pat");
       if (r.tool.clean() && (!a || !ts::password_matches(a->password_hash, "tool set copper gate")))
         f.push_back("user passwd said done and the password is not changed");
       return f;
     }},
};

// A board made once per test: the operator Sysop and the user Pat.
class prepared_board {
 public:
  prepared_board() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& ch : name)
      if (ch == '/') ch = '_';
    dir_ = fs::path(KORVANE_BINARY_DIR) / "tests" / "faults_data" / name;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    {
      ts::board_process board(host, dir_ / "board", dir_ / "prepare.out");
      ready_ = board.wait_until_listening();
      ready_ = board.stop().value_or(ts::exit_status{false, 9}).clean() && ready_;
    }
    auto added = ts::run_tool(host, {"user", "add", "--data", (dir_ / "board").string(), "Pat"}, pat_password + "\n");
    ready_ = ready_ && added.status.clean();
  }
  ~prepared_board() { fs::remove_all(dir_); }
  bool ready() const { return ready_; }
  const fs::path& dir() const { return dir_; }

  // A fresh copy of the board to play one replay on.
  fs::path copy() const {
    fs::path replay_dir = dir_ / "replay";
    fs::remove_all(replay_dir);
    fs::copy(dir_ / "board", replay_dir, fs::copy_options::recursive);
    return replay_dir;
  }

 private:
  fs::path dir_;
  bool ready_ = false;
};

std::vector<std::string> shim_env(const fs::path& dir) {
  return {"LD_PRELOAD=" + shim.string(), "KORVANE_FAULT_ARM_FILE=" + (dir / "fault.plan").string(),
          "KORVANE_FAULT_REPORT=" + (dir / "fault.report").string()};
}

std::string last_line(const std::string& text) {
  size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) return {};
  size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// The board still serves if a new caller gets to the main menu; it is then
// stopped with SIGTERM (the caller still on, so the shutdown does not wait
// for a quiet board) and must end cleanly.
void board_still_serves(ts::board_process& board, findings& f) {
  ts::telnet_client probe(board.port());
  if (!log_on(probe, "Sysop", ts::sysop_password)) {
    // A board on its way out takes a moment to go.
    if (auto ended = board.wait(5s))
      f.push_back("the board ended (" + ended->text() + "): " + last_line(board.output()));
    else
      f.push_back("the board did not serve a new caller");
    return;
  }
  auto stopped = board.stop();
  if (!stopped)
    f.push_back("the board did not end on SIGTERM");
  else if (!stopped->clean())
    f.push_back("the board ended with " + stopped->text() + " on SIGTERM");
}

findings sound_files(const replay& r) {
  findings f;
  for (const auto& bad : ts::unsound_databases(r.dir)) f.push_back("integrity: " + bad);
  for (const auto& bad : ts::record_faults(r.dir)) f.push_back(bad);
  return f;
}

void note_where(const replay& r, findings& f) {
  const std::string folder = r.dir.string() + "/";
  for (auto& line : f) {
    for (size_t at; (at = line.find(folder)) != std::string::npos;) line.erase(at, folder.size());
    if (!r.counts.first_fault.empty()) line += " (" + r.counts.first_fault + ")";
  }
}

class served_faults : public ::testing::TestWithParam<served_row> {
 protected:
  findings play(const prepared_board& prepared, const fault_plan& plan, replay& r) {
    r.dir = prepared.copy();
    findings f;
    ts::board_process board(host, r.dir, prepared.dir() / "replay.out", shim_env(prepared.dir()));
    fs::remove(prepared.dir() / "fault.report");
    if (!board.wait_until_listening()) return {"the board did not start: " + board.output()};
    std::ofstream(prepared.dir() / "fault.plan", std::ios::trunc) << fault_vfs::describe(plan) << "\n";
    {
      ts::telnet_client caller(board.port());
      GetParam().caller(caller);
      r.seen = caller.text();
    }
    // A failure the board logged during the visit is told to the caller in
    // plain words.
    if (board.output().find("[error]") != std::string::npos && !told_of_failure(r.seen))
      f.push_back("the caller was not told of what the board logged: " + first_error(board.output()));
    board_still_serves(board, f);
    board.kill();
    fs::remove(prepared.dir() / "fault.plan");
    r.counts = fault_vfs::read_report(prepared.dir() / "fault.report").value_or(fault_vfs::tally{});
    if (plan.at != 0 && r.counts.faults == 0) f.push_back("the planned fault was not reached");
    for (auto& s : sound_files(r)) f.push_back(s);
    for (auto& s : GetParam().told_is_stored(r)) f.push_back(s);
    note_where(r, f);
    return f;
  }
};

TEST_P(served_faults, every_write_and_sync_of_the_visit) {
  prepared_board prepared;
  ASSERT_TRUE(prepared.ready()) << "the board could not be prepared in " << prepared.dir();
  sweep_every_fault<replay>([&](const fault_plan& plan, replay& r) { return play(prepared, plan, r); });
}

class tool_faults : public ::testing::TestWithParam<tool_row> {
 protected:
  findings play(const prepared_board& prepared, const fault_plan& plan, replay& r) {
    r.dir = prepared.copy();
    fs::remove(prepared.dir() / "fault.report");
    std::vector<std::string> args = {"user"};
    args.push_back(GetParam().args[0]);
    args.insert(args.end(), {"--data", r.dir.string()});
    args.insert(args.end(), GetParam().args.begin() + 1, GetParam().args.end());
    auto result = ts::run_tool(host, args, GetParam().stdin_text,
                               {"LD_PRELOAD=" + shim.string(), "KORVANE_FAULT=" + fault_vfs::describe(plan),
                                "KORVANE_FAULT_REPORT=" + (prepared.dir() / "fault.report").string()});
    r.tool = result.status;
    r.seen = result.output;
    r.counts = fault_vfs::read_report(prepared.dir() / "fault.report").value_or(fault_vfs::tally{});
    findings f;
    if (plan.at != 0 && r.counts.faults == 0) f.push_back("the planned fault was not reached");
    if (plan.at == 0 && !r.tool.clean()) f.push_back("the tool failed without a fault: " + r.seen);
    if (!r.tool.exited) f.push_back("the tool ended by " + r.tool.text() + ": " + r.seen);
    if (r.tool.exited && r.tool.code != 0 && r.seen.empty()) f.push_back("the tool failed without a word");
    for (auto& s : sound_files(r)) f.push_back(s);
    for (auto& s : GetParam().done_is_stored(r)) f.push_back(s);
    note_where(r, f);
    return f;
  }
};

TEST_P(tool_faults, every_write_and_sync_of_the_tool) {
  prepared_board prepared;
  ASSERT_TRUE(prepared.ready()) << "the board could not be prepared in " << prepared.dir();
  sweep_every_fault<replay>([&](const fault_plan& plan, replay& r) { return play(prepared, plan, r); });
}

template <typename Row>
std::string row_name(const ::testing::TestParamInfo<Row>& row) {
  return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(paths, served_faults, ::testing::ValuesIn(served_rows), row_name<served_row>);
INSTANTIATE_TEST_SUITE_P(sysop_tools, tool_faults, ::testing::ValuesIn(tool_rows), row_name<tool_row>);

}  // namespace
}  // namespace korvane::fault_test
