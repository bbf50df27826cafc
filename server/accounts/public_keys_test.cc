// Public key lines as users paste them, with keys made by the real
// ssh-keygen: the fingerprint is the one ssh-keygen prints, and every kind
// of wrong text (a private key above all) is refused with its reason.
#include "server/accounts/public_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test_support::read_whole;
using test_support::run_program;

struct made_key {
  std::string public_line;   // the .pub file
  std::string private_text;  // the private key file
  std::string fingerprint;   // as ssh-keygen -l prints it
};

// A key made by ssh-keygen in folder, with the comment given.
made_key make_key(const fs::path& folder, const std::string& type, const std::string& bits,
                  const std::string& comment) {
  fs::path file = folder / (type + bits);
  std::vector<std::string> args = {"-q", "-t", type, "-N", "", "-C", comment, "-f", file.string()};
  if (!bits.empty()) args.insert(args.begin() + 3, {"-b", bits});
  auto made = run_program("/usr/bin/ssh-keygen", args, folder);
  EXPECT_EQ(made.exit_code, 0) << made.err;
  auto listed = run_program("/usr/bin/ssh-keygen", {"-l", "-E", "sha256", "-f", file.string() + ".pub"}, folder);
  std::string fingerprint = listed.out.substr(listed.out.find(' ') + 1);
  fingerprint = fingerprint.substr(0, fingerprint.find(' '));
  return {read_whole(file.string() + ".pub"), read_whole(file), fingerprint};
}

class public_keys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fs::exists("/usr/bin/ssh-keygen")) GTEST_SKIP() << "ssh-keygen missing (scripts/setup installs it)";
  }
  temp_dir dir_;
};

TEST_F(public_keys, a_pub_line_is_read_with_its_fingerprint_and_comment) {
  struct row {
    const char* type;
    const char* bits;
    const char* ssh_name;
  } rows[] = {{"ed25519", "", "ssh-ed25519"}, {"ecdsa", "256", "ecdsa-sha2-nistp256"}, {"rsa", "2048", "ssh-rsa"}};
  for (const auto& r : rows) {
    made_key k = make_key(dir_.path(), r.type, r.bits, "ann@laptop  home");
    ssh_public_key key = read_public_key(k.public_line);
    EXPECT_EQ(key.type, r.ssh_name);
    EXPECT_EQ(key.fingerprint, k.fingerprint) << r.type;
    EXPECT_EQ(key.comment, "ann@laptop  home");
    EXPECT_EQ(k.public_line, key.type + " " + key.blob + " ann@laptop  home\n") << "kept as the .pub line holds it";
    // Without a comment, with blanks around it, with a CR: the same key.
    EXPECT_EQ(read_public_key("  " + key.type + "\t" + key.blob + "\r\n").blob, key.blob);
  }
}

TEST_F(public_keys, wrong_texts_are_refused_with_their_reason) {
  made_key k = make_key(dir_.path(), "ed25519", "", "ann@laptop");
  made_key small = make_key(dir_.path(), "rsa", "1024", "old");
  std::string line = k.public_line.substr(0, k.public_line.size() - 1);
  std::string blob = line.substr(12, line.find(' ', 12) - 12);
  std::string damaged = blob;
  damaged[20] = damaged[20] == 'A' ? 'B' : 'A';
  struct row {
    std::string text;
    const char* refusal;
  } rows[] = {
      {"", "no key given"},
      {"  \r\n", "no key given"},
      {k.private_text, "that is a private key"},
      {k.private_text.substr(0, k.private_text.find('\n')), "that is a private key"},  // its first line pasted
      {"hello there", "not an OpenSSH public key"},
      {"from=\"10.0.0.1\" " + line, "not an OpenSSH public key"},  // an authorized_keys line's options
      {"ssh-ed25519", "the key's type is there but not the key"},
      {"ssh-ed25519 " + damaged.substr(0, 30), "the key is damaged"},
      {"ssh-rsa " + blob, "the key is damaged"},  // an ed25519 key named as RSA
      {line + "\n" + line, "more than one line"},
      {line + " bad\x1b[2Jcomment", "control characters"},
      {small.public_line, "that RSA key has 1024 bits"},
      {std::string(key_line_max + 1, 'A'), "longer than 4096 bytes"},
      {"---- BEGIN SSH2 PUBLIC KEY ----", "SSH2 file format"},
  };
  for (const auto& r : rows) {
    try {
      read_public_key(r.text);
      ADD_FAILURE() << "taken: " << r.text;
    } catch (const key_refusal& e) {
      EXPECT_NE(std::string(e.what()).find(r.refusal), std::string::npos) << e.what();
      // Whatever was pasted, the answer never repeats it.
      if (r.text.size() > 20) {
        EXPECT_EQ(std::string(e.what()).find(r.text.substr(0, 20)), std::string::npos);
      }
    }
  }
}

TEST_F(public_keys, a_long_comment_is_cut_at_a_characters_end) {
  made_key k = make_key(dir_.path(), "ed25519", "", "x");
  std::string line = k.public_line.substr(0, k.public_line.size() - 2);  // without "x\n"
  std::string comment = std::string(key_comment_max - 1, 'c') + "\xc3\xa9" + "more";
  ssh_public_key key = read_public_key(line + comment);
  EXPECT_EQ(key.comment, std::string(key_comment_max - 1, 'c'));
}

}  // namespace
}  // namespace korvane
