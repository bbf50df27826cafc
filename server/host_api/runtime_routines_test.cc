// The runtime routines modules call: files kept inside the data directory,
// number reading, bounded copies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "host/host.h"
#include "server/config/config.h"
#include "server/host_api/host_api.h"
#include "tests/support/storage_engines.h"

namespace fs = std::filesystem;

namespace {

// Gives each test a fresh temporary root and an attached runtime on which no storage is opened.
// Attachment names such as email\7.att therefore end up as plain files on disk here, unlike in
// reference_files.
class runtime_files : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the X characters in place, so the pattern has to be a string of its own
    // that can be changed.
    std::string pattern = (fs::temp_directory_path() / "korvane-rt-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    // The data directory sits one level below the root, so a name that escapes through a single
    // ".." would leave its file in root_, where a test can see it.
    fs::create_directory(root_ / "data");
    rt_ = std::make_unique<korvane::runtime>(root_ / "data");
    korvane::attach_runtime(*rt_);
  }
  void TearDown() override {
    // Detaching comes first because the exported records point into the runtime's channel and
    // would dangle once it is destroyed.
    korvane::detach_runtime(*rt_);
    rt_.reset();
    std::error_code error;
    fs::remove_all(root_, error);
  }
  fs::path data() const { return root_ / "data"; }
  static std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path root_;
  std::unique_ptr<korvane::runtime> rt_;
};

}  // namespace

