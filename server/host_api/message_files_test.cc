// The message-file operations modules call, over a real data directory: the
// source compiled beside the compiled file, options, messages shown on the
// channel served, open failures kept for the loader, and the check against
// the module being initialised.
#include <gtest/gtest.h>

#include <filesystem>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "host/host.h"
#include "server/host_api/host_api.h"
#include "server/messages/message_file.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A runtime of the test's own on a fresh data directory, attached as the
// board attaches its own.
class message_ops : public ::testing::Test {
 protected:
  void SetUp() override { korvane::attach_runtime(rt_); }
  void TearDown() override { korvane::detach_runtime(rt_); }
  korvane::temp_dir dir_{"korvane-msg"};
  korvane::runtime rt_{dir_.path()};
};

TEST_F(message_ops, open_compiles_the_source_beside_it) {
  write_file(dir_.path() / "korvane.msg", "option 4 yesno yes\noption 5 yesno no\noption 1 key \"SYSOP\"\n"
                                          "message 25 \"Bye, %s.\\n\"\n");
  host_message_file* file = host_open_message_file("korvane.mcv");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(fs::exists(dir_.path() / "korvane.mcv"));
  host_select_message_file(file);
  EXPECT_NE(host_option_yes_no(4), 0);
  EXPECT_EQ(host_option_yes_no(5), 0);
  EXPECT_EQ(host_option_yes_no(1), 0);  // a key option is no yes
  EXPECT_EQ(host_option_yes_no(3), 0);  // missing

  korvane::channel& c = rt_.open_channel({});
  korvane::serve_channel(rt_, c);
  host_emit_message(25, "Ann");
  host_emit_message(99);          // not in the file: nothing
  host_emit_message(25);          // missing value: nothing in its place
  EXPECT_EQ(c.output, "Bye, Ann.\nBye, .\n");
  korvane::serve_system(rt_);
  host_emit_message(25, "nobody");  // no channel served: shown nowhere
  EXPECT_EQ(c.output, "Bye, Ann.\nBye, .\n");

  host_close_message_file(file);
  EXPECT_EQ(rt_.selected_message_file, nullptr);
  EXPECT_EQ(host_option_yes_no(4), 0);
}

TEST_F(message_ops, colour_codes_in_what_a_module_fills_in_become_colour_and_leave_plain_text_behind) {
  write_file(dir_.path() / "korvane.msg", "message 25 \"|15%s|07\\n\"\n");
  host_message_file* file = host_open_message_file("korvane.mcv");
  ASSERT_NE(file, nullptr);
  host_select_message_file(file);
  korvane::channel& c = rt_.open_channel({});
  korvane::serve_channel(rt_, c);
  host_emit_message(25, "||Down |12tonight");
  // The message's own text is the sysop's: only the value is coloured.
  EXPECT_EQ(c.output, "|15|Down \x1b[1;31mtonight\x1b[0m|07\n");
  // What a terminal without ANSI is sent: the text without the codes.
  EXPECT_EQ(korvane::strip_ansi(c.output), "|15|Down tonight|07\n");
  rt_.colour_codes = false;
  c.output.clear();
  host_emit_message(25, "||Down |12tonight");
  EXPECT_EQ(c.output, "|15||Down |12tonight|07\n");
  korvane::serve_system(rt_);
  host_close_message_file(file);
}

TEST_F(message_ops, open_failures_return_null_and_keep_the_reason) {
  write_file(dir_.path() / "korvane.msg", "message 6 \"menu\"\nmessage 7 \"%q\"\n");
  EXPECT_EQ(host_open_message_file("korvane.mcv"), nullptr);
  EXPECT_FALSE(fs::exists(dir_.path() / "korvane.mcv"));
  EXPECT_EQ(host_open_message_file("absent.mcv"), nullptr);
  EXPECT_EQ(host_open_message_file("../korvane.mcv"), nullptr);
  const auto& errors = rt_.startup_errors();
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_NE(errors[0].find("korvane.msg:2: bad directive \"%q\""), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("absent.mcv: cannot open"), std::string::npos) << errors[1];
  EXPECT_NE(errors[2].find("leaves the data directory"), std::string::npos) << errors[2];
}

