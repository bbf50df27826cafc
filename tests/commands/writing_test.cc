// W and the store of a new notice: the prompt chain, its escapes, refused
// answers and the input limits that carry from one prompt to the next, and
// the bytes of the stored record.
#include "tests/commands/commands_fixture.h"

namespace korvane::commands_test {
namespace {

using writing = commands_board;

TEST_F(writing, whole_chain_stores_every_field_and_both_keys) {
  auto turns = play(operator_at_menu +
                    "type opr W Staff meeting\n"
                    "type opr SYSOPSYSOPSYSOPXYZ\n"  // cut to 15 by the subject's limit
                    "type opr nobody\n"
                    "type opr Staff\n"
                    "type opr 123\n"                 // cut to 12 by the class's limit of 2
                    "type opr 70\n"
                    "type opr fx\n"                  // cut to f by the limit of 1
                    "type opr 1\n"
                    "type opr b\n"
                    "type opr Y\n"
                    "type opr 12/31/26\n"
                    "type opr line one\n"
                    "type opr line two\n"
                    "type opr /s\n");
  EXPECT_TRUE(in_order(output_of(turns, "type opr W Staff meeting"), {"<11>", "<22>"}));
  EXPECT_TRUE(in_order(output_of(turns, "type opr fx"), {"<48>"}));
  EXPECT_TRUE(in_order(output_of(turns, "type opr 1"), {"<53>"}));
  EXPECT_TRUE(in_order(output_of(turns, "type opr Y"), {"<29>"}));
  EXPECT_TRUE(in_order(output_of(turns, "type opr /s"),
                       {"<15 01/01/26 09:00:00|Staff meeting|line one", "line two>", "<6>"}));

  auto stored = notices();
  ASSERT_EQ(stored.size(), 1u);
  const std::string& n = stored[0];
  const uint16_t expiry = pack_date(2026, 12, 31);
  EXPECT_EQ(n.size(), 252u + std::strlen("line one\nline two"));
  EXPECT_EQ(text_at(n, 0), key_text(static_cast<uint16_t>(expiry + 1), nine_am));
  EXPECT_EQ(text_at(n, 30), key_text(first_day, nine_am));
  EXPECT_EQ(word_at(n, 60), first_day);
  EXPECT_EQ(word_at(n, 62), nine_am);
  EXPECT_EQ(text_at(n, 64), "Staff meeting");
  EXPECT_EQ(text_at(n, 115), "SYSOPSYSOPSYSOP");
  EXPECT_EQ(text_at(n, 131), "Staff");
  EXPECT_EQ(static_cast<uint8_t>(n[147]), 12);
  EXPECT_EQ(static_cast<uint8_t>(n[148]), 70);
  EXPECT_EQ(static_cast<uint8_t>(n[149]), FLAG_FEMALE | FLAG_REPEAT);
  EXPECT_EQ(word_at(n, 150), expiry);
  EXPECT_EQ(text_at(n, 152), "nobody");
  EXPECT_EQ(n[168], 'b');
  EXPECT_EQ(text_at(n, 169), "");
  EXPECT_EQ(text_at(n, 251), "line one\nline two");
}

// The kinds take different paths; a new notice never inherits category,
// repeat or attachment from the notice the channel handled before.
TEST_F(writing, each_kind_asks_its_own_prompts_and_starts_clean) {
  auto turns = play(operator_at_menu +
                    // System News, category b, repeating: leaves its fields in the work area.
                    "type opr W first\ntype opr\ntype opr\ntype opr\ntype opr\ntype opr\ntype opr m\n"
                    "type opr 1\ntype opr b\ntype opr y\ntype opr 12/31/26\ntype opr /s\n"
                    // E-mail: attachment, then expiry; no category, no repeat question.
                    "type opr W mail\ntype opr\ntype opr\ntype opr\ntype opr\ntype opr\ntype opr\n"
                    "type opr 2\ntype opr file.txt\ntype opr 12/31/26\ntype opr /s\n"
                    // Logoff Message: repeat, then expiry.
                    "type opr W bye\ntype opr\ntype opr\ntype opr\ntype opr\ntype opr\ntype opr\n"
                    "type opr 3\ntype opr n\ntype opr 12/31/26\ntype opr /s\n");
  EXPECT_TRUE(in_order(output_of(turns, "type opr 2"), {"<52>"}));
  EXPECT_TRUE(in_order(output_of(turns, "type opr file.txt"), {"<29>"}));
  EXPECT_TRUE(in_order(output_of(turns, "type opr 3"), {"<49>"}));
  std::string saves;
  for (auto& t : turns)
    if (t.command == "type opr /s") saves += t.output + "|\n";
  EXPECT_TRUE(in_order(saves, {"<15 ", "|first|", "<6>", "<51>", "<6>", "<15 ", "|bye|", "<6>"}));
  EXPECT_EQ(saves.find("|mail|"), std::string::npos);

  auto stored = notices();
  ASSERT_EQ(stored.size(), 3u);
  // Posted one after the other within one tick: the later ones moved on a tick.
  std::string first, mail, bye;
  for (auto& n : stored) {
    std::string subject = text_at(n, 64);
    (subject == "first" ? first : subject == "mail" ? mail : bye) = n;
  }
  EXPECT_EQ(static_cast<uint8_t>(first[149]), FLAG_MALE | FLAG_REPEAT);
  EXPECT_EQ(first[168], 'b');
  EXPECT_EQ(static_cast<uint8_t>(mail[149]), FLAG_EMAIL);
  EXPECT_EQ(mail[168], '0');
  EXPECT_EQ(text_at(mail, 169), "file.txt");
  EXPECT_EQ(text_at(mail, 0), text_at(mail, 30));  // not repeating: key 0 is key 1
  EXPECT_EQ(static_cast<uint8_t>(bye[149]), FLAG_LOGOFF);
  EXPECT_EQ(bye[168], '0');
  EXPECT_EQ(text_at(bye, 169), "");
}

// 'x' alone leads back to the operator menu at the prompts that have the
// escape, with nothing stored; the state after it is the menu's.
TEST_F(writing, escape_at_each_prompt_that_has_one) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"11 subject", "type opr W\n"},
      {"22 required key", "type opr W s\n"},
      {"23 excluded key", "type opr W s\ntype opr\n"},
      {"24 class", "type opr W s\ntype opr\ntype opr\n"},
      {"26 minimum age", "type opr W s\ntype opr\ntype opr\ntype opr\n"},
      {"27 maximum age", "type opr W s\ntype opr\ntype opr\ntype opr\ntype opr\n"},
      {"28 sex", "type opr W s\ntype opr\ntype opr\ntype opr\ntype opr\ntype opr\n"},
      {"52 attachment", "type opr W s\ntype opr\ntype opr\ntype opr\ntype opr\ntype opr\ntype opr\ntype opr 2\n"},
  };
  for (const auto& [name, lines] : cases) {
    SCOPED_TRACE(name);
    auto turns = play(operator_at_menu + lines + "type opr X\ntype opr N\n");
    EXPECT_EQ(output_of(turns, "type opr X"), "opr| <6>\n");
    EXPECT_TRUE(in_order(output_of(turns, "type opr N"), {"<6>"}));
    EXPECT_TRUE(notices().empty());
  }
}

