// Logoff delivery: "Logoff Message" notices since the last logoff, the
// reader record's logoff time, and a user who has no reader record.
#include "tests/delivery/delivery_fixture.h"

namespace korvane::delivery_test {
namespace {

const uint16_t day = pack_date(2024, 6, 10);
const uint16_t day_after = pack_date(2024, 6, 11);

// An ordinary logoff notice is shown at the first logoff after it; a
// repeating one at every logoff. Only last_logoff_time moves.
TEST_F(delivery_board, logoff_notices_once_and_repeating) {
  insert(notice_draft{.subject = "once", .posted_date = day, .posted_time = pack_time(9, 0, 0), .flags = FLAG_LOGOFF});
  insert(notice_draft{.subject = "every time",
                     .posted_date = day,
                     .posted_time = pack_time(9, 0, 2),
                     .form = listing::repeat_as_written,
                     .flags = FLAG_LOGOFF,
                     .expiry_date = day_after});
  std::string transcript = play(
      "clock 2024-06-10 10:00:00\n"
      "account leaver lastuse=2024-06-10\n"
      "logon leaver\n"
      "advance 5m\n"
      "logoff leaver\n"
      "advance 1h\n"
      "logon leaver\n"
      "advance 5m\n"
      "logoff leaver\n");
  auto second_at = transcript.rfind("> logon leaver");
  auto first = output_of(transcript.substr(0, second_at), "leaver");
  auto second = output_of(transcript.substr(second_at), "leaver");
  EXPECT_TRUE(saw(first, "once"));
  EXPECT_TRUE(saw(first, "every time"));
  EXPECT_FALSE(saw(second, "once"));
  EXPECT_TRUE(saw(second, "every time"));

  auto records = notices_and_readers();
  ASSERT_FALSE(records.empty());
  const seen_at once{day, pack_time(9, 0, 0)};
  EXPECT_EQ(records.front(),
            reader_bytes("leaver", pack_time(11, 5, 0), pack_time(11, 10, 0), pack_time(10, 0, 0), once, once,
                         "58ca48000001" "58ca48010002"));
}

// Nothing met at logoff shows nothing of the module's: no count, no closing line.
TEST_F(delivery_board, quiet_logoff) {
  insert(notice_draft{.subject = "news", .posted_date = day, .posted_time = pack_time(9, 0, 0)});
  insert(notice_draft{.subject = "mail", .posted_date = day, .posted_time = pack_time(9, 0, 2), .flags = FLAG_EMAIL});
  std::string transcript = play(
      "clock 2024-06-10 10:00:00\n"
      "account quiet lastuse=2024-06-10\n"
      "logon quiet\n"
      "logoff quiet\n");
  auto logoff_at = transcript.find("> logoff quiet");
  ASSERT_NE(logoff_at, std::string::npos);
  for (const auto& line : output_of(transcript.substr(logoff_at), "quiet")) {
    EXPECT_EQ(line.find("F1"), std::string::npos) << line;
    EXPECT_EQ(line.find("N1"), std::string::npos) << line;
    EXPECT_EQ(line.find("MAIL55"), std::string::npos) << line;
  }
}

// A user without a reader record at logoff walks from the start of the
// last-use date, whatever another user's record left in the shared buffer,
// and no record is written. The reader insert at logon is made to fail to
// get there: the host cannot otherwise log a user on without the logon
// routines.
TEST_F(delivery_board, logoff_without_reader_record) {
  insert(reader_bytes("alice", 0, 0, 0));
  std::string logoff_notice = notice_bytes(
      notice_draft{.subject = "half past", .posted_date = day, .posted_time = pack_time(12, 30, 0), .flags = FLAG_LOGOFF});
  insert(logoff_notice);
  refuse_inserts(notice_file());
  std::string transcript = play(
      "clock 2024-06-10 13:00:00\n"
      "account alice lastuse=2024-06-10\n"
      "account bert lastuse=2024-06-10\n"
      "logon alice\n"
      "logon bert\n"
      "advance 1h\n"
      "logoff alice\n"
      "logoff bert\n");
  EXPECT_TRUE(saw(output_of(transcript, "alice"), "half past"));
  EXPECT_TRUE(saw(output_of(transcript, "bert"), "half past"));

  auto records = notices_and_readers();
  const seen_at half_past{day, pack_time(12, 30, 0)};
  EXPECT_EQ(records, (std::vector<std::string>{reader_bytes("alice", pack_time(13, 0, 0), pack_time(14, 0, 0), 0,
                                                            half_past, half_past, "58ca63c00001"),
                                               logoff_notice}));
}

}  // namespace
}  // namespace korvane::delivery_test
