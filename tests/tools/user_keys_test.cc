// korvane-host user keys add, list and remove, run as a sysop runs them,
// with keys made by the real ssh-keygen: a key from an argument, a file or
// standard input; each wrong text refused with status 2 and its reason (a
// private key never echoed); the stored comment printed safely; and every
// change in the audit log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/session/data_directory.h"
#include "server/storage/storage_engine.h"
#include "tests/support/board_process.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
namespace ts = korvane::test_support;

namespace {

// KORVANE_BINARY_DIR has to be a string literal, since it is joined to the path by literal
// concatenation at compile time.
const std::string host = KORVANE_BINARY_DIR "/korvane-host";

// Gives each test a board of its own with one account, Ann, and a key pair that is not yet on her
// account. The tests run the real program as a separate process, so one step sees another's work
// only through what was stored in the board's directory.
class user_keys : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp leaves it at once and the test body does not run, so nothing below needs to
    // allow for a missing ssh-keygen.
    if (!fs::exists("/usr/bin/ssh-keygen")) GTEST_SKIP() << "ssh-keygen missing (scripts/setup installs it)";
    ts::prepare_data_directory(board_);
    korvane::fill_data_directory(board_);
    auto store = korvane::open_storage(board_)->open_account_store();
    korvane::account ann;
    ann.user_id = "Ann";
    store->save(ann);
    key_ = make_key("ann", "ann@laptop");
  }

  // An ed25519 key pair made by ssh-keygen; the path of its private half.
  fs::path make_key(const std::string& name, const std::string& comment) {
    fs::path file = dir_.path() / name;
    // The empty -N sets no passphrase, so ssh-keygen has nothing to ask. It writes the private
    // half to file and the public half beside it with .pub added.
    auto made = ts::run_program("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", comment, "-f", file},
                                dir_.path());
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns a path.
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return file;
  }
  // Takes the second field of ssh-keygen's listing: "256 SHA256:abc ann@laptop (ED25519)" gives
  // "SHA256:abc". This checks the tool's fingerprints against an independent source.
  std::string fingerprint_of(const fs::path& key) {
    auto listed = ts::run_program("/usr/bin/ssh-keygen", {"-l", "-E", "sha256", "-f", key.string() + ".pub"},
                                  dir_.path());
    std::string fields = listed.out.substr(listed.out.find(' ') + 1);
    return fields.substr(0, fields.find(' '));
  }

  // user keys ACTION --data BOARD REST...
  ts::program_result run(const std::string& action, std::vector<std::string> rest, const fs::path& input = "/dev/null") {
    std::vector<std::string> args = {"user", "keys", action, "--data", board_.string()};
    args.insert(args.end(), rest.begin(), rest.end());
    return ts::run_program(host, args, dir_.path(), std::chrono::seconds(60), input);
  }

  // Declared before board_, whose initializer uses its path; members are initialized in the order
  // of declaration.
  korvane::temp_dir dir_{"korvane-user-keys"};
  fs::path board_ = dir_.path() / "board";
  // The private half; tests add ".pub" to reach the public one.
  fs::path key_;
};

TEST_F(user_keys, a_key_is_added_from_each_source_listed_and_removed) {
  const std::string line = ts::read_whole(key_.string() + ".pub");
  const std::string fingerprint = fingerprint_of(key_);
  fs::path second = make_key("second", "second key"), third = make_key("third", "");

  // The line goes in without its final newline, as a pasted argument would. The user is typed
  // "ann", but the answer must name the account as stored, "Ann".
  auto added = run("add", {"ann", line.substr(0, line.size() - 1)});
  EXPECT_EQ(added.exit_code, 0) << added.err;
  EXPECT_EQ(added.out, "added the ssh-ed25519 key " + fingerprint + " to Ann\n");
  EXPECT_EQ(run("add", {"Ann", "--file", second.string() + ".pub"}).exit_code, 0);
  // With neither a key argument nor --file, the key is read from standard input, here the third
  // key's public file.
  EXPECT_EQ(run("add", {"ANN"}, third.string() + ".pub").exit_code, 0) << "from standard input";

  auto listed = run("list", {"ann"});
  EXPECT_EQ(listed.exit_code, 0);
  EXPECT_NE(listed.out.find("1  ssh-ed25519  " + fingerprint + "  added "), std::string::npos) << listed.out;
  // One search spans the end of row 1 and the start of row 2, so it proves the order of the rows
  // as well as their contents.
  EXPECT_NE(listed.out.find("  ann@laptop\n2  ssh-ed25519  " + fingerprint_of(second)), std::string::npos)
      << listed.out;
  EXPECT_NE(listed.out.find("second key\n3  ssh-ed25519  " + fingerprint_of(third)), std::string::npos)
      << listed.out;

  // By its number, then by its fingerprint.
  EXPECT_EQ(run("remove", {"ann", "2"}).out, "removed the ssh-ed25519 key " + fingerprint_of(second) + " from Ann\n");
  // Removes the first key by fingerprint, leaving only the third.
  EXPECT_EQ(run("remove", {"ann", fingerprint}).out, "removed the ssh-ed25519 key " + fingerprint + " from Ann\n");
  listed = run("list", {"ann"});
  EXPECT_EQ(listed.out.find(fingerprint), std::string::npos);
  // Numbers are positions in the current list, not lasting ids: the key listed as 3 is now 1, and
  // is removed by that number next.
  EXPECT_NE(listed.out.find("1  ssh-ed25519  " + fingerprint_of(third)), std::string::npos) << listed.out;
  ASSERT_EQ(run("remove", {"ann", "1"}).exit_code, 0);
  EXPECT_EQ(run("list", {"ann"}).out, "Ann has no SSH keys\n");

  const std::string audit = ts::read_file_text(board_ / "audit.log");
  // The newline right after the fingerprint shows that the entry ends there, without the key's
  // comment.
  EXPECT_NE(audit.find("sysop tool: user keys add Ann: ssh-ed25519 " + fingerprint + "\n"), std::string::npos)
      << audit;
  EXPECT_NE(audit.find("sysop tool: user keys remove Ann: ssh-ed25519 " + fingerprint + "\n"), std::string::npos)
      << audit;
  EXPECT_EQ(audit.find("keys list"), std::string::npos) << "a listing changes nothing";
}

