// A board for the command tests: a fresh data directory whose korvane.msg
// shows every message as one plain marker line ("<6>", "<31 1 01/01/26
// 09:00:00|subject>", ...), so a test reads exactly which messages a line
// produced, in order, whatever the shipped wording. Scripts are played with
// the host's own script runner; korvane.dat is read back byte for byte.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/refuse_inserts.h"
#include "tests/support/test_storage.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "records/records.h"
#include "server/datafiles/keyed_file.h"
#include "server/dates/dates.h"
#include "server/script/script_runner.h"
#include "server/storage/storage_engine.h"

namespace korvane::commands_test {

namespace fs = std::filesystem;

constexpr unsigned notice_file_max = 4000 + 252;  // the host's default text room less 384, + 252

// The day and moment of a script that sets no clock.
inline const uint16_t first_day = pack_date(2026, 1, 1);
inline const uint16_t nine_am = pack_time(9, 0, 0);

// One script command and what every channel received while it ran.
struct turn {
  std::string command;
  std::string output;  // "NAME| line\n" for each line
};

inline std::vector<turn> turns_of(const std::string& transcript) {
  std::vector<turn> turns;
  std::istringstream in(transcript);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("> ", 0) == 0)
      turns.push_back({line.substr(2), ""});
    else if (!turns.empty())
      turns.back().output += line + "\n";
  }
  return turns;
}

inline uint16_t word_at(const std::string& bytes, size_t offset) {
  uint16_t value = 0;
  std::memcpy(&value, bytes.data() + offset, 2);
  return value;
}

inline std::string text_at(const std::string& bytes, size_t offset) {
  return std::string(bytes.c_str() + offset);
}

inline std::string key_text(uint16_t date, uint16_t time) {
  char text[32];
  std::snprintf(text, sizeof text, "\x05%5u%5u", static_cast<unsigned>(date), static_cast<unsigned>(time));
  return text;
}

// Lines every command script starts with: an operator "opr" (key SYSOP) and a
// user "ann", both logged on; opr is at the operator menu.
inline const std::string operator_at_menu =
    "account opr keys=SYSOP\n"
    "account ann age=40 sex=F\n"
    "logon opr\n"
    "logon ann\n"
    "enter opr K\n";

// The new-notice chain answered down to the editor: a System News notice in
// category 0 with no audience limits, expiring 12/31/26. SUBJECT and BODY
// are the caller's; the editor is saved.
inline std::string write_notice(const std::string& subject, const std::string& body = "body") {
  return "type opr W\n"
         "type opr " + subject + "\n"
         "type opr\ntype opr\ntype opr\ntype opr\ntype opr\ntype opr\n"
         "type opr 1\ntype opr\ntype opr\ntype opr 12/31/26\n"
         "type opr " + body + "\n"
         "type opr /s\n";
}

