// The data-file operations modules call: names resolved inside the data
// directory, records through the selected file for the current channel, the
// selection stack, and what a closed channel leaves behind.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "server/datafiles/test_records.h"
#include "server/host_api/host_api.h"
#include "tests/support/temp_dir.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

constexpr unsigned longest = 120;

// A runtime of the test's own on a fresh data directory with the board's
// storage, attached as the board attaches its own.
class host_ops_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    spdlog::set_level(spdlog::level::off);
    ASSERT_FALSE(dir_.empty());
    write(dir_ / "korvane.keys", "key 0 0 30\nkey 1 30 30\n");
    rt_.open_storage();
    attach_runtime(rt_);
  }
  void TearDown() override {
    detach_runtime(rt_);
    spdlog::set_level(spdlog::level::info);
  }
  static void write(const fs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
  }

  temp_dir folder_{"korvane-datafile"};
  const fs::path& dir_ = folder_.path();
  runtime rt_{dir_};
};

TEST_F(host_ops_fixture, open_resolves_inside_the_data_directory_with_its_keys_file) {
  host_data_file* f = host_open_data_file("korvane.dat", longest);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(fs::exists(dir_ / "korvane.dat"));
  host_close_data_file(f);
  for (const char* bad : {"..\\outside.dat", "/etc/x.dat", "missing.dat", ""}) {
    SCOPED_TRACE(bad);
    rt_.startup_errors().clear();
    EXPECT_EQ(host_open_data_file(bad, longest), nullptr);
    ASSERT_EQ(rt_.startup_errors().size(), 1u);
    if (std::string(bad) == "missing.dat") {
      EXPECT_NE(rt_.startup_errors()[0].find("missing.keys"), std::string::npos);
    }
  }
  EXPECT_EQ(host_open_data_file(nullptr, longest), nullptr);
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "outside.dat"));
}

TEST_F(host_ops_fixture, records_go_through_the_selected_file_for_the_current_channel) {
  host_data_file* f = host_open_data_file("korvane.dat", longest);
  ASSERT_NE(f, nullptr);
  host_select_data_file(f);
  std::string a = make_record("alpha", "1", "A"), b = make_record("beta", "2", "B");
  EXPECT_EQ(host_insert_record(a.data(), unsigned(a.size())), 1);
  EXPECT_EQ(host_insert_record(b.data(), unsigned(b.size())), 1);

  std::vector<char> buffer(longest, '\0');
  current_channel = 1;
  ASSERT_EQ(host_fetch_record(buffer.data(), "alpha", 0, host_fetch_equal), 1);
  EXPECT_EQ(std::string(buffer.data(), a.size()), a);
  current_channel = 2;
  // The walk's key is the field in the very buffer the record lands in.
  ASSERT_EQ(host_fetch_record(buffer.data(), "alpha", 0, host_fetch_equal), 1);
  ASSERT_EQ(host_fetch_record(buffer.data(), buffer.data(), 0, host_fetch_greater), 1);
  EXPECT_EQ(std::string(buffer.data(), b.size()), b);
  EXPECT_EQ(host_delete_record(), 1);  // channel 2's record: beta
  current_channel = 1;
  std::string a2 = make_record("alpha", "1", "A2");
  EXPECT_EQ(host_update_record(a2.data(), unsigned(a2.size())), 1);
  EXPECT_EQ(f->file->records_with_key(0, "alpha"), std::vector<std::string>{a2});
  EXPECT_TRUE(f->file->records_with_key(0, "beta").empty());

  // Bad requests answer 0 and change nothing.
  EXPECT_EQ(host_fetch_record(buffer.data(), "alpha", 2, host_fetch_equal), 0);
  EXPECT_EQ(host_fetch_record(buffer.data(), "alpha", 0, 6), 0);
  EXPECT_EQ(host_fetch_record(buffer.data(), nullptr, 0, host_fetch_equal), 0);
  EXPECT_EQ(host_insert_record(nullptr, 10), 0);
  host_close_data_file(f);
}

TEST_F(host_ops_fixture, key_without_nul_is_read_no_further_than_its_field) {
  host_data_file* f = host_open_data_file("korvane.dat", longest);
  ASSERT_NE(f, nullptr);
  host_select_data_file(f);
  std::string r = make_record(std::string(30, 'k'), "", "FULL");
  ASSERT_EQ(host_insert_record(r.data(), unsigned(r.size())), 1);
  // 30 key bytes and then more non-NUL bytes: only the field counts.
  std::string key = std::string(30, 'k') + "overrun";
  std::vector<char> buffer(longest);
  EXPECT_EQ(host_fetch_record(buffer.data(), key.c_str(), 0, host_fetch_equal), 1);
  host_close_data_file(f);
}

