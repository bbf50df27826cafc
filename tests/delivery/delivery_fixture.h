// A board for delivery tests: a fresh data directory whose korvane.msg shows
// each delivery message as one plain line ("N15 date time|subject|body" and so
// on), notice and reader records written straight into korvane.dat, and
// scripted sessions played against it. Key texts are built here by hand, not
// with the module's own builders, so a wrong key format in the module shows.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/filler_messages.h"
#include "tests/support/refuse_inserts.h"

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

inline std::string key_text(uint16_t date, uint16_t time) {
  char text[32];
  std::snprintf(text, sizeof text, "\x05%5u%5u", static_cast<unsigned>(date), static_cast<unsigned>(time));
  return text;
}

inline std::string repeat_key_text(uint16_t expiry) {
  char text[32];
  std::snprintf(text, sizeof text, "\x05%5u99999", static_cast<unsigned>(expiry));
  return text;
}

// The listing-key form a notice is stored with.
enum class listing { ordinary, repeat_as_written, switched_to_repeat };

struct notice_spec {
  std::string subject;
  uint16_t posted_date = 0;
  uint16_t posted_time = 0;
  listing form = listing::ordinary;
  uint8_t flags = 0;  // FLAG_REPEAT is added for the repeating forms
  char category = '0';
  uint16_t expiry_date = pack_date(2030, 1, 1);
  std::string required_key, excluded_key, class_name, attachment;
  uint8_t min_age = 0, max_age = 99;
  std::string body = "body";
};

// The record bytes a stored notice of spec has: fixed part, body, NUL.
inline std::string notice_bytes(const notice_spec& spec) {
  std::string bytes(252 + spec.body.size(), '\0');
  auto* n = reinterpret_cast<notice_record*>(bytes.data());
  std::string primary;
  uint8_t flags = spec.flags;
  switch (spec.form) {
    case listing::ordinary:
      primary = key_text(spec.posted_date, spec.posted_time);
      break;
    case listing::repeat_as_written:
      primary = key_text(static_cast<uint16_t>(spec.expiry_date + 1), spec.posted_time);
      flags |= FLAG_REPEAT;
      break;
    case listing::switched_to_repeat:
      primary = repeat_key_text(spec.expiry_date);
      flags |= FLAG_REPEAT;
      break;
  }
  std::memcpy(n->primary_key, primary.data(), primary.size());
  std::string posted = key_text(spec.posted_date, spec.posted_time);
  std::memcpy(n->posted_key, posted.data(), posted.size());
  n->posted_date = spec.posted_date;
  n->posted_time = spec.posted_time;
  std::memcpy(n->subject, spec.subject.data(), std::min<size_t>(spec.subject.size(), 50));
  std::memcpy(n->required_key, spec.required_key.data(), std::min<size_t>(spec.required_key.size(), 15));
  std::memcpy(n->class_name, spec.class_name.data(), std::min<size_t>(spec.class_name.size(), 15));
  n->min_age = spec.min_age;
  n->max_age = spec.max_age;
  n->notice_flags = flags;
  n->expiry_date = spec.expiry_date;
  std::memcpy(n->excluded_key, spec.excluded_key.data(), std::min<size_t>(spec.excluded_key.size(), 15));
  n->category = spec.category;
  std::memcpy(n->attachment_name, spec.attachment.data(), std::min<size_t>(spec.attachment.size(), 81));
  std::memcpy(bytes.data() + 251, spec.body.data(), spec.body.size());
  return bytes;
}

// A reader record with the given times, as the logon routine stores it.
inline std::string reader_bytes(const std::string& user_id, uint16_t last_logon, uint16_t last_logoff,
                                uint16_t previous_logon) {
  std::string bytes(252, '\0');
  bytes[0] = '\x01';
  std::memcpy(bytes.data() + 1, user_id.data(), user_id.size());
  std::memcpy(bytes.data() + 30, &last_logon, 2);
  std::memcpy(bytes.data() + 32, &last_logoff, 2);
  std::memcpy(bytes.data() + 34, &previous_logon, 2);
  return bytes;
}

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
    dir_ = fs::path(KORVANE_BINARY_DIR) / "tests" / "delivery_data" / name;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The host fills in the other shipped files and never overwrites ours.
    write_messages(false);
    std::ostringstream transcript;
    script_result r = run_script("", "init.script", dir_, transcript);
    ASSERT_TRUE(r.ok) << r.error;
  }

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
  void insert(const notice_spec& spec) { insert(notice_bytes(spec)); }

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