TEST_F(runtime_files, names_outside_the_data_directory_are_refused) {
  struct refused_case {
    const char* name;
    const char* mode;
  };
  // Bad modes are refused before the name is looked at: "rw" because w is no modifier, "wbb"
  // because b repeats. The last two rows have acceptable names and modes and fail in fopen, since
  // reading creates no folders.
  const refused_case cases[] = {
      {"../x", "w"},      {"/etc/x", "r"},         {"a\\..\\..\\x", "w"}, {"..\\x", "w"},
      {"\\x", "w"},       {"", "w"},               {"email\\..", "w"},    {"ok.txt", "q"},
      {"ok.txt", "rw"},   {"ok.txt", "wbb"},       {"ok.txt", ""},        {"ok.txt", nullptr},
      {nullptr, "w"},     {"missing.txt", "r"},    {"no\\such\\dir.txt", "r"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(host_open_file(c.name, c.mode), nullptr) << (c.name ? c.name : "(null)") << " " << (c.mode ? c.mode : "");
  }
  // Nothing was made anywhere: not beside the data directory, not inside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
  // Folders are made only after both mode and name are accepted, so a refused write leaves not
  // even an empty email folder.
  EXPECT_TRUE(fs::is_empty(data()));
}

TEST_F(runtime_files, backslash_names_make_folders_inside_the_data_directory) {
  host_file* file = host_open_file("email\\7.att", "w");
  ASSERT_NE(file, nullptr);
  const char text[] = "REPORT.TXT";
  EXPECT_EQ(host_write_file(text, 1, std::strlen(text), file), std::strlen(text));
  EXPECT_EQ(host_close_file(file), 0);
  EXPECT_EQ(read_file(data() / "email" / "7.att"), "REPORT.TXT");

  // Appending in text mode, then reading back in binary mode.
  file = host_open_file("email/7.att", "at");
  // Mode "at" reaches fopen as "a", and the forward slash names the same file, so the new byte
  // lands after the ten already there.
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(host_write_file("!", 1, 1, file), 1u);
  EXPECT_EQ(host_close_file(file), 0);
  file = host_open_file("email\\7.att", "rb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(host_close_file(file), 0);
  EXPECT_EQ(read_file(data() / "email" / "7.att"), "REPORT.TXT!");

  EXPECT_EQ(host_write_file("x", 1, 1, nullptr), 0u);
  EXPECT_NE(host_close_file(nullptr), 0);
}

namespace {

// A runtime whose storage is the row's engine, chosen as a board chooses it.
class reference_files : public korvane::engine_test {
 protected:
  void SetUp() override {
    engine_test::SetUp();
    // The variable must be set before the runtime opens its storage; rows without a remove
    // function run with it left alone.
    if (GetParam().remove) ::setenv(korvane::storage_variable, korvane::test_postgresql::database_for(dir_).c_str(), 1);
    rt_ = std::make_unique<korvane::runtime>(dir_);
    rt_->open_storage();
    korvane::attach_runtime(*rt_);
  }
  void TearDown() override {
    korvane::detach_runtime(*rt_);
    // The runtime goes before the base class cleans up, so nothing still holds the storage by
    // then.
    rt_.reset();
    ::unsetenv(korvane::storage_variable);
    engine_test::TearDown();
  }
  std::unique_ptr<korvane::runtime> rt_;
};

}  // namespace

// The module writes an attachment reference as a file; it is kept where the
// storage keeps references, for every host of the board to read.
TEST_P(reference_files, attachment_references_are_kept_by_the_storage) {
  host_file* file = host_open_file("email\\12.att", "wt");
  ASSERT_NE(file, nullptr);
  // The array has 12 bytes: nine characters, two written nulls and the literal's own terminator.
  // Passing sizeof name - 1 sends 11, where strlen would stop at 9 and lose the nulls.
  const char name[] = "RULES.TXT\0\0";
  EXPECT_EQ(host_write_file(name, 1, sizeof name - 1, file), sizeof name - 1);
  EXPECT_EQ(host_close_file(file), 0);
  // Append mode first copies the 11 stored bytes into the temporary file; closing then stores all
  // 12 as the new content.
  file = host_open_file("email/12.att", "a");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(host_write_file("!", 1, 1, file), 1u);
  EXPECT_EQ(host_close_file(file), 0);
  // Read and closed: nothing changes.
  file = host_open_file("email\\12.att", "r");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(host_close_file(file), 0);
  EXPECT_EQ(host_open_file("email\\13.att", "r"), nullptr);

  // The references are read through a separately opened storage, so the check doesn't rely on what
  // the runtime holds in memory.
  auto references = GetParam().open(dir_)->open_mail_references();
  EXPECT_EQ(references->read(12), std::string("RULES.TXT\0\0!", 12));
  EXPECT_EQ(references->numbers(), std::vector<uint32_t>{12});
  // Other names in email/ stay plain files.
  file = host_open_file("email\\notes.txt", "w");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(host_close_file(file), 0);
  EXPECT_TRUE(fs::exists(dir_ / "email" / "notes.txt"));
  EXPECT_EQ(references->numbers(), std::vector<uint32_t>{12});
}

INSTANTIATE_TEST_SUITE_P(engines, reference_files, ::testing::ValuesIn(korvane::storage_engines()),
                         korvane::engine_name);

TEST(runtime_routines, text_to_int_reads_a_sign_and_leading_digits) {
  struct number_case {
    const char* text;
    int16_t value;
  };
  // Blanks are not skipped and one sign is taken, so " 5" and "--1" give 0. The running value is
  // capped at 100000 on each digit, which keeps twenty nines from overflowing before the result is
  // clamped to 32767.
  const number_case cases[] = {
      {"12", 12},         {"0", 0},           {"-1", -1},           {"+5", 5},          {"99", 99},
      {"100", 100},       {"7x", 7},          {"12 13", 12},        {"abc", 0},         {"", 0},
      {"-", 0},           {"--1", 0},         {" 5", 0},            {"x5", 0},          {"32767", 32767},
      {"32768", 32767},   {"99999999999999999999", 32767},          {"-32768", -32768}, {"-32769", -32768},
      {"-99999999999", -32768},               {"000000000000000042", 42},               {nullptr, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(host_text_to_int(c.text), c.value) << (c.text ? c.text : "(null)");
}

TEST(runtime_routines, copy_bounded_never_writes_past_size) {
  struct bounded_case {
    const char* from;
    size_t size;
    const char* expected;  // nullptr: the buffer is untouched
  };
  // The size includes the terminator: "abcdef" with size 4 keeps three characters, and with size 1
  // only the null fits.
  const bounded_case cases[] = {
      {"abcdef", 0, nullptr}, {"abcdef", 1, ""},  {"abcdef", 4, "abc"}, {"abc", 4, "abc"},
      {"ab", 4, "ab"},        {"", 4, ""},        {nullptr, 4, ""},
  };
  for (const auto& c : cases) {
    char buffer[8];
    // The filler makes a write at or past the given size visible.
    std::memset(buffer, '#', sizeof buffer);
    host_copy_bounded(buffer, c.from, c.size);
    if (!c.expected) {
      EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(8, '#'));
      continue;
    }
    EXPECT_STREQ(buffer, c.expected);
    for (size_t i = c.size; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '#') << "byte " << i << " size " << c.size;
  }
}

TEST(runtime_routines, copies_fills_and_lengths) {
  char text[16] = "hello";
  host_copy_text(text + 1, text);  // overlapping copy keeps the text
  EXPECT_STREQ(text, "hhello");
  host_copy_text(text, nullptr);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(host_text_length("abc"), 3u);
  EXPECT_EQ(host_text_length(nullptr), 0u);

  unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Bytes 1 to 5 move to offsets 2 to 6, so the first two and the last byte keep their values. The
  // source comes first, the reverse of memmove.
  host_copy_bytes(bytes, bytes + 2, 5);  // from, to, count; overlapping
  EXPECT_EQ(std::memcmp(bytes, "\x01\x02\x01\x02\x03\x04\x05\x08", 8), 0);
  // The count comes before the value, unlike memset; swapped, this call would write 171 bytes into
  // an array of 8.
  host_fill(bytes, 3, 0xAB);
  EXPECT_EQ(std::memcmp(bytes, "\xAB\xAB\xAB\x02\x03\x04\x05\x08", 8), 0);
}