TEST_F(host_ops_fixture, selection_stack_is_bounded_and_tolerates_nothing_selected) {
  const auto& selection = rt_.data_file_selection();
  std::vector<char> buffer(longest);
  std::string r = make_record("k", "k", "R");
  // Nothing selected, or a null selection: no crash, nothing done.
  host_restore_data_file();
  EXPECT_EQ(host_fetch_record(buffer.data(), "k", 0, host_fetch_equal), 0);
  host_select_data_file(nullptr);
  EXPECT_EQ(host_insert_record(r.data(), unsigned(r.size())), 0);
  EXPECT_EQ(host_update_record(r.data(), unsigned(r.size())), 0);
  EXPECT_EQ(host_delete_record(), 0);
  host_restore_data_file();

  host_data_file* one = host_open_data_file("one.dat", longest);
  host_data_file* two = host_open_data_file("two.dat", longest);
  write(dir_ / "one.keys", "key 0 0 30\nkey 1 30 30\n");
  write(dir_ / "two.keys", "key 0 0 30\nkey 1 30 30\n");
  one = host_open_data_file("one.dat", longest);
  two = host_open_data_file("two.dat", longest);
  ASSERT_TRUE(one && two);
  host_select_data_file(one);
  host_select_data_file(two);
  EXPECT_EQ(rt_.selected_data_file(), two);
  host_restore_data_file();
  EXPECT_EQ(rt_.selected_data_file(), one);
  for (int i = 0; i < 40; ++i) host_select_data_file(two);
  EXPECT_EQ(selection.size(), data_file_selection_limit);
  // Closing the selected file leaves nothing selected, not a dangling handle.
  host_close_data_file(two);
  EXPECT_EQ(rt_.selected_data_file(), nullptr);
  EXPECT_EQ(host_insert_record(r.data(), unsigned(r.size())), 0);
  while (!selection.empty()) host_restore_data_file();
  host_close_data_file(one);

  // A handle a host service made and closes itself behaves the same.
  host_data_file* own = rt_.adopt_data_file(rt_.storage()->open_keyed_file(dir_ / "own.dat", dir_ / "one.keys", longest), "own.dat");
  host_select_data_file(own);
  EXPECT_TRUE(rt_.close_data_file(own));
  EXPECT_EQ(rt_.selected_data_file(), nullptr);
  host_restore_data_file();
}

// A routine that restores the selection ends the walks it left open: the
// next fetch reads the file as it is then, written by another connection too.
TEST_F(host_ops_fixture, restoring_the_selection_ends_open_walks) {
  host_data_file* f = host_open_data_file("korvane.dat", longest);
  ASSERT_NE(f, nullptr);
  host_select_data_file(f);
  for (const char* k : {"alpha", "beta", "gamma"}) {
    std::string r = make_record(k, "", k);
    ASSERT_EQ(host_insert_record(r.data(), unsigned(r.size())), 1);
  }
  std::vector<char> buffer(longest, '\0');
  current_channel = 3;
  ASSERT_EQ(host_fetch_record(buffer.data(), "", 0, host_fetch_greater_or_equal), 1);
  host_restore_data_file();
  auto other = rt_.storage()->open_keyed_file(dir_ / "korvane.dat", dir_ / "korvane.keys", longest);
  ASSERT_TRUE(other->insert(make_record("alphb", "", "alphb")));
  host_select_data_file(f);
  ASSERT_EQ(host_fetch_record(buffer.data(), buffer.data(), 0, host_fetch_greater), 1);
  EXPECT_EQ(tag_of(std::string(buffer.data(), 65)), "alphb");
  ASSERT_EQ(host_fetch_record(buffer.data(), buffer.data(), 0, host_fetch_greater), 1);
  EXPECT_EQ(tag_of(std::string(buffer.data(), 64)), "beta");
  host_close_data_file(f);
}

TEST_F(host_ops_fixture, closed_channel_is_forgotten_in_every_file) {
  host_data_file* f = host_open_data_file("korvane.dat", longest);
  ASSERT_NE(f, nullptr);
  host_select_data_file(f);
  std::string r = make_record("k", "k", "R");
  ASSERT_EQ(host_insert_record(r.data(), unsigned(r.size())), 1);
  std::vector<char> buffer(longest);
  channel& c = rt_.open_channel({});
  const int number = c.number;
  serve_channel(rt_, c);
  ASSERT_EQ(host_fetch_record(buffer.data(), "k", 0, host_fetch_equal), 1);
  serve_system(rt_);
  rt_.close_channel(c);
  // The next user on that channel number cannot reach the previous user's record.
  current_channel = number;
  EXPECT_EQ(host_delete_record(), 0);
  EXPECT_EQ(f->file->records_with_key(0, "k").size(), 1u);
  host_close_data_file(f);
}

}  // namespace
}  // namespace korvane
