// The host key: made once with mode 0600 and then only read, its fingerprint
// the one OpenSSH's own ssh-keygen prints, and a damaged or foreign key file
// refused by name and left as it is.
#include "server/ssh/host_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Reads in binary so that comparisons are byte for byte; a file that cannot be opened gives an
// empty string.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The mask drops the file type bits and keeps the permissions. A missing file gives 0, since st
// starts zeroed, and so fails a comparison with 0600.
unsigned mode_of(const fs::path& file) {
  struct stat st {};
  ::stat(file.c_str(), &st);
  return st.st_mode & 0777;
}

// The output of a command, or nullopt when it failed.
std::optional<std::string> run(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
  // pclose returns the shell's exit status, so a command that printed something and then failed
  // still gives nullopt.
  if (::pclose(p) != 0) return std::nullopt;
  return out;
}

TEST(host_key, made_once_private_and_then_only_read) {
  temp_dir dir;
  host_key first = load_or_make_host_key(dir.path());
  EXPECT_TRUE(first.made_now);
  EXPECT_EQ(first.file, dir.path() / "ssh_host_ed25519_key");
  EXPECT_EQ(mode_of(first.file), 0600u);
  EXPECT_EQ(first.fingerprint.rfind("SHA256:", 0), 0u) << first.fingerprint;
  // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters, the last one partly
  // filled, with the '=' padding left off.
  EXPECT_EQ(first.fingerprint.size(), 7u + 43u) << "unpadded base64 of 32 bytes";
  EXPECT_FALSE(fs::exists(dir.path() / "ssh_host_ed25519_key.new"));

  // Comparing the bytes as well as the fingerprint shows that the second call did not even rewrite
  // the same key.
  const std::string bytes = read_file(first.file);
  host_key again = load_or_make_host_key(dir.path());
  EXPECT_FALSE(again.made_now);
  EXPECT_EQ(again.fingerprint, first.fingerprint);
  EXPECT_EQ(read_file(first.file), bytes);
}

TEST(host_key, fingerprint_is_the_one_openssh_prints) {
  if (!run("command -v ssh-keygen >/dev/null")) GTEST_SKIP() << "ssh-keygen missing (scripts/setup installs openssh-client)";
  temp_dir dir;
  host_key key = load_or_make_host_key(dir.path());
  // Asks for SHA256 by name, so the result does not depend on ssh-keygen's default hash.
  std::optional<std::string> printed = run("ssh-keygen -l -E sha256 -f '" + key.file.string() + "'");
  ASSERT_TRUE(printed) << "ssh-keygen could not read the key file";
  // "256 SHA256:... comment (ED25519)"
  EXPECT_NE(printed->find(" " + key.fingerprint + " "), std::string::npos) << *printed << " vs " << key.fingerprint;
  EXPECT_NE(printed->find("(ED25519)"), std::string::npos) << *printed;
}

TEST(host_key, a_key_others_may_read_is_made_private) {
  temp_dir dir;
  host_key made = load_or_make_host_key(dir.path());
  ::chmod(made.file.c_str(), 0644);
  // The second call finds 0644 and must tighten it; the unchanged fingerprint shows that the key
  // was kept and not made anew.
  host_key again = load_or_make_host_key(dir.path());
  EXPECT_TRUE(again.tightened);
  EXPECT_EQ(mode_of(made.file), 0600u);
  EXPECT_EQ(again.fingerprint, made.fingerprint);
}

TEST(host_key, refuses_a_file_that_is_no_ed25519_key_and_leaves_it) {
  const bool have_keygen = run("command -v ssh-keygen >/dev/null").has_value();
  // The cases fail at two different steps: garbage, an empty file and an encrypted key are stopped
  // by the import, while the ECDSA key imports well and is stopped by the type check.
  struct {
    const char* name;
    std::string command;  // makes the key file in $DIR; empty: write contents
    std::string contents;
    const char* error;
  } cases[] = {
      {"garbage", "", "not a key\n", "is not a private key this host can read"},
      {"empty", "", "", "is not a private key this host can read"},
      {"ecdsa key", "ssh-keygen -q -t ecdsa -N '' -f \"$DIR/ssh_host_ed25519_key\"", "", "not ssh-ed25519"},
      {"passphrase", "ssh-keygen -q -t ed25519 -N secret-words -f \"$DIR/ssh_host_ed25519_key\"", "",
       "is not a private key this host can read"},
  };
  for (const auto& c : cases) {
    // Without ssh-keygen the garbage and empty cases still run, since they write their files
    // directly.
    if (!c.command.empty() && !have_keygen) continue;
    temp_dir dir;
    fs::path file = dir.path() / "ssh_host_ed25519_key";
    if (c.command.empty()) {
      std::ofstream(file, std::ios::binary) << c.contents;
      ::chmod(file.c_str(), 0600);
    } else {
      // DIR is set in the same shell that runs the command, so the command's own "$DIR" expands to
      // this case's directory.
      ASSERT_TRUE(run("DIR='" + dir.path().string() + "'; " + c.command)) << c.name;
    }
    // Taken before the load, so that the last check can tell a refusal from a refusal that also
    // replaced or altered the file.
    const std::string before = read_file(file);
    try {
      load_or_make_host_key(dir.path());
      // Reached only when the load returned without throwing. Another exception type is not caught
      // here and fails the test by itself.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const host_key_error& e) {
      // The message must name the full path, followed by the reason for this case, so a sysop can
      // tell which file is meant.
      EXPECT_NE(std::string(e.what()).find(file.string() + ": "), std::string::npos) << c.name << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.name << ": " << e.what();
    }
    EXPECT_EQ(read_file(file), before) << c.name << ": the file was changed";
  }
}

}  // namespace
}  // namespace korvane
