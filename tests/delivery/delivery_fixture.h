// A board for delivery tests: a fresh data directory whose korvane.msg shows
// each delivery message as one plain line ("N15 date time|subject|body" and so
// on), notice and reader records written straight into korvane.dat, and
// scripted sessions played against it. Key texts are built here by hand, not
// with the module's own builders, so a wrong key format in the module shows.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/filler_messages.h"
#include "tests/support/notice_records.h"
#include "tests/support/refuse_inserts.h"
#include "tests/support/test_storage.h"

#include <cstdio>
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

namespace korvane::delivery_test {

namespace fs = std::filesystem;

// The host's defaults: text room 4384, so bodies of up to 4000 characters.
constexpr unsigned longest_body = 4000;
constexpr unsigned notice_file_max = longest_body + 252;
constexpr unsigned mail_file_max = 215 + 1 + 4384;

using test_support::key_text;
using test_support::listing;
using test_support::notice_bytes;
using test_support::notice_draft;
using test_support::reach_mark;
using test_support::reader_bytes;
using test_support::reader_marks;
using test_support::seen_at;
using test_support::repeat_key_text;

inline uint16_t word_at(const std::string& bytes, size_t offset) {
  uint16_t value = 0;
  std::memcpy(&value, bytes.data() + offset, 2);
  return value;
}

// Every stored record of a data file, in key-0 order.
inline std::vector<std::string> records_of(const fs::path& file, const fs::path& keys, unsigned max) {
  std::vector<std::string> out;
  auto data = open_storage(file.parent_path())->open_keyed_file(file, keys, max);
  data->for_each(0, [&](std::string_view record) { out.emplace_back(record); });
  return out;
}

// What one channel received, line by line, from a transcript.
inline std::vector<std::string> output_of(const std::string& transcript, const std::string& name) {
  std::vector<std::string> lines;
  std::istringstream in(transcript);
  std::string prefix = name + "| ";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
  }
  return lines;
}

// True when one of lines holds the notice subject as messages 15-18 print it.
inline bool saw(const std::vector<std::string>& lines, const std::string& subject) {
  for (const auto& line : lines) {
    if (line.find("|" + subject + "|") != std::string::npos) return true;
  }
  return false;
}

inline int count_lines(const std::vector<std::string>& lines, const std::string& text) {
  int n = 0;
  for (const auto& line : lines) n += line.find(text) != std::string::npos;
  return n;
}

class delivery_board : public ::testing::Test {
 protected:
  // A fresh data directory filled by the host, with the plain-line messages.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    dir_ = fs::path(KORVANE_BINARY_DIR) / "tests" / "delivery_data" / (name + test_storage::suffix());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    test_storage::use_for(dir_);
    // The host fills in the other shipped files and never overwrites ours.
    write_messages(false);
    std::ostringstream transcript;
    script_result r = run_script("", "init.script", dir_, transcript);
    ASSERT_TRUE(r.ok) << r.error;
  }
  void TearDown() override { test_storage::forget(dir_); }

  // korvane.msg with option 4 as given; the host recompiles it at the next run.
  void write_messages(bool every_category) {
    std::ofstream out(dir_ / "korvane.msg", std::ios::trunc);
    out << "option 1 key \"SYSOP\"\n"
        << "option 4 yesno " << (every_category ? "yes" : "no") << "\n"
        << "message 15 \"N15 %s %s|%s|%s\\n\"\n"
        << "message 16 \"N16 %s %s|%s|%s\\n\"\n"
        << "message 17 \"F17 %s %s|%s|%s\\n\"\n"
        << "message 18 \"F18 %s %s|%s|%s\\n\"\n"
        << "message 55 \"MAIL55\\n\"\n"
        << test_support::filler_messages({15, 16, 17, 18, 55});
    out.close();
    fs::remove(dir_ / "korvane.mcv");
  }

  void insert(const std::string& record) {
    auto data = open_storage(dir_)->open_keyed_file(notice_file(), dir_ / "korvane.keys", notice_file_max);
    ASSERT_TRUE(data->insert(record));
  }
  void insert(const notice_draft& draft) { insert(notice_bytes(draft)); }

  // Plays script; fails the test on a script error. The transcript.
  std::string play(const std::string& script) {
    std::ostringstream transcript;
    script_result r = run_script(script, "delivery.script", dir_, transcript);
    EXPECT_TRUE(r.ok) << r.error << "\n" << transcript.str();
    return transcript.str();
  }

  fs::path notice_file() const { return dir_ / "korvane.dat"; }
  fs::path mail_file() const { return dir_ / "email.dat"; }
  std::vector<std::string> notices_and_readers() const {
    return records_of(notice_file(), dir_ / "korvane.keys", notice_file_max);
  }
  std::vector<std::string> mail_records() const {
    return records_of(mail_file(), dir_ / "email.keys", mail_file_max);
  }

  fs::path dir_;
};

}  // namespace korvane::delivery_test
