// korvane-host dump --decode, run as a sysop runs it: every record of
// korvane.dat and email.dat with its fields by name, beside the default line,
// which stays exactly as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "records/records.h"
#include "server/dates/dates.h"
#include "server/session/board.h"
#include "server/session/data_directory.h"
#include "server/storage/storage_engine.h"
#include "tests/support/notice_records.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using korvane::test_support::program_result;
using korvane::test_support::run_program;

namespace {

// Fills a board with handmade records through the storage layer, then runs the host's dump on its
// files with and without --decode. The expected decoded line is not written out in full: it is the
// plain line of the same run with the case's members inserted, so the tests pin the added fields
// and the unchanged rest together. Cases and output lines are paired by position, so the table
// must stay in the order in which the dump lists the records.
const std::string host = KORVANE_BINARY_DIR "/korvane-host";

// A closing newline adds no empty element, so the number of lines can be compared directly with
// the number of records.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string mail_bytes() {
  // Room for the fixed part, the five letters of "Hello" and one closing NUL, which the decoded
  // text must not show.
  std::string bytes(host_mail_fixed_length + 6, '\0');
  host_mail_record m;
  // Clears unused bytes and padding too, so the record is the same on every run and each text
  // copied in below without its NUL still ends in one.
  std::memset(&m, 0, sizeof m);
  m.mail_number = 7;
  std::memcpy(m.recipient, "Ann", 3);
  std::memcpy(m.sender_name, "Sysop", 5);
  std::memcpy(m.mail_topic, "Caf\xc3\xa9", 5);
  std::memcpy(m.number_key, "0000000007", 10);
  m.mail_date = korvane::pack_date(2026, 3, 1);
  m.mail_time = korvane::pack_time(9, 30, 0);
  m.mail_flags = host_mail_attachment;
  // Copies the fixed length, not sizeof m, because the text begins right at that offset whatever
  // the size of the struct.
  std::memcpy(bytes.data(), &m, host_mail_fixed_length);
  std::memcpy(bytes.data() + host_mail_fixed_length, "Hello", 5);
  return bytes;
}

// One raw record and the piece that --decode adds. The piece starts with a comma because it goes
// in after the fields already on the line.
struct decode_case {
  const char* what;
  std::string record;
  std::string members;  // what --decode adds to the record's line
};

// korvane.dat's records, in key-0 order.
std::vector<decode_case> notice_file_cases() {
  korvane::test_support::notice_draft notice;
  notice.subject = "Tea \"at\" four";
  notice.posted_date = korvane::pack_date(2026, 3, 1);
  notice.posted_time = korvane::pack_time(9, 0, 4);
  notice.expiry_date = korvane::pack_date(2026, 12, 31);
  notice.form = korvane::test_support::listing::repeat_as_written;
  // 0x80 has no name of its own and must come out as a number. FLAG_REPEAT is expected in the
  // output though it is not set here; it comes from the form chosen above.
  notice.flags = korvane::FLAG_FEMALE | korvane::FLAG_EMAIL | 0x80;
  notice.required_key = "EDITOR";
  notice.class_name = "staff";
  notice.min_age = 18;
  notice.category = 'B';
  notice.attachment = "menu.txt";
  notice.body = "In the hall.\nBring cups.";

  // The text starts at offset 251, so "About" fills bytes 251 to 255 and byte 256 stays as the
  // closing NUL. The 11 bytes put at the front are the key: the type byte 4, four spaces, the
  // category letter and five bytes of 1.
  std::string header(252 + 5, '\0');
  header.replace(0, 11, "\x04    B\x01\x01\x01\x01\x01");
  header.replace(251, 5, "About");
  std::string unknown(252, '\0');
  // As long as the fixed part of a header, so its type byte 2 is what makes it unknown, not its
  // length.
  unknown.replace(0, 4, "\x02odd");
  std::string short_notice = korvane::test_support::notice_bytes(notice).substr(0, 100);
  // The whole notice's key has '2' in this place, so '9' puts the short record last, where the
  // table lists it.
  short_notice[1] = '9';  // sorts after the whole notice

  // The first bytes run 1, 2, 4, 5, 5, which gives the order of the file; a new case has to go in
  // at its sorted place.
  return {
      {"a reader", korvane::test_support::reader_bytes("Ann", korvane::pack_time(9, 0, 0), korvane::pack_time(9, 15, 0),
                                                       korvane::pack_time(8, 0, 0), {}, {}, "4c6148020003"),
       ", \"record\": \"reader\", \"fields\": {\"reader_key\": \"\\u0001Ann\", \"last_logon_time\": \"09:00:00\", "
       "\"last_logoff_time\": \"09:15:00\", \"previous_logon_time\": \"08:00:00\", \"logon_seen\": \"\", "
       "\"logoff_seen\": \"\", \"reach_marks\": \"4c6148020003\"}"},
      {"a type no record has", unknown, ", \"record\": \"unknown\""},
      {"a category header", header,
       ", \"record\": \"header\", \"fields\": {\"header_key\": \"\\u0004    B\\u0001\\u0001\\u0001\\u0001\\u0001\", "
       "\"text\": \"About\"}"},
      {"a notice, bits the module never sets named by value", korvane::test_support::notice_bytes(notice),
       ", \"record\": \"notice\", \"fields\": {\"primary_key\": \"\\u00052396818434\", \"posted_key\": "
       "\"\\u00052364918434\", \"posted_date\": \"2026-03-01\", \"posted_time\": \"09:00:04\", \"subject\": \"Tea "
       "\\\"at\\\" four\", \"required_key\": \"EDITOR\", \"class_name\": \"staff\", \"min_age\": 18, \"max_age\": 99, "
       "\"notice_flags\": [\"FLAG_FEMALE\", \"FLAG_EMAIL\", \"FLAG_REPEAT\", \"0x80\"], \"expiry_date\": "
       "\"2026-12-31\", \"excluded_key\": \"\", \"category\": \"B\", \"attachment_name\": \"menu.txt\", \"body\": "
       "\"In the hall.\\u000aBring cups.\"}"},
      {"a notice cut short of its fixed part", short_notice, ", \"record\": \"unknown\""},
  };
}

