// The data file dump, against every storage engine: the exact JSON lines of
// the contract, and a clear error for a file that is not there.
#include "server/storage/dump.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "server/datafiles/test_records.h"
#include "tests/support/storage_engines.h"

namespace korvane {
namespace {

using dump_fixture = engine_test;

// Checks the dump's exact text and its error for a missing file, running both tests on each
// storage engine through the parameterised fixture.
TEST_P(dump_fixture, writes_one_exact_json_line_per_record_in_key0_order) {
  {
    // The block closes the file before the dump reads it.
    auto f = engine_->open_keyed_file(dir_ / "test.dat", dir_ / "test.keys", 120);
    std::string notice = make_record("\x05  812\x1b\x01", "q\"b\\s\xe9\x7f", "");
    notice.resize(62);
    ASSERT_TRUE(f->insert(notice));
    // The explicit length 7 keeps the trailing zero byte, which a plain C string would lose.
    ASSERT_TRUE(f->insert(std::string("\x01SYSOP\0", 7)));
  }
  std::ostringstream out;
  dump_data_file(*engine_, dir_ / "test.dat", out);
  // Adds up to the 62 bytes of the notice: 8 + 22 zeros, 7 + 23 zeros, then 2 more.
  std::string hex_notice =
      "0520203831321b01" + std::string(44, '0') + "7122625c73e97f" + std::string(46, '0') + "0000";
  // SYSOP was inserted second but comes first, since its key 0 starts with 0x01, below 0x05.
  EXPECT_EQ(out.str(),
            "{\"key0\": \"\\u0001SYSOP\", \"key1\": \"\", \"length\": 7, \"hex\": \"015359534f5000\"}\n"
            "{\"key0\": \"\\u0005  812\\u001b\\u0001\", \"key1\": \"q\\\"b\\\\s\\u00e9\\u007f\", \"length\": 62, "
            "\"hex\": \"" + hex_notice + "\"}\n");
}

TEST_P(dump_fixture, missing_file_is_an_error_naming_it_and_is_not_made) {
  std::ostringstream out;
  try {
    dump_data_file(*engine_, dir_ / "absent.dat", out);
    FAIL() << "dumped";
  } catch (const data_file_error& e) {
    // A result of 0 means the message begins with the path.
    EXPECT_EQ(std::string(e.what()).rfind((dir_ / "absent.dat").string() + ": ", 0), 0u) << e.what();
  }
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "absent.dat"));
}

INSTANTIATE_TEST_SUITE_P(engines, dump_fixture, ::testing::ValuesIn(storage_engines()), engine_name);

}  // namespace
}  // namespace korvane
