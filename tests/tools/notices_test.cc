// korvane-host notices and korvane-host keys, run as a sysop runs them, on a
// board whose korvane.dat and accounts are written here byte for byte: the
// notices decoded, their audience in words, the reach counted by the
// module's own rule, and the keys and classes with the warnings for names no
// account has.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "records/records.h"
#include "server/dates/dates.h"
#include "server/session/board.h"
#include "server/session/data_directory.h"
#include "server/storage/storage_engine.h"
#include "tests/support/notice_records.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using korvane::test_support::notice_bytes;
using korvane::test_support::notice_draft;
using korvane::test_support::program_result;
using korvane::test_support::run_program;

namespace {

// Two tables drive these tests: the accounts, and the notices paired with the line the listing
// should print for them. The fixture writes both into a fresh temporary board, then a test runs
// the host program on it and compares exit code, standard output and standard error. The reach
// figures follow from the accounts, so a change to either table has to be carried by hand into the
// listing lines, the aligned table, the JSON and the key counts. The notice table has to stay in
// posting order, because the listing is compared in that order and the JSON test picks lines by
// index.
const std::string host = KORVANE_BINARY_DIR "/korvane-host";
const uint16_t march_first = korvane::pack_date(2026, 3, 1);
const uint16_t year_end = korvane::pack_date(2026, 12, 31);

// Stores the values as given, with no range check on age or sex; that is what lets the table below
// hold an age of 100 and a small 'm'.
korvane::account person(std::string id, int age, char sex, std::string account_class, std::vector<std::string> keys) {
  korvane::account a;
  a.user_id = std::move(id);
  a.age = age;
  a.sex = sex;
  a.account_class = std::move(account_class);
  a.keys = std::move(keys);
  return a;
}

// Who is on the board. Cyd's sex is stored as a small 'm', which no notice
// for men counts; Dee was stored at 100 when ages ran to 120, and reads as
// 99, so the notices for every age reach her.
const std::vector<korvane::account>& accounts() {
  static const std::vector<korvane::account> everyone = {
      person("Ann", 40, 'F', "Staff", {"EDITOR"}),
      person("Bob", 17, 'M', "", {"editor", "SYSOP"}),
      person("Cyd", 99, 'm', "staff", {}),
      person("Dee", 100, 'F', "", {}),
  };
  return everyone;
}

// Keeps a notice beside its expected line, so that the stored bytes and the listing test are fed
// from the same entry and cannot drift apart.
struct notice_case {
  notice_draft notice;
  std::string line;  // what `notices --reach` prints for it, reach included
};

// The plain notice: no key, class, sex or age limit set here, posted at 09:00 on March 1. Only the
// second differs between notices, so it alone decides their place in the listing.
notice_draft posted(int second, std::string subject) {
  notice_draft n;
  n.subject = std::move(subject);
  n.posted_date = march_first;
  n.posted_time = korvane::pack_time(9, 0, second);
  n.expiry_date = year_end;
  return n;
}

// Builds the plain notice first and then hands it to change, so a case states only what sets it
// apart and may override any default. The change has to take the draft by reference; one that took
// a copy would have no effect.
template <typename Change>
notice_draft posted(int second, std::string subject, Change change) {
  notice_draft n = posted(second, std::move(subject));
  change(n);
  return n;
}

// The notices, in the order they were posted; they are stored in another
// order (key 0 puts repeating ones by their expiry), and listed by posting.
const std::vector<notice_case>& notice_cases() {
  using korvane::FLAG_EMAIL;
  using korvane::FLAG_FEMALE;
  using korvane::FLAG_LOGOFF;
  using korvane::FLAG_MALE;
  using korvane::test_support::listing;
  // Built once and returned by reference. SetUp calls this function separately for rbegin and
  // rend, and the two iterators are a valid range only because both come from this one vector.
  static const std::vector<notice_case> cases = {
      {posted(0, "Welcome"),
       "03/01/26 09:00:00\tSystem News\tno\t0\t12/31/26\tanyone aged 0-99\t4\tWelcome"},
      {posted(2, "For editors", [](notice_draft& n) { n.required_key = "Editor"; }),
       "03/01/26 09:00:02\tSystem News\tno\t0\t12/31/26\tholding Editor, aged 0-99\t2\tFor editors"},
      {posted(4, "Not for sysops",
              [](notice_draft& n) {
                // Bob alone holds SYSOP, so the reach is 4 - 1 = 3.
                n.excluded_key = "SYSOP";
                n.flags = FLAG_LOGOFF;
                // This form and switched_to_repeat below are two different ways a notice is stored
                // as repeating; both must be listed as "yes".
                n.form = listing::repeat_as_written;
              }),
       "03/01/26 09:00:04\tLogoff Message\tyes\t0\t12/31/26\tnot holding SYSOP, aged 0-99\t3\tNot for sysops"},
      {posted(6, "Staff women",
              [](notice_draft& n) {
                // STAFF matches Ann's "Staff" and Cyd's "staff", since case is ignored; the female
                // flag then leaves only Ann, a reach of 1.
                n.class_name = "STAFF";
                n.flags = FLAG_FEMALE;
              }),
       "03/01/26 09:00:06\tSystem News\tno\t0\t12/31/26\tof class STAFF, aged 0-99, female\t1\tStaff women"},
      {posted(8, "Men", [](notice_draft& n) { n.flags = FLAG_MALE; }),
       "03/01/26 09:00:08\tSystem News\tno\t0\t12/31/26\taged 0-99, male\t1\tMen"},
      {posted(10, "Short names",
              [](notice_draft& n) {
                // No account holds AB or is of class GO, so enforcing either name would give a
                // reach of 0. The expected 4 shows that both are passed over.
                n.required_key = "AB";
                n.class_name = "GO";
              }),
       "03/01/26 09:00:10\tSystem News\tno\t0\t12/31/26\tanyone aged 0-99, key \"AB\" ignored (under 3 "
       "characters), class \"GO\" ignored (under 3 characters)\t4\tShort names"},
      {posted(12, "Mistyped",
              [](notice_draft& n) {
                // Neither name belongs to an account, so the reach is 0, and the keys test expects
                // one warning for the key and another for the class.
                n.required_key = "SYSPO";
                n.class_name = "stafff";
                n.flags = FLAG_EMAIL;
                n.category = 'A';
                // The listing and the table have no column for the attachment; only the JSON test
                // sees it.
                n.attachment = "rules.txt";
              }),
       "03/01/26 09:00:12\tE-mail\tno\tA\t12/31/26\tholding SYSPO, of class stafff, aged 0-99\t0\tMistyped"},
      {posted(14, "Grown-ups of either sex",
              [](notice_draft& n) {
                // Both flags together are not the same as none. Bob is out at 17, and Cyd's small
                // 'm' matches neither flag, so Ann and Dee make 2; with no sex flag Cyd would
                // count too and make it 3.
                n.flags = FLAG_MALE | FLAG_FEMALE;
                n.min_age = 18;
                n.form = listing::switched_to_repeat;
              }),
       "03/01/26 09:00:14\tSystem News\tyes\t0\t12/31/26\taged 18-99, male or female\t2\tGrown-ups of either sex"},
      {posted(16, "Caf\xc3\xa9 \x1b[1mnews\t", [](notice_draft& n) { n.category = '\x01'; }),
       "03/01/26 09:00:16\tSystem News\tno\t\\x01\t12/31/26\tanyone aged 0-99\t4\tCaf\xc3\xa9 \\x1b[1mnews\\x09"},
  };
  return cases;
}

// A board the host made, then given the accounts and notices above, a reader
// record and a category header (which the tools pass over).
class notices_board : public ::testing::Test {
 protected:
  // The storage objects are locals, so they are gone before a test starts the host on the same
  // files.
  void SetUp() override {
    // With an empty path board_ would be the relative path "board", and the steps below would
    // write into the current folder.
    ASSERT_FALSE(dir_.path().empty());
    korvane::fill_data_directory(board_);
    auto storage = korvane::open_storage(board_);
    auto store = storage->open_account_store();
    for (const auto& a : accounts()) store->save(a);
    auto data = storage->open_keyed_file(board_ / "korvane.dat", board_ / "korvane.keys", 4000 + 252);
    // Inserted last to first, so a listing that merely followed the order of insertion would come
    // out reversed and fail.
    for (auto it = notice_cases().rbegin(); it != notice_cases().rend(); ++it)
      ASSERT_TRUE(data->insert(notice_bytes(it->notice)));
    ASSERT_TRUE(data->insert(korvane::test_support::reader_bytes("Ann", 1, 2, 3)));
    // The first 11 bytes are one \x04, four spaces, an A and five \x01. "About" fills bytes 251 to
    // 255, and byte 256 stays zero to end the text, so the length remains 257.
    std::string header(252 + 5, '\0');
    header.replace(0, 11, "\x04    A\x01\x01\x01\x01\x01");
    header.replace(251, 5, "About");
    ASSERT_TRUE(data->insert(header));
  }