// Where the chain has no escape, 'x' is an ordinary answer; refused answers
// show the same prompt again and store nothing.
TEST_F(writing, ordinary_and_refused_answers) {
  struct row {
    const char* name;
    std::string lines;  // after "W s" and the three texts
    std::string last;
    std::string shown;
  };
  const std::string to_ages = "type opr W s\ntype opr\ntype opr\ntype opr\n";
  const std::string to_kind = to_ages + "type opr\ntype opr\ntype opr\n";
  const std::vector<row> rows = {
      {"minimum age -1 refused", to_ages, "type opr -1", "opr| <26>\n"},
      {"minimum age not a number is 0", to_ages, "type opr ab", "opr| <27>\n"},
      {"maximum age -1 refused", to_ages + "type opr\n", "type opr -1", "opr| <27>\n"},
      {"kind 4 refused", to_kind, "type opr 4", "opr| <48>\n"},
      {"kind x is no escape", to_kind, "type opr x", "opr| <48>\n"},
      {"kind empty refused", to_kind, "type opr", "opr| <48>\n"},
      {"category x is a category", to_kind + "type opr 1\n", "type opr x", "opr| <49>\n"},
      {"repeat x is no", to_kind + "type opr 1\ntype opr\n", "type opr x", "opr| <29>\n"},
      {"expiry empty refused", to_kind + "type opr 1\ntype opr\ntype opr\n", "type opr", "opr| <29>\n"},
      {"expiry x is no escape", to_kind + "type opr 1\ntype opr\ntype opr\n", "type opr x", "opr| <29>\n"},
      // A text that is no date would otherwise make a notice that never expires.
      {"expiry no date refused", to_kind + "type opr 1\ntype opr\ntype opr\n", "type opr 13/45/26", "opr| <29>\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto turns = play(operator_at_menu + r.lines + r.last + "\n");
    EXPECT_EQ(output_of(turns, r.last), r.shown);
  }
}

// After a refused kind the limit is 8, not 1: "12" is then read whole and
// refused, where under the limit of 1 it would have been "1".
TEST_F(writing, input_limits_carry_from_prompt_to_prompt) {
  const std::string to_kind = "type opr W s\ntype opr\ntype opr\ntype opr\ntype opr\ntype opr\ntype opr\n";
  // The sex prompt's limit of 1 is still in force at the kind prompt: "12" is "1".
  auto turns = play(operator_at_menu + to_kind + "type opr 12\n");
  EXPECT_EQ(output_of(turns, "type opr 12"), "opr| <53>\n");
  // After a refused kind the limit is 8, so "12" is read whole and refused.
  turns = play(operator_at_menu + to_kind + "type opr 4\ntype opr 12\n");
  EXPECT_EQ(output_of(turns, "type opr 12"), "opr| <48>\n");

  // The escape at the minimum age leaves its limit of 2 in force at the menu:
  // "R 01/01/26" arrives as "R " and only the date prompt shows.
  turns = play(operator_at_menu + "type opr W s\ntype opr\ntype opr\ntype opr\ntype opr x\ntype opr R 01/01/26\n");
  EXPECT_EQ(output_of(turns, "type opr R 01/01/26"), "opr| <9>\n");

  // The last limit of the chain (8) outlasts the editor: the menu line after
  // a stored notice holds 8 characters.
  turns = play(operator_at_menu + write_notice("kept") + "type opr D 01/01/26\n");
  EXPECT_EQ(output_of(turns, "type opr D 01/01/26"), "opr| <12>\nopr| <14>\n");
}

// The category prompt stores a one-character word as typed and '0' for any
// other answer; 'x' is a category there, not an escape.
TEST_F(writing, category_answers_and_what_they_store) {
  const std::vector<std::pair<std::string, char>> rows = {
      {"b", 'b'}, {"B", 'B'}, {"x", 'x'}, {"ab", '0'}, {"", '0'}, {"a b", '0'},
  };
  int n = 0;
  for (const auto& [answer, stored] : rows) {
    SCOPED_TRACE("category answer '" + answer + "'");
    const std::string subject = "category " + std::to_string(++n);
    std::string line = "type opr " + answer;
    if (answer.empty()) line.pop_back();
    play(operator_at_menu + "type opr W " + subject + "\n" +
         "type opr\ntype opr\ntype opr\ntype opr\ntype opr\ntype opr\ntype opr 1\n" + line +
         "\ntype opr\ntype opr 12/31/26\ntype opr /s\n");
    bool found = false;
    for (auto& notice : notices())
      if (text_at(notice, 64) == subject) {
        found = true;
        EXPECT_EQ(notice[168], stored);
      }
    EXPECT_TRUE(found);
  }
}

// The preview of a stored System News notice is message 15, the one ANSI
// readers get, also for an operator whose terminal has no ANSI.
TEST_F(writing, preview_is_message_15_whatever_the_operators_terminal) {
  auto turns = play("account opr keys=SYSOP ansi=off\n" + operator_at_menu + write_notice("plain", "text"));
  EXPECT_TRUE(in_order(output_of(turns, "type opr /s"), {"<15 01/01/26 09:00:00|plain|text>", "<6>"}));
  EXPECT_EQ(output_of(turns, "type opr /s").find("<16"), std::string::npos);
}

TEST_F(writing, subject_on_the_menu_line_is_cut_to_its_field) {
  const std::string long_subject(70, 's');
  play(operator_at_menu + "type opr W " + long_subject + "\n" +
       "type opr\ntype opr\ntype opr\ntype opr\ntype opr\ntype opr\n"
       "type opr 1\ntype opr\ntype opr\ntype opr 12/31/26\ntype opr /s\n");
  auto stored = notices();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(text_at(stored[0], 64), std::string(50, 's'));
  EXPECT_EQ(static_cast<uint8_t>(stored[0][115]), 0);  // the next field is untouched
}

TEST_F(writing, abandoned_editor_stores_nothing_and_empty_body_is_252_bytes) {
  auto turns = play(operator_at_menu + write_notice("kept", "some text"));
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0].size(), 252u + 9u);

  std::string abandon = "type opr W gone\ntype opr\ntype opr\ntype opr\ntype opr\ntype opr\ntype opr\n"
                        "type opr 1\ntype opr\ntype opr\ntype opr 12/31/26\ntype opr text\ntype opr /a\n";
  turns = play(operator_at_menu + abandon);
  EXPECT_TRUE(in_order(output_of(turns, "type opr /a"), {"<47>", "<6>"}));
  EXPECT_EQ(notices().size(), 1u);

  std::string empty = "type opr W empty\ntype opr\ntype opr\ntype opr\ntype opr\ntype opr\ntype opr\n"
                      "type opr 1\ntype opr\ntype opr\ntype opr 12/31/26\ntype opr /s\n";
  play("advance 1h\n" + operator_at_menu + empty);
  bool found = false;
  for (auto& n : notices())
    if (text_at(n, 64) == "empty") {
      found = true;
      EXPECT_EQ(n.size(), 252u);
    }
  EXPECT_TRUE(found);
}

