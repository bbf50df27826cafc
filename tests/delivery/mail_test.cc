// Mail filing, byte for byte: the record the module composes, with and
// without an attachment reference, and the 63-byte reference file.
#include <algorithm>

#include "host/host.h"
#include "tests/delivery/delivery_fixture.h"

namespace korvane::delivery_test {
namespace {

const uint16_t day = pack_date(2024, 6, 10);

struct mail_case {
  const char* subject;
  std::string attachment;
  std::string body;
  bool has_reference;
};

const mail_case mail_cases[] = {
    {"no attachment", "", "Text of the mail.", false},
    {"name of 3 characters", "abc", "short name", false},
    {"name of 4 characters", "abcd", "four", true},
    {"name of 39 characters", std::string(39, 'n'), "long name", true},
    {"empty body", "", "", false},
    {"longest body", "", std::string(longest_body, 'x'), false},
    {"50-character subject ends at the zero byte 12345678", "", "b", false},
};

// The bytes of a filed mail record: the module's fields exactly, the host's
// (number, recipient, number text and the rest the mail service keeps)
// taken from the stored record.
std::string expected_mail(const std::string& stored, const std::string& subject, const std::string& body,
                          uint16_t date, uint16_t time, uint16_t flags) {
  std::string bytes(216 + body.size(), '\0');
  auto host_bytes = [&](size_t from, size_t to) {
    if (stored.size() >= to) std::copy(stored.begin() + from, stored.begin() + to, bytes.begin() + from);
  };
  host_bytes(0, 34);
  host_bytes(146, 202);
  host_bytes(210, 215);
  std::memcpy(bytes.data() + 34, "Bulk Mail", 9);
  std::memcpy(bytes.data() + 94, subject.data(), std::min<size_t>(subject.size(), 50));
  std::memcpy(bytes.data() + 202, &date, 2);
  std::memcpy(bytes.data() + 204, &time, 2);
  std::memcpy(bytes.data() + 208, &flags, 2);
  std::memcpy(bytes.data() + 215, body.data(), body.size());
  return bytes;
}

TEST_F(delivery_board, mail_records_byte_for_byte) {
  for (size_t i = 0; i < std::size(mail_cases); ++i) {
    insert(notice_draft{.subject = mail_cases[i].subject,
                       .posted_date = day,
                       .posted_time = pack_time(8, 30, static_cast<int>(2 * i)),
                       .flags = FLAG_EMAIL,
                       .attachment = mail_cases[i].attachment,
                       .body = mail_cases[i].body});
  }
  // Filed later than posted: the record keeps the posting date and time.
  auto lines = output_of(play("clock 2024-06-12 18:00:00\n"
                              "account mailee lastuse=2024-06-10\n"
                              "logon mailee\n"),
                         "mailee");
  EXPECT_EQ(count_lines(lines, "MAIL55"), 1);
  EXPECT_EQ(count_lines(lines, "|"), 0) << "an e-mail notice was shown";

  auto mail = mail_records();
  ASSERT_EQ(mail.size(), std::size(mail_cases));
  for (size_t i = 0; i < std::size(mail_cases); ++i) {
    const auto& c = mail_cases[i];
    const std::string& stored = mail[i];
    uint16_t flags = c.has_reference ? 0xE0 : 0;
    EXPECT_EQ(stored, expected_mail(stored, c.subject, c.body, day, pack_time(8, 30, static_cast<int>(2 * i)), flags))
        << c.subject;
    EXPECT_EQ(std::string(stored.c_str() + 4), "mailee") << c.subject;

    uint32_t number = 0;
    std::memcpy(&number, stored.data(), 4);
    std::optional<std::string> reference = open_storage(dir_)->open_mail_references()->read(number);
    ASSERT_EQ(reference.has_value(), c.has_reference) << c.subject << ": mail " << number;
    if (c.has_reference) {
      std::string expected = c.attachment;
      expected.resize(63, '\0');
      EXPECT_EQ(*reference, expected) << c.subject;
    }
  }
  EXPECT_EQ(mail[4].size(), 216u) << "empty body";
  EXPECT_EQ(mail[5].size(), 216u + longest_body) << "longest body";
}

// The mail goes to the user logging on, and to nobody else.
TEST_F(delivery_board, mail_goes_to_each_reader) {
  insert(notice_draft{.subject = "for all", .posted_date = day, .posted_time = pack_time(8, 0, 0), .flags = FLAG_EMAIL});
  insert(notice_draft{.subject = "for gold",
                     .posted_date = day,
                     .posted_time = pack_time(8, 0, 2),
                     .flags = FLAG_EMAIL,
                     .class_name = "gold"});
  play("clock 2024-06-10 12:00:00\n"
       "account ann class=gold lastuse=2024-06-10\n"
       "account bob lastuse=2024-06-10\n"
       "logon ann\nlogon bob\n");
  std::vector<std::pair<std::string, std::string>> filed;
  for (const auto& m : mail_records()) filed.emplace_back(m.c_str() + 4, m.c_str() + 94);
  using entry = std::pair<std::string, std::string>;
  EXPECT_EQ(filed, (std::vector<entry>{{"ann", "for all"}, {"ann", "for gold"}, {"bob", "for all"}}));
}

}  // namespace
}  // namespace korvane::delivery_test