  program_result run(std::vector<std::string> args) { return run_program(host, args, dir_.path()); }
  std::string data() const { return board_.string(); }

  korvane::temp_dir dir_{"korvane-notices"};
  // Initialised from dir_, so it has to be declared after it.
  fs::path board_ = dir_.path() / "board";
};

TEST_F(notices_board, lists_every_notice_with_its_audience_and_reach) {
  std::string expected;
  for (const auto& c : notice_cases()) expected += c.line + "\n";
  program_result r = run({"notices", "--data", data(), "--reach"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, expected);

  // Without --reach the column is left out, nothing else changes.
  std::string without;
  for (const auto& c : notice_cases()) {
    std::string line = c.line;
    // Cuts from the tab before the reach up to the tab before the subject: "0-99\t4\tWelcome"
    // becomes "0-99\tWelcome". Searching from the end works because a tab inside a subject is
    // printed as \x09, never as a real tab.
    size_t subject = line.rfind('\t'), reach = line.rfind('\t', subject - 1);
    without += line.erase(reach, subject - reach) + "\n";
  }
  EXPECT_EQ(run({"notices", "--data", data()}).out, without);
}

// Besides the reach, the table has a "reached" column: how many of those in reach have had the
// notice, with a "shown" count added for the two repeating notices. The reader record stored for
// Ann adds nothing to these figures, so all of them start at 0.
TEST_F(notices_board, a_table_aligns_the_columns) {
  // The widths count characters, so the row with an accented letter lines up.
  program_result r = run({"notices", "--data", data(), "--table", "--reach"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
      "posted             kind            repeats  cat   expires   audience                                                                                          reach          reached  subject\n"
      "03/01/26 09:00:00  System News     no       0     12/31/26  anyone aged 0-99                                                                                      4           0 of 4  Welcome\n"
      "03/01/26 09:00:02  System News     no       0     12/31/26  holding Editor, aged 0-99                                                                             2           0 of 2  For editors\n"
      "03/01/26 09:00:04  Logoff Message  yes      0     12/31/26  not holding SYSOP, aged 0-99                                                                          3  0 of 3, shown 0  Not for sysops\n"
      "03/01/26 09:00:06  System News     no       0     12/31/26  of class STAFF, aged 0-99, female                                                                     1           0 of 1  Staff women\n"
      "03/01/26 09:00:08  System News     no       0     12/31/26  aged 0-99, male                                                                                       1           0 of 1  Men\n"
      "03/01/26 09:00:10  System News     no       0     12/31/26  anyone aged 0-99, key \"AB\" ignored (under 3 characters), class \"GO\" ignored (under 3 characters)      4           0 of 4  Short names\n"
      "03/01/26 09:00:12  E-mail          no       A     12/31/26  holding SYSPO, of class stafff, aged 0-99                                                             0           0 of 0  Mistyped\n"
      "03/01/26 09:00:14  System News     yes      0     12/31/26  aged 18-99, male or female                                                                            2  0 of 2, shown 0  Grown-ups of either sex\n"
      "03/01/26 09:00:16  System News     no       \\x01  12/31/26  anyone aged 0-99                                                                                      4           0 of 4  Caf\xc3\xa9 \\x1b[1mnews\\x09\n");
}

TEST_F(notices_board, json_gives_every_field_for_scripts) {
  program_result r = run({"notices", "--data", data(), "--json", "--reach"});
  EXPECT_EQ(r.exit_code, 0);
  std::istringstream lines(r.out);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  // Stops the test here on a wrong count, since the checks below index up to got[8].
  ASSERT_EQ(got.size(), notice_cases().size());
  EXPECT_EQ(got[6],
            "{\"posted\": \"2026-03-01 09:00:12\", \"kind\": \"E-mail\", \"repeats\": false, \"category\": \"A\", "
            "\"expires\": \"2026-12-31\", \"audience\": \"holding SYSPO, of class stafff, aged 0-99\", "
            "\"required_key\": \"SYSPO\", \"excluded_key\": \"\", \"class\": \"stafff\", \"min_age\": 0, "
            "\"max_age\": 99, \"sex\": \"either\", \"attachment\": \"rules.txt\", \"subject\": \"Mistyped\", "
            "\"reach\": 0, \"reached\": 0}");
  // Text stays UTF-8; control bytes are escaped, so the line is still one line of JSON.
  EXPECT_EQ(got[8],
            "{\"posted\": \"2026-03-01 09:00:16\", \"kind\": \"System News\", \"repeats\": false, \"category\": "
            "\"\\\\x01\", \"expires\": \"2026-12-31\", \"audience\": \"anyone aged 0-99\", \"required_key\": \"\", "
            "\"excluded_key\": \"\", \"class\": \"\", \"min_age\": 0, \"max_age\": 99, \"sex\": \"either\", "
            "\"attachment\": \"\", \"subject\": \"Caf\xc3\xa9 \\u001b[1mnews\\u0009\", \"reach\": 4, "
            "\"reached\": 0}");
  EXPECT_NE(got[2].find(", \"kind\": \"Logoff Message\", \"repeats\": true, "), std::string::npos) << got[2];
}

// EDITOR counts Ann and Bob, SYSOP only Bob; Bob and Dee have no class, Ann and Cyd share Staff.
// The warnings go to standard error and leave the exit code at 0, so the listing on standard
// output stays whole.
TEST_F(notices_board, keys_lists_what_accounts_hold_and_warns_of_names_nobody_has) {
  program_result r = run({"keys", "--data", data()});
  EXPECT_EQ(r.exit_code, 0);
  // Letter case is ignored, as the board compares keys and classes; a name
  // is shown as the first account (by user id) spells it.
  EXPECT_EQ(r.out,
            "key     accounts\n"
            "EDITOR         2\n"
            "SYSOP          1\n"
            "\n"
            "class       accounts\n"
            "(no class)         2\n"
            "Staff              2\n");
  // Names too short to restrict anyone ("AB", "GO") are not warned of.
  EXPECT_EQ(r.err,
            "warning: the notice of 03/01/26 09:00:12 (\"Mistyped\") is for holders of the key SYSPO, which no "
            "account has\n"
            "warning: the notice of 03/01/26 09:00:12 (\"Mistyped\") is for the class stafff, which no account "
            "has\n");
}

TEST_F(notices_board, the_tools_refuse_what_is_no_board_and_change_nothing) {
  // A near miss for "board" that SetUp does not create, as a mistyped path would be.
  const std::string nowhere = (dir_.path() / "bored").string();
  struct error_case {
    std::vector<std::string> args;
    // The board and module errors give 1, the clash of flags 108.
    int exit_code;
    std::string err;  // the whole of standard error, or its start when it ends in "..."
  } cases[] = {
      {{"notices", "--data", nowhere}, 1,
       nowhere + ": no board here (korvane-host serve --prepare --data " + nowhere + " makes one)\n"},
      {{"keys", "--data", nowhere}, 1, nowhere + ": no board here (korvane-host serve --prepare --data " + nowhere + " makes one)\n"},
      {{"notices", "--data", data(), "--module", (board_ / "korvane.msg").string()}, 1,
       (board_ / "korvane.msg").string() + ": cannot load: ..."},
      {{"notices", "--data", data(), "--json", "--table"}, 108, "--json excludes --table\n..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    program_result r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    // For "--json excludes --table\n..." the first 24 characters are compared and the rest of the
    // output is free. The size test comes first so that size() - 3 cannot wrap round on a shorter
    // text.
    if (c.err.size() > 3 && c.err.substr(c.err.size() - 3) == "...")
      EXPECT_EQ(r.err.substr(0, c.err.size() - 3), c.err.substr(0, c.err.size() - 3)) << r.err;
    else
      EXPECT_EQ(r.err, c.err);
    // Refused commands keep standard output empty, so a script reading it gets no partial listing.
    EXPECT_EQ(r.out, "");
  }
  // Being asked about a missing folder must not create it, and neither SetUp nor the refused
  // commands may leave a korvane.log on the real board.
  EXPECT_FALSE(fs::exists(nowhere));
  EXPECT_FALSE(fs::exists(board_ / "korvane.log"));

  // Done last, because the cases above need the board complete. The folder still counts as a board
  // without this file, so the error names the missing file instead of saying there is no board.
  fs::remove(board_ / "korvane.dat");
  program_result r = run({"notices", "--data", data()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, (board_ / "korvane.dat").string() + ": no such data file\n");
}

}  // namespace