// The module being initialised has a table: the file it opens is checked,
// from the source when there is one, else the compiled file itself.
TEST_F(message_ops, open_checks_the_file_against_the_initialising_module) {
  static const module_message_use rows[] = {{25, "leaving", 1, 0, {{host_value::text, "name"}}}};
  static const module_option_use options[] = {{4, module_option_yes_no, "every category"}};
  const module_messages table = {rows, 1, options, 1};
  rt_.initialising_messages = &table;
  const fs::path source = dir_.path() / "korvane.msg", compiled = dir_.path() / "korvane.mcv";

  write_file(source, "option 4 yesno yes\nmessage 25 \"Bye, %s.\\n\"\nmessage 26 \"spare\"\n");
  host_message_file* file = host_open_message_file("korvane.mcv");
  ASSERT_NE(file, nullptr);  // a warning does not stop the start
  host_close_message_file(file);
  const std::string good = read_file(compiled);

  write_file(source, "option 4 yesno yes\nmessage 25 \"Bye.\\n\"\n");
  fs::last_write_time(source, fs::last_write_time(compiled) + std::chrono::seconds(10));
  EXPECT_EQ(host_open_message_file("korvane.mcv"), nullptr);
  EXPECT_EQ(read_file(compiled), good);

  fs::remove(source);
  korvane::message_catalog lacking;
  lacking.options[4] = {};
  write_file(compiled, korvane::encode_message_catalog(lacking));
  EXPECT_EQ(host_open_message_file("korvane.mcv"), nullptr);
  rt_.initialising_messages = nullptr;

  const auto& errors = rt_.startup_errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], source.string() + ":2: message 25 (leaving) has 0 directives, but the module passes 1 value: "
                                         "name (%s)\n" +
                           source.string() + ": 1 error; " + compiled.string() + " is left as it was");
  EXPECT_EQ(errors[1], compiled.string() + ": message 25 (leaving) is missing; the module shows it with 1 value: "
                                           "name (%s)");
}

// A message the module added later (57 here) that the board's file lacks:
// the shipped file's text is shown, and the file starts the board, as it did
// before the module had that message. Also when the board's compiled file is
// newer than its source (compiled before the upgrade, so lacking it too),
// and when there is no source at all. Without a shipped text it is missing.
TEST_F(message_ops, a_message_added_later_falls_back_to_the_shipped_text) {
  static const module_message_use rows[] = {{25, "leaving", 0, 0, {}}, {57, "after a header", 0, 1, {}}};
  const module_messages table = {rows, 2, nullptr, 0};
  korvane::temp_dir shipped{"korvane-shipped"};
  write_file(shipped.path() / "korvane.msg", "message 25 \"Shipped bye.\"\nmessage 57 \"[end]\"\n");
  const fs::path source = dir_.path() / "korvane.msg", compiled = dir_.path() / "korvane.mcv";
  const std::string old_file = "message 25 \"Bye.\"\n";
  auto compiled_before_the_upgrade = [&] {
    korvane::message_catalog before;
    before.messages[25] = "Bye.";
    write_file(compiled, korvane::encode_message_catalog(before));
  };
  auto open = [&]() -> const korvane::message_file* {
    rt_.initialising_messages = &table;
    host_message_file* file = host_open_message_file("korvane.mcv");
    rt_.initialising_messages = nullptr;
    return file ? file->file.get() : nullptr;
  };

  rt_.shipped_dir = shipped.path();
  struct start_case {
    const char* what;
    std::function<void()> prepare;
  } cases[] = {
      {"a source without it", [&] { write_file(source, old_file); }},
      {"a compiled file newer than the source, both without it",
       [&] {
         compiled_before_the_upgrade();
         fs::last_write_time(source, fs::last_write_time(compiled) - std::chrono::seconds(10));
       }},
      {"a compiled file alone, without it",
       [&] {
         fs::remove(source);
         compiled_before_the_upgrade();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    const korvane::message_file* file = open();
    ASSERT_NE(file, nullptr) << (rt_.startup_errors().empty() ? "" : rt_.startup_errors().back());
    ASSERT_NE(file->message(57), nullptr);
    EXPECT_EQ(*file->message(57), "[end]");
    EXPECT_EQ(*file->message(25), "Bye.");  // the sysop's own wording stays
  }
  EXPECT_TRUE(rt_.startup_errors().empty());

  rt_.shipped_dir.clear();
  write_file(source, old_file);
  fs::last_write_time(source, fs::last_write_time(compiled) + std::chrono::seconds(10));
  EXPECT_EQ(open(), nullptr);
  ASSERT_EQ(rt_.startup_errors().size(), 1u);
  EXPECT_NE(rt_.startup_errors()[0].find("message 57 (after a header) is missing"), std::string::npos)
      << rt_.startup_errors()[0];
}

}  // namespace
