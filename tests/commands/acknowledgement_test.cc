// What an operator is told when a notice is stored: "saved" only once it is
// in the file, and an expiry date that cannot be meant (one before today,
// such as 12/31/2026 cut by the prompt to 12/31/20) refused like a non-date.
#include "tests/commands/commands_fixture.h"

namespace korvane::commands_test {
namespace {

using acknowledgement = commands_board;

const std::string six_empty_answers = "type opr\ntype opr\ntype opr\ntype opr\ntype opr\ntype opr\n";

TEST_F(acknowledgement, a_refused_store_is_not_called_stored) {
  play(operator_at_menu);  // creates korvane.dat
  refuse_inserts();
  struct row {
    const char* kind;
    std::string chain;
    const char* confirmation;
  } rows[] = {
      {"System News", write_notice("lost news"), "<15 "},
      {"E-mail", "type opr W\ntype opr lost mail\n" + six_empty_answers +
                     "type opr 2\ntype opr\ntype opr 12/31/26\ntype opr body\ntype opr /s\n",
       "<51>"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.kind);
    auto turns = play(operator_at_menu + r.chain);
    std::string said = output_of(turns, "type opr /s");
    EXPECT_TRUE(in_order(said, {"<56>", "<6>"}));
    EXPECT_EQ(said.find(r.confirmation), std::string::npos) << said;
  }
  EXPECT_TRUE(notices().empty());
}

// The script's day is 01/01/26.
struct expiry_row {
  const char* answer;
  bool refused;
};
const expiry_row expiry_rows[] = {
    {"12/31/20", true},
    {"12/31/2026", true},  // the prompt's limit of 8 leaves 12/31/20
    {"12/31/25", true},    // yesterday
    {"01/01/26", false},   // today
    {"01/02/26", false},
};

TEST_F(acknowledgement, a_new_notice_expiring_before_today_is_refused) {
  const std::string to_expiry = "type opr W s\n" + six_empty_answers + "type opr 1\ntype opr\ntype opr\n";
  for (const auto& r : expiry_rows) {
    SCOPED_TRACE(r.answer);
    std::string last = std::string("type opr ") + r.answer;
    auto turns = play(operator_at_menu + to_expiry + last + "\n");
    if (r.refused)
      EXPECT_EQ(output_of(turns, last), "opr| <29>\n");
    else
      EXPECT_EQ(output_of(turns, last).find("<29>"), std::string::npos);
  }
}

TEST_F(acknowledgement, a_changed_expiry_before_today_is_refused) {
  play(operator_at_menu);
  insert(notice_bytes({.subject = "one"}));
  for (const auto& r : expiry_rows) {
    SCOPED_TRACE(r.answer);
    std::string last = std::string("type opr ") + r.answer;
    auto turns = play(operator_at_menu + "type opr M\ntype opr 01/01/26\ntype opr 1\ntype opr 9\n" + last + "\n");
    if (r.refused)
      EXPECT_EQ(output_of(turns, last), "opr| <44>\n");
    else
      EXPECT_TRUE(in_order(output_of(turns, last), {"<34 one|"}));
  }
}

}  // namespace
}  // namespace korvane::commands_test
