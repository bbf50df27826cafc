// The audience rule as users meet it: each criterion at its boundary, at
// logon and at logoff, then what each delivery adds of its own (category,
// option 4, kind).
#include <functional>

#include "tests/delivery/delivery_fixture.h"

namespace korvane::delivery_test {
namespace {

// Posting date of every notice in this file. It matches the scripts' clock date and the accounts'
// lastuse date, so the notices lie within what a first visit looks through.
const uint16_t day = pack_date(2024, 6, 10);

// One row of the audience table: an edit to a fresh notice, the account that meets it, and the
// expected outcome, which is the same at logon and at logoff.
struct audience_case {
  const char* name;
  // Applied to a default draft, so any criterion the edit leaves alone keeps its default.
  std::function<void(notice_draft&)> notice;
  const char* account;  // arguments of the script's account command
  bool shown;
};

// Rows come in pairs around a limit. Key and class texts count from three characters on: "AB" is
// ignored where "ABC" decides. Class ignores case, while the sex letter does not. Both ends of the
// age range are inclusive: with 20 to 30, ages 20 and 30 pass, 19 and 31 fail.
const audience_case audience_cases[] = {
    {"required key of 2 characters restricts nobody", [](notice_draft& n) { n.required_key = "AB"; }, "", true},
    {"required key of 3 characters, not held", [](notice_draft& n) { n.required_key = "ABC"; }, "", false},
    {"required key of 3 characters, held", [](notice_draft& n) { n.required_key = "ABC"; }, "keys=ABC", true},
    {"required key held under another name", [](notice_draft& n) { n.required_key = "ABC"; }, "keys=ABD", false},
    {"excluded key of 2 characters excludes nobody", [](notice_draft& n) { n.excluded_key = "AB"; }, "keys=AB", true},
    {"excluded key of 3 characters, held", [](notice_draft& n) { n.excluded_key = "ABC"; }, "keys=ABC", false},
    {"excluded key of 3 characters, not held", [](notice_draft& n) { n.excluded_key = "ABC"; }, "keys=XYZ", true},
    {"empty class reaches every class", [](notice_draft&) {}, "class=gold", true},
    {"class of 2 characters restricts nobody", [](notice_draft& n) { n.class_name = "GO"; }, "class=silver", true},
    {"class of 3 characters, same text in other case", [](notice_draft& n) { n.class_name = "GOLD"; }, "class=gold", true},
    {"class of 3 characters, other class", [](notice_draft& n) { n.class_name = "GOLD"; }, "class=silver", false},
    {"class of 3 characters, no class", [](notice_draft& n) { n.class_name = "GOLD"; }, "", false},
    // Ages once ran to 120; such an account reads as 99, so everyone's notice reaches it.
    {"age 100, stored before ages ended at 99, is inside the default range", [](notice_draft&) {}, "age=100", true},
    {"a notice up to 98 still leaves out an age stored as 100", [](notice_draft& n) { n.max_age = 98; }, "age=100",
     false},
    {"age 99 is inside the default range", [](notice_draft&) {}, "age=99", true},
    {"age 0 is inside the default range", [](notice_draft&) {}, "age=0", true},
    {"age at min_age", [](notice_draft& n) { n.min_age = 20; n.max_age = 30; }, "age=20", true},
    {"age below min_age", [](notice_draft& n) { n.min_age = 20; n.max_age = 30; }, "age=19", false},
    {"age at max_age", [](notice_draft& n) { n.min_age = 20; n.max_age = 30; }, "age=30", true},
    {"age above max_age", [](notice_draft& n) { n.min_age = 20; n.max_age = 30; }, "age=31", false},
    {"male notice, sex M", [](notice_draft& n) { n.flags = FLAG_MALE; }, "sex=M", true},
    {"male notice, sex m", [](notice_draft& n) { n.flags = FLAG_MALE; }, "sex=m", false},
    {"male notice, sex F", [](notice_draft& n) { n.flags = FLAG_MALE; }, "sex=F", false},
    {"female notice, sex F", [](notice_draft& n) { n.flags = FLAG_FEMALE; }, "sex=F", true},
    {"female notice, sex f", [](notice_draft& n) { n.flags = FLAG_FEMALE; }, "sex=f", false},
    {"female notice, sex M", [](notice_draft& n) { n.flags = FLAG_FEMALE; }, "sex=M", false},
    {"either, sex x", [](notice_draft&) {}, "sex=x", true},
    {"every criterion met at once",
     [](notice_draft& n) {
       n.required_key = "ABC";
       n.excluded_key = "XYZ";
       n.class_name = "GOLD";
       // Equal limits leave a range of one year, which age 40 meets only because both ends are
       // inclusive.
       n.min_age = 40;
       n.max_age = 40;
       n.flags = FLAG_FEMALE;
     },
     "keys=ABC class=Gold age=40 sex=F", true},
};

// One notice per case, one user per case; each user must see exactly its own
// case's notice as the table says (the other notices are not looked at). The
// rule is the same at logon and at logoff: at logoff the notices are
// "Logoff Message" notices and each user logs off after logging on.
class audience_rule : public delivery_board, public ::testing::WithParamInterface<bool> {};

TEST_P(audience_rule, each_criterion_at_its_boundary) {
  const bool at_logoff = GetParam();
  // Noon lies after every posting time used below, so no notice is stamped ahead of the clock.
  std::string script = "clock 2024-06-10 12:00:00\n";
  for (size_t i = 0; i < std::size(audience_cases); ++i) {
    notice_draft n;
    n.subject = "case " + std::to_string(i);
    n.posted_date = day;
    // Packed times count in two-second steps, so 2 * i gives each notice its own stamp: case 0
    // gets 09:00:00 and case 27, the last, 09:00:54. Index 30 would ask for second 60, so a longer
    // table needs minutes as well.
    n.posted_time = pack_time(9, 0, static_cast<int>(2 * i));
    audience_cases[i].notice(n);
    // This must follow the row's edit and use |=. The sex rows assign flags outright, which would
    // wipe a logoff flag set earlier, and plain assignment here would wipe theirs.
    if (at_logoff) n.flags |= FLAG_LOGOFF;
    // Stored at once, whereas the script only runs at play(), so all notices are in place before
    // the first user logs on.
    insert(n);
    std::string user = "user" + std::to_string(i);
    script += "account " + user + " lastuse=2024-06-10 " + audience_cases[i].account + "\n";
    script += "logon " + user + "\n";
    if (at_logoff) script += "logoff " + user + "\n";
  }
  std::string transcript = play(script);
  for (size_t i = 0; i < std::size(audience_cases); ++i) {
    // The prefix output_of matches is the whole name plus "| ", so user1 does not pick up the
    // lines of user10.
    auto lines = output_of(transcript, "user" + std::to_string(i));
    // saw looks for the subject between bars, so "case 1" is not found in "case 10". The row's
    // name is printed on failure, since all rows share one test.
    EXPECT_EQ(saw(lines, "case " + std::to_string(i)), audience_cases[i].shown) << audience_cases[i].name;
  }
}

// Runs the whole table twice, once per delivery.
INSTANTIATE_TEST_SUITE_P(deliveries, audience_rule, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           // The suffix becomes part of the test name, from which SetUp builds the
                           // data directory, so the two runs do not share files.
                           return param_info.param ? "at_logoff" : "at_logon";
                         });

// What each delivery adds to the audience rule. Every notice here reaches
// every user by the audience rule alone.
struct kind_case {
  const char* name;
  uint8_t flags;
  char category;
  // The option 4 setting under which the row is judged. Rows of category 0 are judged under both
  // settings.
  bool every_category;  // option 4
  bool at_logon, at_logoff;
};

// Category A news needs option 4, but a category A logoff message is shown without it. With option
// 4 off six rows are checked, with it on five.
const kind_case kind_cases[] = {
    {"news of category 0", 0, '0', false, true, false},
    {"news of category A, option 4 no", 0, 'A', false, false, false},
    {"news of category A, option 4 yes", 0, 'A', true, true, false},
    {"news of category 1, option 4 no", 0, '1', false, false, false},
    {"logoff message of category 0", FLAG_LOGOFF, '0', false, false, true},
    {"logoff message of category A, option 4 no", FLAG_LOGOFF, 'A', false, false, true},
    {"e-mail is filed, never shown", FLAG_EMAIL, '0', false, false, false},
    {"e-mail of category A, option 4 yes", FLAG_EMAIL, 'A', true, false, false},
};

class delivery_kinds : public delivery_board, public ::testing::WithParamInterface<bool> {};

TEST_P(delivery_kinds, each_caller_adds_its_own_conditions) {
  const bool every_category = GetParam();
  // SetUp has already run the host with option 4 at no, so the message file is rewritten here,
  // before play() starts the host again.
  write_messages(every_category);
  for (size_t i = 0; i < std::size(kind_cases); ++i) {
    notice_draft n;
    n.subject = "kind " + std::to_string(i);
    n.posted_date = day;
    n.posted_time = pack_time(9, 0, static_cast<int>(2 * i));
    n.flags = kind_cases[i].flags;
    n.category = kind_cases[i].category;
    insert(n);
  }
  std::string transcript = play(
      "clock 2024-06-10 12:00:00\n"
      "account reader lastuse=2024-06-10\n"
      "logon reader\n"
      "advance 1h\n"
      "logoff reader\n");
  // The transcript shows the logon's output before the logoff command.
  auto logoff_at = transcript.find("> logoff reader");
  // Without this stop a missing logoff command would make the second substr below throw instead of
  // failing the test clearly.
  ASSERT_NE(logoff_at, std::string::npos);
  auto at_logon = output_of(transcript.substr(0, logoff_at), "reader");
  auto at_logoff = output_of(transcript.substr(logoff_at), "reader");
  for (size_t i = 0; i < std::size(kind_cases); ++i) {
    const auto& c = kind_cases[i];
    // Skips rows meant for the other setting. Their notices are stored all the same, but nothing
    // is expected of them in this run.
    if (c.every_category != every_category && c.category != '0') continue;
    std::string subject = "kind " + std::to_string(i);
    EXPECT_EQ(saw(at_logon, subject), c.at_logon) << c.name;
    EXPECT_EQ(saw(at_logoff, subject), c.at_logoff) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(option_4, delivery_kinds, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param_info) { return param_info.param ? "yes" : "no"; });

// Messages 15 and 17 go to ANSI terminals, 16 and 18 to the others.
TEST_F(delivery_board, terminal_chooses_the_message) {
  insert(notice_draft{.subject = "news", .posted_date = day, .posted_time = pack_time(9, 0, 0)});
  // Stamped one two-second step after the news, so the two notices differ in posting time.
  insert(notice_draft{.subject = "bye", .posted_date = day, .posted_time = pack_time(9, 0, 2), .flags = FLAG_LOGOFF});
  std::string transcript = play(
      "clock 2024-06-10 12:00:00\n"
      "account plain ansi=off lastuse=2024-06-10\n"
      "account colour ansi=on lastuse=2024-06-10\n"
      "logon plain\nlogon colour\nlogoff plain\nlogoff colour\n");
  auto plain = output_of(transcript, "plain");
  auto colour = output_of(transcript, "colour");
  // The number in the expected line tells which message was used, and a count of 1 also rules out
  // a second showing.
  EXPECT_EQ(count_lines(plain, "N16 06/10/24 09:00:00|news|body"), 1);
  EXPECT_EQ(count_lines(plain, "F18 06/10/24 09:00:02|bye|body"), 1);
  EXPECT_EQ(count_lines(colour, "N15 06/10/24 09:00:00|news|body"), 1);
  EXPECT_EQ(count_lines(colour, "F17 06/10/24 09:00:02|bye|body"), 1);
  // The news must not arrive through the other terminal's message as well.
  EXPECT_EQ(count_lines(plain, "N15"), 0);
  EXPECT_EQ(count_lines(colour, "N16"), 0);
}

}  // namespace
}  // namespace korvane::delivery_test
