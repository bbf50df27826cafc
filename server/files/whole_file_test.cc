// Tests of reading a whole file: every byte as it is, and a file that cannot
// be read named, after the caller's prefix, with why.
#include "server/files/whole_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace korvane {
namespace {

// Writes files into a temporary directory and reads them back through read_whole_file, then
// provokes both kinds of failure, at opening and at the first read, and checks each part of the
// exception.
TEST(read_whole_file, gives_every_byte_as_it_is) {
  temp_dir dir;
  const char raw[] = "line\r\nNUL \0 and \xff high\n\x1a";
  // The explicit length keeps the bytes after the embedded NUL; the - 1 drops only the literal's
  // own terminator.
  const std::string bytes(raw, sizeof raw - 1);
  for (const std::string& content : {std::string(), bytes}) {
    std::filesystem::path file = dir.path() / "f";
    // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
    // closed before it is read.
    std::ofstream(file, std::ios::binary) << content;
    EXPECT_EQ(read_whole_file(file), content);
  }
}

TEST(read_whole_file, names_what_it_cannot_read_and_why) {
  temp_dir dir;
  // On Linux a directory opens for reading and fails at its first read, so opened is true and the
  // text leaves out the reason, which why still carries.
  struct {
    const char* name;
    std::filesystem::path file;
    bool opened;
    std::string text;
    std::string why;
  } cases[] = {
      {"missing", dir.path() / "absent", false, "the font " + (dir.path() / "absent").string() +
                                                    ": cannot be read: No such file or directory",
       "No such file or directory"},
      {"a folder", dir.path(), true, "the font " + dir.path().string() + ": cannot be read", "Is a directory"},
  };
  for (const auto& c : cases) {
    try {
      read_whole_file(c.file, "the font ");
      ADD_FAILURE() << c.name << ": read";
    } catch (const whole_file_error& e) {
      EXPECT_EQ(e.what(), c.text) << c.name;
      EXPECT_EQ(e.opened, c.opened) << c.name;
      EXPECT_EQ(e.why, c.why) << c.name;
    }
  }
}

}  // namespace
}  // namespace korvane