// Notices stored within one clock tick must not share keys, or every walk
// meets only the first of them.
TEST_F(writing, notices_within_one_tick_get_their_own_keys) {
  auto turns = play(operator_at_menu + write_notice("one") + write_notice("two") + write_notice("three") +
                    "type opr D\ntype opr 01/01/26\n");
  auto stored = notices();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(text_at(stored[0], 30), key_text(first_day, nine_am));
  EXPECT_EQ(text_at(stored[1], 30), key_text(first_day, nine_am + 1));
  EXPECT_EQ(text_at(stored[2], 30), key_text(first_day, nine_am + 2));
  EXPECT_TRUE(in_order(output_of(turns, "type opr 01/01/26"),
                       {"<31 1 01/01/26 09:00:00|one>", "<31 2 01/01/26 09:00:02|two>",
                        "<31 3 01/01/26 09:00:04|three>", "<32>"}));
}

TEST_F(writing, failed_insert_is_reported) {
  play(operator_at_menu);  // creates korvane.dat
  refuse_inserts();
  auto turns = play(operator_at_menu + write_notice("lost"));
  std::string said = output_of(turns, "type opr /s");
  EXPECT_TRUE(in_order(said, {"<56>", "<6>"})) << said;
  EXPECT_EQ(said.find("|lost|"), std::string::npos) << said;
  EXPECT_TRUE(notices().empty());
}

}  // namespace
}  // namespace korvane::commands_test