// Each test gets a new fixture object and so its own board. The storage and file handles are
// locals of SetUp and are gone before a test starts the host on the same files.
class dump_board : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    korvane::fill_data_directory(board_);
    auto storage = korvane::open_storage(board_);
    storage->open_account_store();
    auto notices = storage->open_keyed_file(board_ / "korvane.dat", board_ / "korvane.keys", 4000 + 252);
    for (const auto& c : notice_file_cases()) ASSERT_TRUE(notices->insert(c.record)) << c.what;
    auto mail = storage->open_keyed_file(board_ / "email.dat", board_ / "email.keys", 4600);
    ASSERT_TRUE(mail->insert(mail_bytes()));
  }

  program_result run(std::vector<std::string> args) { return run_program(host, args, dir_.path()); }

  // Must stay above board_, whose initializer reads the path of this folder; members are
  // initialized in the order of declaration.
  korvane::temp_dir dir_{"korvane-dump"};
  fs::path board_ = dir_.path() / "board";
};

// Each decoded line is the default line with the fields put in before "hex".
void expect_decoded(const std::vector<std::string>& plain, const std::vector<std::string>& decoded,
                    const std::vector<std::string>& members) {
  // The loop indexes both lists by members, so the sizes are asserted first. A dump that failed
  // and printed nothing stops here as well.
  ASSERT_EQ(decoded.size(), members.size());
  ASSERT_EQ(plain.size(), members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    std::string expected = plain[i];
    // A plain line that ends in , "hex": "02..." turns into one with , "record": "unknown" just
    // before that part; everything else must match to the letter.
    expected.insert(expected.find(", \"hex\": \""), members[i]);
    EXPECT_EQ(decoded[i], expected);
  }
}

TEST_F(dump_board, decode_names_the_fields_of_each_record_of_the_notice_file) {
  const std::string file = (board_ / "korvane.dat").string();
  program_result plain = run({"dump", file});
  program_result decoded = run({"dump", "--decode", file});
  EXPECT_EQ(decoded.exit_code, 0);
  EXPECT_EQ(decoded.err, "");
  std::vector<std::string> members;
  for (const auto& c : notice_file_cases()) members.push_back(c.members);
  expect_decoded(lines_of(plain.out), lines_of(decoded.out), members);
}

// Shows two choices of the output: the two UTF-8 bytes of the accented letter stay as they are,
// and the flags appear as the plain number 224, not as names like those of a notice.
TEST_F(dump_board, decode_names_the_fields_of_a_mail_record) {
  const std::string file = (board_ / "email.dat").string();
  program_result plain = run({"dump", file});
  program_result decoded = run({"dump", "--decode", file});
  EXPECT_EQ(decoded.exit_code, 0);
  expect_decoded(lines_of(plain.out), lines_of(decoded.out),
                 {", \"record\": \"mail\", \"fields\": {\"mail_number\": 7, \"recipient\": \"Ann\", \"sender_name\": "
                  "\"Sysop\", \"mail_topic\": \"Caf\xc3\xa9\", \"number_key\": \"0000000007\", \"mail_date\": "
                  "\"2026-03-01\", \"mail_time\": \"09:30:00\", \"mail_flags\": 224, \"mail_text\": \"Hello\"}"});
}

TEST_F(dump_board, decode_refuses_a_file_whose_records_it_does_not_know) {
  // The first case is refused for its file name. The second has a known name but lies in a folder
  // the fixture does not make, so the missing file is what gets reported.
  struct error_case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"dump", "--decode", (board_ / "board.db").string()},
       (board_ / "board.db").string() + ": --decode knows the records of korvane.dat and email.dat only\n"},
      {{"dump", "--decode", (board_ / "old" / "korvane.dat").string()},
       (board_ / "old" / "korvane.dat").string() + ": no such data file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    program_result r = run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.err);
    // A refusal prints nothing on standard output, so a reader of the dump gets no partial
    // records.
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
