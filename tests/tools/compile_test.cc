// korvane-host compile, run as a sysop runs it: the message file checked
// against the table of the real korvane.so, each fault reported at its own
// line, and a good korvane.mcv never replaced by a bad compile. Also serve,
// which refuses to start on such a file and keeps the last good compiled one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "server/messages/message_file.h"
#include "tests/support/run_program.h"

namespace fs = std::filesystem;
using korvane::test_support::program_result;
using korvane::test_support::read_whole;
using korvane::test_support::run_program;

namespace {

// Applies known edits to the shipped message file and compares the host program's exit code,
// output and files left behind with exact expectations. A table pairs each edit with finding
// patterns; the patterns get their line numbers from the same changed text that is written to the
// scratch directory, so both must come from one string. The check test and the compile test walk
// the whole table. The serve_start tests first let a script run create a board, then give it a
// changed source dated after the compiled file.
const std::string host = std::getenv("KORVANE_HOST") ? std::getenv("KORVANE_HOST") : KORVANE_BINARY_DIR "/korvane-host";
// Expected output quotes this path letter for letter, and one case passes it to --module.
const std::string module_file = KORVANE_BINARY_DIR "/korvane.so";

std::string shipped_messages() { return read_whole(fs::path(KORVANE_SOURCE_DIR) / "messages" / "korvane.msg"); }

// The stream is a temporary, so it is flushed and closed at the end of the statement, before a
// test starts the host on the file. Binary mode keeps the bytes as given, and an existing file is
// replaced.
void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class scratch_dir {
 public:
  scratch_dir() {
    std::string pattern = (fs::temp_directory_path() / "korvane-compile-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so it needs the string's own writable buffer rather
    // than a constant.
    path_ = ::mkdtemp(pattern.data());
  }
  ~scratch_dir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code error;
    fs::remove_all(path_, error);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// ---- edits of the shipped file ----------------------------------------------

using edit = std::function<std::string(std::string)>;

// Changes the first occurrence of from and leaves later ones. When the shipped wording has moved
// on and from is gone, the test fails with the missing text named, and the file passes through
// unchanged. The strings are captured by value because the edits outlive this call in the case
// table.
edit replace(std::string from, std::string to) {
  return [from, to](std::string text) {
    size_t at = text.find(from);
    if (at == std::string::npos) ADD_FAILURE() << "the shipped file has no " << from;
    else text.replace(at, from.size(), to);
    return text;
  };
}

// Puts lines after the last byte. Cases that expect {last} to be the appended line rely on the
// shipped file ending in a newline.
edit append(std::string lines) {
  return [lines](std::string text) { return text + lines; };
}

// Drops the entry whose first line starts with head, up to the blank line
// that ends it.
edit drop_entry(std::string head) {
  return [head](std::string text) {
    // The newline before head ties the match to the start of a line, so the same words inside a
    // text are not taken for an entry. It also means that an entry on the very first line is not
    // found.
    size_t at = text.find("\n" + head);
    if (at == std::string::npos) {
      ADD_FAILURE() << "the shipped file has no entry " << head;
      return text;
    }
    size_t end = text.find("\n\n", at + 1);
    // Here at is the newline before the entry and end is the first of the two newlines after it.
    // The erase keeps the former and takes both of the latter: with at = 2 and end = 16 it removes
    // 15 characters, 3 to 17. Without a blank line after the entry, everything to the end of the
    // file goes.
    text.erase(at + 1, end == std::string::npos ? std::string::npos : end + 1 - at);
    return text;
  };
}

// Runs second on what first returns, so second must look for text that first has left in place.
// Nesting it chains three or four edits.
edit both(edit first, edit second) {
  return [first, second](std::string text) { return second(first(std::move(text))); };
}

// Fills in an expected finding: {file}, {last} (the file's last line) and
// {line:HEAD} (the first line that starts with HEAD).
std::string expand(std::string pattern, const std::string& text, const std::string& file) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A closing newline yields no extra empty line, so "a\nb\n" counts as 2 lines and {last} is the
  // line that holds the last text.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Each round fills the leftmost brace and searches again from the start, until none is left. A
  // filled-in value is therefore scanned too, so a file path must not contain a brace.
  for (size_t at; (at = pattern.find('{')) != std::string::npos;) {
    size_t close = pattern.find('}', at);
    std::string key = pattern.substr(at + 1, close - at - 1), value;
    if (key == "file") {
      value = file;
    } else if (key == "last") {
      value = std::to_string(lines.size());
    } else if (key.rfind("line:", 0) == 0) {
      std::string head = key.substr(5);
      // The loop stops once value is set, so the first matching line wins; the index is turned
      // into a line number that starts at 1. Spaces in HEAD count, as in "{line:  2  Youngest
      // age}".
      for (size_t i = 0; i < lines.size() && value.empty(); ++i)
        if (lines[i].rfind(head, 0) == 0) value = std::to_string(i + 1);
      if (value.empty()) ADD_FAILURE() << "no line starts with " << head;
    }
    pattern.replace(at, close + 1 - at, value);
  }
  return pattern;
}

// One edit of the shipped file with what the host must say about it. Whether a case is an error or
// a warning is not stored: expected_for reads it from the findings. The compiles_as_shipped flag
// matters only to a case without errors.
struct compile_case {
  const char* what;
  edit change;
  std::vector<std::string> findings;  // in order; a warning has "warning:" after the place
  bool compiles_as_shipped = false;   // the shipped texts stand in: the output is the shipped file's
};

const std::string shipped_file = KORVANE_SOURCE_DIR "/messages/korvane.msg";

// The findings of a broken file, from the shipped one with one mistake (or a
// few). Lines are found by their text, so the wording may change.
const std::vector<compile_case>& compile_cases() {
  // Built on the first call, when a test is already running, so shipped_file has been initialized
  // by the time the last case joins it into its findings.
  static const std::vector<compile_case> cases = {
      {"a number directive for a text",
       replace("message 20 \"%s  %s  %s\\n\"", "message 20 \"%s  %d  %s\\n\""),
       {"{file}:{line:message 20 }: message 20 (one line of the subject list): directive 2 \"%d\" takes a number, "
        "but value 2 (time posted) is a text: use %s"}},
      {"a text directive for a number, on its own line of a long message",
       replace("Youngest age ... %d", "Youngest age ... %-3s"),
       {"{file}:{line:  2  Youngest age}: message 34 (the summary of the notice being changed, with the field "
        "menu): directive 2 \"%-3s\" takes a text, but value 2 (youngest age) is a number: use %d or %u"}},
      {"a value left without a directive",
       replace("message 20 \"%s  %s  %s\\n\"", "message 20 \"%s  %s\\n\""),
       {"{file}:{line:message 20 }: message 20 (one line of the subject list) has 2 directives, but the module "
        "passes 3 values: date posted (%s), time posted (%s), subject (%s)"}},
      {"a directive too many",
       replace("message 25 \"Leaving the notices.\\n\"", "message 25 \"Leaving the notices, %s.\\n\""),
       {"{file}:{line:message 25 }: message 25 (leaving the module): directive 1 \"%s\" has no value; the module "
        "passes no values (write %% for a percent sign)"}},
      {"a message the module shows left out", drop_entry("message 7 "),
       {"{file}:{last}: message 7 (the user menu) is missing; the module shows it with no values"}},
      {"a message the module never shows", append("message 35 \"spare\"\n"),
       {"{file}:{last}: warning: message 35 is not shown by the module"}},
      {"an unterminated text",
       replace("message 25 \"Leaving the notices.\\n\"", "message 25 \"Leaving the notices.\\n"),
       {"{file}:{line:message 25 }: message 25: unterminated text (no closing \" before the entry at line "
        "{line:message 8 })"}},
      {"a yes/no option with another answer", replace("option 4 yesno no", "option 4 yesno maybe"),
       {"{file}:{line:option 4 }: option 4 yesno: expected yes or no, found \"maybe\""}},
      {"the operator key given as yes/no", replace("option 1 key \"SYSOP\"", "option 1 yesno yes"),
       {"{file}:{line:option 1 }: option 1 (the key that makes a user an operator) must be a key: write option 1 "
        "key \"NAME\""}},
      {"an option the module reads left out", replace("option 4 yesno no\n", "\n"),
       {"{file}:{last}: option 4 (whether logon delivers notices of every category or only category 0) is "
        "missing; write option 4 yesno yes (or no)"}},
      {"an option the module never reads", append("option 2 yesno yes\n"),
       {"{file}:{last}: warning: option 2 is not read by the module"}},
      {"several findings, in line order",
       both(both(append("message 36 \"spare\"\n"), drop_entry("message 7 ")),
            replace("message 20 \"%s  %s  %s\\n\"", "message 20 \"%s  %s  %c\\n\"")),
       {"{file}:{line:message 20 }: message 20 (one line of the subject list): directive 3 \"%c\" takes a "
        "character, but value 3 (subject) is a text: use %s",
        "{file}:{last}: message 7 (the user menu) is missing; the module shows it with no values",
        "{file}:{last}: warning: message 36 is not shown by the module"}},
      // A fault in the options stops nothing: every fault is listed in one run.
      {"a fault of an option and of two messages, one run",
       both(both(replace("option 4 yesno no", "option 4 yesno maybe"),
                 replace("message 25 \"Leaving the notices.\\n\"", "message 25 \"Leaving, %s.\\n\"")),
            replace("message 20 \"%s  %s  %s\\n\"", "message 20 \"%s  %s\\n\"")),
       {"{file}:{line:option 4 }: option 4 yesno: expected yes or no, found \"maybe\"",
        "{file}:{line:message 25 }: message 25 (leaving the module): directive 1 \"%s\" has no value; the module "
        "passes no values (write %% for a percent sign)",
        "{file}:{line:message 20 }: message 20 (one line of the subject list) has 2 directives, but the module "
        "passes 3 values: date posted (%s), time posted (%s), subject (%s)"}},
      {"faults of the syntax, each at its line, the parse going on after each",
       both(both(replace("option 4 yesno no", "option 4 maybe no"), replace("message 25 \"", "mesage 25 \"")),
            both(replace("message 20 \"%s  %s  %s\\n\"", "message 20 \"%s  %s  \\q%s\\n\""),
                 append("message 6 \"again\"\n"))),
       {"{file}:{line:option 4 }: option 4: unknown kind \"maybe\" (expected key or yesno)",
        "{file}:{line:mesage 25 }: unknown keyword \"mesage\" (expected encoding, option or message)",
        "{file}:{line:message 20 }: bad escape \"\\q\" (use \\n \\r \\t \\e \\\\ \\\" or \\xHH)",
        "{file}:{last}: duplicate message number 6 (first at line {line:message 6 })",
        "{file}:{last}: message 25 (leaving the module) is missing; the module shows it with no values"}},
      // A file written before the module had them: the shipped texts stand in.
      {"the messages added later left out", both(drop_entry("message 57 "), drop_entry("message 58 ")),
       {"{file}:{last}: warning: message 57 (after the text of a category's header) is missing; the shipped text "
        "of " + shipped_file + " is shown (copy it here to word it yourself)",
        "{file}:{last}: warning: message 58 (a notice's text was edited in the field menu; it is stored with X) is "
        "missing; the shipped text of " + shipped_file + " is shown (copy it here to word it yourself)"},
       true},
  };
  return cases;
}

// The exact standard error text, and the number of errors in it, from which the tests derive the
// exit code and the expected standard output.
struct expected_output {
  std::string err;
  size_t errors = 0;
};

// What compile prints on standard error for case c over text: its findings,
// then, with errors, the line that says what became of the .mcv (outcome).
expected_output expected_for(const compile_case& c, const std::string& text, const std::string& file,
                             const std::string& mcv, const std::string& outcome) {
  expected_output e;
  for (const auto& f : c.findings) {
    e.err += expand(f, text, file) + "\n";
    // Anything not marked as a warning counts as an error. The case with several findings has
    // three, the last a warning, so errors is 2 and the closing line says "2 errors; ".
    if (f.find(": warning: ") == std::string::npos) ++e.errors;
  }
  // Warnings alone bring no closing line, and the tests then expect exit code 0.
  if (e.errors > 0)
    e.err += file + ": " + std::to_string(e.errors) + (e.errors == 1 ? " error; " : " errors; ") + mcv + " " +
             outcome + "\n";
  return e;
}

// Each case gets its own directory, so no output of an earlier case can hide a file written by
// this one. Standard error is compared whole, which pins the order of the findings as well as
// their wording.
TEST(compile_tool, check_reports_each_fault_at_its_line_and_writes_nothing) {
  for (const auto& c : compile_cases()) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    const std::string file = (dir.path() / "korvane.msg").string(), mcv = (dir.path() / "korvane.mcv").string();
    const std::string text = c.change(shipped_messages());
    write_file(file, text);
    const expected_output expected = expected_for(c, text, file, mcv, "was not written");

    program_result r = run_program(host, {"compile", "--check", file}, dir.path());
    EXPECT_EQ(r.exit_code, expected.errors > 0 ? 1 : 0);
    EXPECT_EQ(r.err, expected.err);
    // A file with warnings only still ends in "no errors", since the warnings go to standard
    // error.
    EXPECT_EQ(r.out, expected.errors > 0 ? "" : "checked " + file + " against " + module_file + ": no errors\n");
    // Holds for the cases that pass as well: --check leaves no compiled file even when nothing is
    // wrong.
    EXPECT_FALSE(fs::exists(mcv));
  }
}

// Compiles the untouched shipped file first and keeps its bytes, then compiles the changed source
// over it. With errors the old bytes must still be there; with warnings alone the file is judged
// by whether its content should differ.
TEST(compile_tool, compile_keeps_the_last_good_output_on_an_error) {
  for (const auto& c : compile_cases()) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    const std::string file = (dir.path() / "korvane.msg").string(), mcv = (dir.path() / "korvane.mcv").string();
    write_file(file, shipped_messages());
    ASSERT_EQ(run_program(host, {"compile", file}, dir.path()).exit_code, 0);
    const std::string good = read_whole(mcv);

    const std::string text = c.change(shipped_messages());
    write_file(file, text);
    const expected_output expected = expected_for(c, text, file, mcv, "is left as it was");

    program_result r = run_program(host, {"compile", file}, dir.path());
    EXPECT_EQ(r.exit_code, expected.errors > 0 ? 1 : 0);
    EXPECT_EQ(r.err, expected.err);
    if (expected.errors > 0) {
      EXPECT_EQ(read_whole(mcv), good);
    } else {
      EXPECT_EQ(r.out, "compiled " + file + " to " + mcv + "\n");
      // A warning does not stop the compile.
      if (c.compiles_as_shipped) {
        // The two dropped messages are filled in from the shipped file, so the result must match
        // the first compile byte for byte.
        EXPECT_EQ(read_whole(mcv), good);
      } else {
        // The remaining cases without errors add an unused message or option, so different bytes
        // prove that the file was really written again.
        EXPECT_NE(read_whole(mcv), good);
      }
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    // Directory order is unspecified, hence the sort. The exact list shows that neither a failed
    // nor a finished compile leaves a temporary file behind.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"korvane.mcv", "korvane.msg", "program.err", "program.out"}));
  }
}

// The baseline for the case table: if the shipped file itself had findings, each edited copy would
// show them too and the exact comparisons would fail.
TEST(compile_tool, the_shipped_file_passes_without_a_finding) {
  scratch_dir dir;
  const std::string file = (dir.path() / "korvane.msg").string(), mcv = (dir.path() / "korvane.mcv").string();
  write_file(file, shipped_messages());
  program_result check = run_program(host, {"compile", "--check", file}, dir.path());
  EXPECT_EQ(check.exit_code, 0);
  EXPECT_EQ(check.err, "");
  program_result compile = run_program(host, {"compile", file}, dir.path());
  EXPECT_EQ(compile.exit_code, 0);
  EXPECT_EQ(compile.err, "");
  // Loads the compiled file through the library, so the output is shown to be readable and not
  // merely present.
  EXPECT_NE(korvane::message_file::load(mcv)->message(34), nullptr);
}

TEST(compile_tool, the_module_is_found_by_the_file_name_or_named) {
  scratch_dir dir;
  const std::string copy = (dir.path() / "wording.msg").string();
  write_file(copy, shipped_messages());
  // An empty err means that the wording is not compared, as with the reason dlopen gives, which
  // belongs to the system. The loop then still asks for some message when the exit code is not 0.
  // Neither absent.msg nor korvane.mcv is created here, yet the second gets its own message: the
  // name ending decides before existence does.
  struct tool_case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  } cases[] = {
      {{"compile", "--check", copy}, 1,
       copy + ": no module " + KORVANE_BINARY_DIR + "/wording.so to check it against (NAME.msg belongs to NAME.so; "
                                                    "name the module with --module)\n"},
      {{"compile", "--check", "--module", module_file, copy}, 0, ""},
      {{"compile", "--check", "--module", copy, copy}, 1, ""},  // not a module: dlopen's reason
      {{"compile", (dir.path() / "absent.msg").string()}, 1,
       (dir.path() / "absent.msg").string() + ": no such message file\n"},
      {{"compile", (dir.path() / "korvane.mcv").string()}, 1,
       (dir.path() / "korvane.mcv").string() + ": a compiled file; give the .msg source\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    program_result r = run_program(host, c.args, dir.path());
    EXPECT_EQ(r.exit_code, c.exit_code);
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
    if (c.exit_code != 0) {
      EXPECT_NE(r.err, "");
    }
  }
}

// A sysop edits the running board's korvane.msg badly and restarts: serve
// names the fault and stops, and the board's korvane.mcv stays as it was.
TEST(serve_start, refuses_a_bad_message_file_and_keeps_the_compiled_one) {
  scratch_dir dir;
  const fs::path board = dir.path() / "board";
  // Running an empty script is enough to create the board with its message file and compiled file;
  // the asserts below stop the test if that did not happen.
  program_result first = run_program(host, {"script", "--data", board.string(), "/dev/null"}, dir.path());
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const fs::path source = board / "korvane.msg", compiled = board / "korvane.mcv";
  const std::string good = read_whole(compiled);
  ASSERT_FALSE(good.empty());
  write_file(board / "korvane.toml", "port = 0\n");

  const std::string text = replace("message 20 \"%s  %s  %s\\n\"", "message 20 \"%s  %s\\n\"")(shipped_messages());
  write_file(source, text);
  // Both files may have been written within the same clock tick, so the source is dated 10 seconds
  // after the compiled file to make it clearly the newer one.
  fs::last_write_time(source, fs::last_write_time(compiled) + std::chrono::seconds(10));

  // A server that did start would keep running, so reaching the limit is itself the sign of
  // failure.
  program_result serve = run_program(host, {"serve", "--data", board.string()}, dir.path(), std::chrono::seconds(30));
  EXPECT_FALSE(serve.timed_out) << "the board started";
  EXPECT_EQ(serve.exit_code, 1);
  EXPECT_EQ(serve.out.find("listening"), std::string::npos) << serve.out;
  // The closing line is joined on before the expansion, and the fault's line number is looked up
  // in the edited text. The result is searched for within standard error, so other output around
  // it does no harm.
  const std::string fault = expand(
      "{file}:{line:message 20 }: message 20 (one line of the subject list) has 2 directives, but the module passes "
      "3 values: date posted (%s), time posted (%s), subject (%s)\n" +
          source.string() + ": 1 error; " + compiled.string() + " is left as it was",
      text, source.string());
  EXPECT_NE(serve.err.find("korvane-host serve: module korvane: " + fault), std::string::npos) << serve.err;
  EXPECT_EQ(read_whole(compiled), good);

  // Started again unchanged, it refuses again: the bad source stays newer.
  program_result again = run_program(host, {"serve", "--data", board.string()}, dir.path(), std::chrono::seconds(30));
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(read_whole(compiled), good);
}

// A board whose korvane.msg was written before messages 57 and 58 existed
// (it has the module's first messages, 6 to 56) starts, says in its log
// that the shipped texts stand in, and shows them: 57 is the blank line
// after a category's header.
TEST(serve_start, a_file_without_the_messages_added_later_still_starts) {
  scratch_dir dir;
  const fs::path board = dir.path() / "board";
  ASSERT_EQ(run_program(host, {"script", "--data", board.string(), "/dev/null"}, dir.path()).exit_code, 0);
  const fs::path source = board / "korvane.msg";
  write_file(source, both(drop_entry("message 57 "), drop_entry("message 58 "))(shipped_messages()));
  // Without a newer source the host could go on using the compiled file from the first run, which
  // still has both messages.
  fs::last_write_time(source, fs::last_write_time(board / "korvane.mcv") + std::chrono::seconds(10));
  write_file(dir.path() / "header.script",
             "account opr keys=SYSOP ansi=off\naccount ann ansi=off\nlogon opr\nlogon ann\n"
             "enter opr K C\ntype opr 5\ntype opr Welcome to category five.\ntype opr /s\nenter ann K N5\n");

  program_result r =
      run_program(host, {"script", "--data", board.string(), (dir.path() / "header.script").string()}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The empty "ann| " line in the middle is message 57. Matching the lines around it as one string
  // fails if the blank line is lost or doubled.
  EXPECT_NE(r.out.find("ann| Your choice: Welcome to category five.\nann| \nann| Notices\n"), std::string::npos)
      << r.out;
  const std::string log = read_whole(board / "korvane.log");
  for (const char* number : {"57", "58"})
    EXPECT_NE(log.find(std::string("warning: message ") + number), std::string::npos) << log;
}

}  // namespace