class commands_board : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    dir_ = fs::path(KORVANE_BINARY_DIR) / "tests" / "commands_data" / (name + test_storage::suffix());
    fs::remove_all(dir_);
    fs::create_directories(dir_.parent_path());
    test_storage::use_for(dir_);
    std::ostringstream transcript;
    script_result r = run_script("", "init.script", dir_, transcript);
    ASSERT_TRUE(r.ok) << r.error;
    write_messages();
  }
  void TearDown() override { test_storage::forget(dir_); }

  void write_messages() {
    std::ofstream out(dir_ / "korvane.msg", std::ios::trunc);
    out << "option 1 key \"SYSOP\"\noption 4 yesno no\n";
    for (int n = 6; n <= 58; ++n) {
      switch (n) {
        case 15: case 16: case 17: case 18:
          out << "message " << n << " \"<" << n << " %s %s|%s|%s>\\n\"\n";
          break;
        case 20: out << "message 20 \"<20 %s %s|%s>\\n\"\n"; break;
        case 31: out << "message 31 \"<31 %d %s %s|%s>\\n\"\n"; break;
        case 34: out << "message 34 \"<34 %s|%d|%d|%s|%s|%s|%s|%s|%s|%s|%s>\\n\"\n"; break;
        default: out << "message " << n << " \"<" << n << ">\\n\"\n"; break;
      }
    }
    out.close();
    fs::remove(dir_ / "korvane.mcv");
  }

  // Plays script; a script error fails the test. The turns of the transcript.
  std::vector<turn> play(const std::string& script) {
    std::ostringstream transcript;
    // The closing "advance 0" takes the board's shutdown output as its own.
    script_result r = run_script(script + "advance 0\n", "commands.script", dir_, transcript);
    EXPECT_TRUE(r.ok) << r.error << "\n" << transcript.str();
    transcript_ = transcript.str();
    return turns_of(transcript_);
  }

  // Every record of korvane.dat in key-0 order.
  std::vector<std::string> records() const {
    std::vector<std::string> out;
    auto data = open_storage(dir_)->open_keyed_file(dir_ / "korvane.dat", dir_ / "korvane.keys", notice_file_max);
    data->for_each(0, [&](std::string_view record) { out.emplace_back(record); });
    return out;
  }
  std::vector<std::string> records_of_type(uint8_t type) const {
    std::vector<std::string> out;
    for (auto& r : records())
      if (!r.empty() && static_cast<uint8_t>(r[0]) == type) out.push_back(r);
    return out;
  }
  std::vector<std::string> notices() const { return records_of_type(notice_type); }

  void insert(const std::string& record) {
    auto data = open_storage(dir_)->open_keyed_file(dir_ / "korvane.dat", dir_ / "korvane.keys", notice_file_max);
    ASSERT_TRUE(data->insert(record));
  }

  // Makes every later insert into korvane.dat fail, as a full disk would.
  void refuse_inserts() { korvane::refuse_inserts(dir_ / "korvane.dat"); }

  fs::path dir_;
  std::string transcript_;
};

// The output of the last turn whose command is command.
inline std::string output_of(const std::vector<turn>& turns, const std::string& command) {
  for (auto it = turns.rbegin(); it != turns.rend(); ++it)
    if (it->command == command) return it->output;
  ADD_FAILURE() << "no command " << command;
  return {};
}

}  // namespace korvane::commands_test

namespace korvane::commands_test {

// A stored notice, built by hand (not with the module's key builders).
struct notice_draft {
  std::string subject;
  uint16_t posted_date = first_day;
  uint16_t posted_time = nine_am;
  uint8_t flags = 0;
  char category = '0';
  uint16_t expiry_date = pack_date(2026, 12, 31);
  std::string required_key;
  uint8_t min_age = 0, max_age = 99;
  std::string body = "body";
};

inline std::string notice_bytes(const notice_draft& draft) {
  std::string bytes(252 + draft.body.size(), '\0');
  auto* n = reinterpret_cast<notice_record*>(bytes.data());
  std::string key = key_text(draft.posted_date, draft.posted_time);
  std::memcpy(n->primary_key, key.data(), key.size());
  std::memcpy(n->posted_key, key.data(), key.size());
  n->posted_date = draft.posted_date;
  n->posted_time = draft.posted_time;
  std::memcpy(n->subject, draft.subject.data(), std::min<size_t>(draft.subject.size(), 50));
  std::memcpy(n->required_key, draft.required_key.data(), std::min<size_t>(draft.required_key.size(), 15));
  n->min_age = draft.min_age;
  n->max_age = draft.max_age;
  n->notice_flags = draft.flags;
  n->expiry_date = draft.expiry_date;
  n->category = draft.category;
  std::memcpy(bytes.data() + 251, draft.body.data(), draft.body.size());
  return bytes;
}

// True when markers appear in output in this order.
inline ::testing::AssertionResult in_order(const std::string& output, const std::vector<std::string>& markers) {
  size_t at = 0;
  for (const auto& m : markers) {
    size_t found = output.find(m, at);
    if (found == std::string::npos)
      return ::testing::AssertionFailure() << "no \"" << m << "\" (in order) in:\n" << output;
    at = found + m.size();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace korvane::commands_test
