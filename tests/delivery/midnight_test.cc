// The midnight purge: which expiry dates go and which stay, and the records
// that are never notices.
#include "tests/delivery/delivery_fixture.h"

namespace korvane::delivery_test {
namespace {

const uint16_t today = pack_date(2024, 6, 10);

// The subject doubles as the name of the case: survivors are matched to it after the purge, so
// each row needs its own.
struct purge_case {
  const char* subject;
  listing form;
  uint16_t expiry_date;
  bool kept;
};

// The run date is 2024-06-10, so expiry 2024-06-10 stays and 2024-06-09 goes, whatever the listing
// form. 0 and 65535 are the ends of the 16-bit range. The three "in a row" notices have
// neighbouring posting times, so a purge that loses its place after a delete would leave one
// behind.
const purge_case purge_cases[] = {
    {"expires today", listing::ordinary, today, true},
    {"expired yesterday", listing::ordinary, pack_date(2024, 6, 9), false},
    {"expiry 0", listing::ordinary, 0, false},
    {"expiry 65535", listing::ordinary, 65535, true},
    {"expired, in a row 1", listing::ordinary, pack_date(2024, 1, 1), false},
    {"expired, in a row 2", listing::ordinary, pack_date(2024, 1, 2), false},
    {"expired, in a row 3", listing::ordinary, pack_date(2024, 1, 3), false},
    {"repeating, expires today", listing::repeat_as_written, today, true},
    {"repeating, expired yesterday", listing::repeat_as_written, pack_date(2024, 6, 9), false},
    {"switched, expires today", listing::switched_to_repeat, today, true},
    {"switched, expired yesterday", listing::switched_to_repeat, pack_date(2024, 6, 9), false},
    {"next year", listing::ordinary, pack_date(2025, 6, 10), true},
};

TEST_F(delivery_board, purge_boundaries) {
  std::string reader = reader_bytes("sleeper", pack_time(9, 0, 0), pack_time(10, 0, 0), 0);
  // The text starts at 251 and fills six bytes, which leaves byte 257 as its closing NUL.
  std::string header(252 + 6, '\0');
  std::memcpy(header.data(), "\x04    A\x01\x01\x01\x01\x01", 11);
  std::memcpy(header.data() + 251, "Header", 6);
  insert(reader);
  insert(header);

  std::vector<std::string> kept = {reader, header};
  for (size_t i = 0; i < std::size(purge_cases); ++i) {
    const auto& c = purge_cases[i];
    // Stepping by two seconds, the resolution of a packed time, gives every notice its own posting
    // time: row 11 gets 08:00:22.
    std::string bytes = notice_bytes(notice_draft{.subject = c.subject,
                                                 .posted_date = pack_date(2023, 12, 1),
                                                 .posted_time = pack_time(8, 0, static_cast<int>(2 * i)),
                                                 .form = c.form,
                                                 .expiry_date = c.expiry_date});
    insert(bytes);
    if (c.kept) kept.push_back(bytes);
  }
  play("clock 2024-06-10 00:00:05\nmidnight\n");

  // Compare by subject for a readable failure, then byte for byte.
  std::vector<std::string> subjects_left;
  for (const auto& r : notices_and_readers()) {
    // A first byte of 5 marks a notice, whose subject starts at byte 64; the reader and header are
    // left to the byte comparison below.
    if (r[0] == '\x05') subjects_left.emplace_back(r.c_str() + 64);
  }
  std::vector<std::string> subjects_kept;
  for (const auto& c : purge_cases) {
    if (c.kept) subjects_kept.emplace_back(c.subject);
  }
  // Records come back in file order, not table order, so both sides are sorted before comparing.
  std::sort(subjects_left.begin(), subjects_left.end());
  std::sort(subjects_kept.begin(), subjects_kept.end());
  EXPECT_EQ(subjects_left, subjects_kept);

  auto left = notices_and_readers();
  std::sort(left.begin(), left.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(left, kept);

  // A second run the next day takes the notice that expired "today".
  play("clock 2024-06-11 00:00:05\nmidnight\n");
  for (const auto& r : notices_and_readers()) EXPECT_NE(std::string(r.c_str() + 64), "expires today");
}

}  // namespace
}  // namespace korvane::delivery_test
