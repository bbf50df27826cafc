// The counts of whom notices reached, as the reader records keep them: a
// text full of marks makes room by dropping the marks of notices gone, and
// the update still replaces the reader record and nothing else.
#include "tests/delivery/delivery_fixture.h"

namespace korvane::delivery_test {
namespace {

const uint16_t day = pack_date(2024, 6, 10);
const uint16_t long_ago = pack_date(2023, 1, 2);

// As many marks as a text of the longest body holds (333 of 12 digits in
// 4000): all but the last of notices purged long ago, the last of one that
// repeats. A new notice at the next logon drops the purged ones and keeps
// its own mark and the repeating one's, shown once more.
TEST_F(delivery_board, a_full_text_drops_the_marks_of_notices_gone) {
  const std::string repeating = notice_bytes(notice_draft{.subject = "again",
                                                          .posted_date = day,
                                                          .posted_time = pack_time(9, 0, 0),
                                                          .form = listing::repeat_as_written,
                                                          .expiry_date = pack_date(2024, 7, 1)});
  const std::string fresh =
      notice_bytes(notice_draft{.subject = "fresh", .posted_date = day, .posted_time = pack_time(10, 0, 0)});
  std::string marks;
  constexpr unsigned room = longest_body / 12;
  for (unsigned i = 0; i + 1 < room; ++i) marks += reach_mark(long_ago, static_cast<uint16_t>(i * 2), 1);
  marks += reach_mark(day, pack_time(9, 0, 0), 7);
  insert(reader_bytes("full", pack_time(8, 0, 0), pack_time(8, 30, 0), 0, {}, {}, marks));
  insert(repeating);
  insert(fresh);

  auto lines = output_of(play("clock 2024-06-10 11:00:00\n"
                              "account full lastuse=2024-06-10\n"
                              "logon full\n"),
                         "full");
  EXPECT_TRUE(saw(lines, "again"));
  EXPECT_TRUE(saw(lines, "fresh"));

  const seen_at fresh_seen{day, pack_time(10, 0, 0)};
  // Readers sort first, then the notices by listing key: "fresh" lists by
  // its posting, "again" by the day after its expiry.
  EXPECT_EQ(notices_and_readers(),
            (std::vector<std::string>{
                reader_bytes("full", pack_time(11, 0, 0), pack_time(11, 0, 0), pack_time(8, 0, 0), fresh_seen,
                             fresh_seen, reach_mark(day, pack_time(9, 0, 0), 8) + reach_mark(day, pack_time(10, 0, 0), 1)),
                fresh, repeating}));
}

// A text that is not marks (written by some other program) is kept as it
// is: the times move, nothing is counted into it.
TEST_F(delivery_board, a_text_that_is_not_marks_is_kept) {
  insert(reader_bytes("other", pack_time(8, 0, 0), pack_time(8, 30, 0), 0, {}, {}, "not marks at all"));
  insert(notice_draft{.subject = "news", .posted_date = day, .posted_time = pack_time(9, 0, 0)});
  auto lines = output_of(play("clock 2024-06-10 11:00:00\n"
                              "account other lastuse=2024-06-10\n"
                              "logon other\n"),
                         "other");
  EXPECT_TRUE(saw(lines, "news"));
  const std::string reader = notices_and_readers().front();
  EXPECT_EQ(reader_marks(reader), "not marks at all");
  EXPECT_EQ(word_at(reader, 30), pack_time(11, 0, 0));
}

}  // namespace
}  // namespace korvane::delivery_test