namespace korvane::delivery_test {
namespace {

// A mail record the mail file refuses is not counted: no message 55, no
// statistics. Nothing is lost for it: the ordinary notices from it on wait
// for the next logon, which files the mail and shows them, once.
TEST_F(delivery_board, refused_mail_is_not_reported_as_filed) {
  insert(notice_draft{.subject = "before", .posted_date = day, .posted_time = pack_time(9, 0, 0)});
  insert(notice_draft{.subject = "lost", .posted_date = day, .posted_time = pack_time(9, 0, 2), .flags = FLAG_EMAIL});
  insert(notice_draft{.subject = "after", .posted_date = day, .posted_time = pack_time(9, 0, 4)});
  insert(notice_draft{.subject = "repeats",
                     .posted_date = day,
                     .posted_time = pack_time(9, 0, 6),
                     .form = listing::repeat_as_written,
                     .expiry_date = day});
  auto files = open_storage(dir_)->data_files();
  ASSERT_TRUE(std::any_of(files.begin(), files.end(), [](const auto& f) { return f.name == "email.dat"; }));
  refuse_inserts(mail_file());
  uint16_t filed_before = host_statistics.mail_filed;
  auto lines = output_of(play("clock 2024-06-10 12:00:00\n"
                              "account unlucky lastuse=2024-06-10\n"
                              "logon unlucky\n"),
                         "unlucky");
  EXPECT_TRUE(saw(lines, "before"));
  EXPECT_FALSE(saw(lines, "after"));
  EXPECT_TRUE(saw(lines, "repeats"));
  EXPECT_EQ(count_lines(lines, "MAIL55"), 0);
  EXPECT_TRUE(mail_records().empty());
  EXPECT_EQ(host_statistics.mail_filed, filed_before);
  // Only what reached the user counts, not what the walk held back.
  const uint16_t t0 = pack_time(9, 0, 0);
  EXPECT_EQ(reader_marks(notices_and_readers().front()),
            reach_mark(day, t0, 1) + reach_mark(day, t0 + 3, 1));

  allow_inserts(mail_file());
  lines = output_of(play("clock 2024-06-10 12:10:00\nlogon unlucky\n"), "unlucky");
  EXPECT_FALSE(saw(lines, "before"));
  EXPECT_TRUE(saw(lines, "after"));
  EXPECT_EQ(count_lines(lines, "MAIL55"), 1);
  ASSERT_EQ(mail_records().size(), 1u);
  EXPECT_STREQ(mail_records()[0].c_str() + 94, "lost");
  EXPECT_EQ(reader_marks(notices_and_readers().front()),
            reach_mark(day, t0, 1) + reach_mark(day, t0 + 1, 1) + reach_mark(day, t0 + 2, 1) + reach_mark(day, t0 + 3, 2));
}

}  // namespace
}  // namespace korvane::delivery_test

namespace korvane::delivery_test {
namespace {

// With a short longest body the mail record's fixed part lies beyond the
// record area. A second mail on the same channel must still carry zeros
// wherever the module sets nothing, not the tail of the first one's fields.
TEST_F(delivery_board, short_text_room_files_clean_mail_records) {
  {
    std::ofstream config(dir_ / "korvane.toml", std::ios::trunc);
    config << "host_text_room = 400\n";  // bodies of at most 16 characters
  }
  const std::string long_subject(50, 'S');
  const std::string short_subject = "tiny";
  insert(notice_draft{.subject = long_subject,
                     .posted_date = day,
                     .posted_time = pack_time(8, 0, 0),
                     .flags = FLAG_EMAIL,
                     .attachment = std::string(39, 'a'),
                     .body = std::string(16, 'B')});
  insert(notice_draft{.subject = short_subject,
                     .posted_date = day,
                     .posted_time = pack_time(8, 0, 2),
                     .flags = FLAG_EMAIL,
                     .body = "b"});
  play("clock 2024-06-10 12:00:00\n"
       "account small lastuse=2024-06-10\n"
       "logon small\n");
  auto mail = mail_records();
  ASSERT_EQ(mail.size(), 2u);
  EXPECT_EQ(mail[0], expected_mail(mail[0], long_subject, std::string(16, 'B'), day, pack_time(8, 0, 0), 0xE0));
  EXPECT_EQ(mail[1], expected_mail(mail[1], short_subject, "b", day, pack_time(8, 0, 2), 0));
  // The host's own bytes past the mail number's text are the host's zeros.
  EXPECT_EQ(mail[1].substr(157, 45), std::string(45, '\0'));
}

// A reference file that cannot be written leaves the mail filed all the
// same, still marked as carrying an attachment.
TEST_F(delivery_board, mail_is_filed_when_the_reference_cannot_be_written) {
  // A fresh board numbers its first mail 1.
  refuse_reference(dir_, 1);
  insert(notice_draft{.subject = "with file",
                     .posted_date = day,
                     .posted_time = pack_time(8, 0, 0),
                     .flags = FLAG_EMAIL,
                     .attachment = "rules.txt",
                     .body = "See the rules."});
  auto lines = output_of(play("clock 2024-06-10 12:00:00\n"
                              "account nofile lastuse=2024-06-10\n"
                              "logon nofile\n"),
                         "nofile");
  EXPECT_EQ(count_lines(lines, "MAIL55"), 1);
  auto mail = mail_records();
  ASSERT_EQ(mail.size(), 1u);
  uint32_t number = 0;
  std::memcpy(&number, mail[0].data(), 4);
  EXPECT_EQ(number, 1u);
  EXPECT_EQ(mail[0], expected_mail(mail[0], "with file", "See the rules.", day, pack_time(8, 0, 0), 0xE0));
  EXPECT_EQ(open_storage(dir_)->open_mail_references()->read(1), std::nullopt);
}

}  // namespace
}  // namespace korvane::delivery_test