TEST_F(user_keys, wrong_input_is_refused_with_its_reason_and_changes_nothing) {
  const std::string line = ts::read_whole(key_.string() + ".pub");
  // The rows below rely on Ann holding exactly this one key: it makes the duplicate a duplicate
  // and gives the range "from 1 to 1". Here the line keeps its final newline, which is accepted
  // too.
  ASSERT_EQ(run("add", {"ann", line}).exit_code, 0);
  const std::string private_text = ts::read_whole(key_);
  // The line ends in a newline, so writing it twice gives two lines. The unnamed stream closes at
  // the end of the statement, so the file is complete before the tool reads it.
  std::ofstream(dir_.path() / "two.pub") << line << line;
  // One run of the tool and its expected outcome; what labels the row in a failure message.
  struct row {
    const char* what;
    std::string action;
    std::vector<std::string> rest;
    fs::path input;
    int exit_code;
    std::string err;
  } rows[] = {
      {"not a key", "add", {"ann", "hello world"}, "/dev/null", 2,
       "not an OpenSSH public key: its line starts with the key's type, such as ssh-ed25519\n"},
      {"the private key as the file", "add", {"ann", "--file", key_.string()}, "/dev/null", 2,
       "that is a private key, which must stay with its owner: give the public key instead, the one line of the "
       ".pub file beside it (such as ~/.ssh/id_ed25519.pub)\n"},
      {"the private key on standard input", "add", {"ann"}, key_, 2,
       "that is a private key, which must stay with its owner: give the public key instead, the one line of the "
       ".pub file beside it (such as ~/.ssh/id_ed25519.pub)\n"},
      {"a duplicate", "add", {"ann", "--file", key_.string() + ".pub"}, "/dev/null", 2,
       "that key is there already (" + fingerprint_of(key_) + ")\n"},
      {"two keys", "add", {"ann", "--file", (dir_.path() / "two.pub").string()}, "/dev/null", 2,
       "that is more than one line: give one key, the one line of a .pub file\n"},
      {"nothing on standard input", "add", {"ann"}, "/dev/null", 2,
       "no key given: give the one line of a public key file (.pub)\n"},
      {"a file not there", "add", {"ann", "--file", "/nonexistent.pub"}, "/dev/null", 2,
       "/nonexistent.pub: cannot be read\n"},
      {"no such user", "add", {"nobody", line}, "/dev/null", 1, "no such user nobody\n"},
      {"no such number", "remove", {"ann", "2"}, "/dev/null", 2,
       "no such key: give a number from 1 to 1, or a fingerprint as the list shows it\n"},
      {"no such fingerprint", "remove", {"ann", "SHA256:none"}, "/dev/null", 2,
       "no such key: give a number from 1 to 1, or a fingerprint as the list shows it\n"},
  };
  for (const auto& r : rows) {
    auto result = run(r.action, r.rest, r.input);
    EXPECT_EQ(result.exit_code, r.exit_code) << r.what;
    // Compared whole, not searched, so any echo of the private key beside the reason would fail
    // here.
    EXPECT_EQ(result.err, r.err) << r.what;
    EXPECT_EQ(result.out, "") << r.what;
  }
  auto listed = run("list", {"ann"});
  EXPECT_NE(listed.out.find("1  ssh-ed25519  " + fingerprint_of(key_)), std::string::npos);
  // The leading newline ties the match to the start of a row, so a "2 " inside a fingerprint or
  // date cannot match.
  EXPECT_EQ(listed.out.find("\n2 "), std::string::npos) << listed.out;
  // The private key's body is in no file the board wrote.
  std::string body_line = private_text.substr(private_text.find('\n') + 1, 40);
  // body_line is the 40 characters after the private key's header line, so it would turn up if the
  // key's text had been copied into either log.
  for (const char* file : {"korvane.log", "audit.log"})
    EXPECT_EQ(ts::read_file_text(board_ / file).find(body_line), std::string::npos) << file;
}

// A comment is held to what a terminal shows as text; one stored with
// control characters by other means is printed escaped.
TEST_F(user_keys, a_stored_comment_is_printed_safely) {
  const std::string line = ts::read_whole(key_.string() + ".pub");
  auto store = korvane::open_storage(board_)->open_account_store();
  // Writes straight to the store, past the checks of the add command. The time is in seconds since
  // 1970: 216000 / 86400 = 2.5 days, which is noon UTC on 1970-01-03.
  ASSERT_TRUE(store->add_ssh_key("Ann", {"ssh-ed25519", "AAAA", "evil\x1b[2J", "SHA256:x\x07", 216000}));
  // The fingerprint is escaped as well as the comment: each control byte comes out as four visible
  // characters, such as \x07.
  EXPECT_EQ(run("list", {"ann"}).out, "1  ssh-ed25519  SHA256:x\\x07  added 1970-01-03  evil\\x1b[2J\n");
}

}  // namespace
