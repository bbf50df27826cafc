// D and M: the numbered day listing, deleting by number, choosing a notice,
// its summary, every field edit, storing with X and dropping with Q; and C,
// the category headers.
#include "tests/commands/commands_fixture.h"

namespace korvane::commands_test {
namespace {

// Three notices on 01/01/26 and one on 01/02/26, written by hand.
class three_notices : public commands_board {
 protected:
  void SetUp() override {
    commands_board::SetUp();
    play(operator_at_menu);
    insert(notice_bytes({.subject = "one", .posted_time = pack_time(9, 0, 0)}));
    insert(notice_bytes({.subject = "two", .posted_time = pack_time(10, 0, 0), .body = "second body"}));
    insert(notice_bytes({.subject = "three", .posted_time = pack_time(11, 0, 0)}));
    insert(notice_bytes({.subject = "next day", .posted_date = pack_date(2026, 1, 2)}));
  }
  std::vector<std::string> subjects() const {
    std::vector<std::string> out;
    for (auto& n : notices()) out.push_back(text_at(n, 64));
    return out;
  }
  const std::string two_operators = "account opr keys=SYSOP\naccount boss keys=SYSOP\nlogon opr\nlogon boss\n";
};

using deleting = three_notices;
using changing = three_notices;
using headers = commands_board;

TEST_F(deleting, lists_the_day_and_deletes_the_chosen_row) {
  auto turns = play(operator_at_menu + "type opr D 01/01/26\ntype opr 2\n");
  EXPECT_TRUE(in_order(output_of(turns, "type opr D 01/01/26"),
                       {"<12>", "<30>", "<31 1 01/01/26 09:00:00|one>", "<31 2 01/01/26 10:00:00|two>",
                        "<31 3 01/01/26 11:00:00|three>", "<32>"}));
  EXPECT_EQ(output_of(turns, "type opr 2"), "opr| <6>\n");
  EXPECT_EQ(subjects(), (std::vector<std::string>{"one", "three", "next day"}));
}

// A delete the file refuses is said with message 56, and the notice stays.
TEST_F(deleting, a_refused_delete_is_said_and_keeps_the_notice) {
  korvane::refuse_deletes(dir_ / "korvane.dat");
  auto turns = play(operator_at_menu + "type opr D 01/01/26\ntype opr 2\n");
  EXPECT_EQ(output_of(turns, "type opr 2"), "opr| <56>\nopr| <6>\n");
  EXPECT_EQ(subjects(), (std::vector<std::string>{"one", "two", "three", "next day"}));
}

TEST_F(deleting, numbers_outside_the_list_delete_nothing) {
  for (const char* answer : {"0", "-3", "abc", "", "4", "x", "X"}) {
    SCOPED_TRACE(answer);
    std::string last = std::string("type opr ") + answer;
    if (last.back() == ' ') last.pop_back();
    auto turns = play(operator_at_menu + "type opr D 01/01/26\n" + last + "\n");
    EXPECT_EQ(output_of(turns, last), "opr| <6>\n");
    EXPECT_EQ(notices().size(), 4u);
  }
}

TEST_F(deleting, date_prompt_refusals) {
  auto turns = play(operator_at_menu + "type opr D\ntype opr 01/01/26 01/02/26\ntype opr soon\ntype opr\n"
                    "type opr 01/05/26\ntype opr 1\n");
  EXPECT_EQ(output_of(turns, "type opr 01/01/26 01/02/26"), "opr| <12>\n");
  EXPECT_EQ(output_of(turns, "type opr soon"), "opr| <14>\n");
  EXPECT_EQ(output_of(turns, "type opr"), "opr| <12>\n");
  EXPECT_EQ(output_of(turns, "type opr 01/05/26"), "opr| <30>\nopr| <32>\n");  // a day without notices
  EXPECT_EQ(notices().size(), 4u);
}

// Another operator deletes row 1 after the list was shown: the numbers shift,
// and the walk never runs on into the next day.
TEST_F(deleting, a_row_deleted_meanwhile_never_reaches_another_day) {
  play(two_operators + "enter opr K D 01/01/26\nenter boss K D 01/01/26\ntype boss 1\ntype opr 3\n");
  EXPECT_EQ(subjects(), (std::vector<std::string>{"two", "three", "next day"}));
}

// A record whose posted_date is 0 sits among the day's notices in key-1
// order: the listings give it no row, the walks do not count it, so row 2
// is still "two", and nothing ever deletes or chooses it.
TEST_F(deleting, a_record_posted_on_date_0_is_never_listed_counted_or_deleted) {
  std::string dateless = notice_bytes({.subject = "dateless", .posted_time = pack_time(9, 30, 0)});
  dateless[60] = dateless[61] = '\0';
  insert(dateless);
  auto turns = play(operator_at_menu + "type opr D 01/01/26\ntype opr 2\ntype opr S 01/01/26\n"
                    "type opr M 01/01/26\ntype opr 2\ntype opr Q\n");
  EXPECT_TRUE(in_order(output_of(turns, "type opr D 01/01/26"),
                       {"<31 1 01/01/26 09:00:00|one>", "<31 2 01/01/26 10:00:00|two>",
                        "<31 3 01/01/26 11:00:00|three>", "<32>"}));
  EXPECT_EQ(subjects(), (std::vector<std::string>{"one", "dateless", "three", "next day"}));
  EXPECT_TRUE(in_order(output_of(turns, "type opr M 01/01/26"),
                       {"<31 1 01/01/26 09:00:00|one>", "<31 2 01/01/26 11:00:00|three>", "<33>"}));
  EXPECT_TRUE(in_order(output_of(turns, "type opr 2"), {"<34 three|"}));
  for (auto& t : turns)  // logon delivery may show it; the commands never do
    if (t.command.rfind("type opr", 0) == 0) {
      EXPECT_EQ(t.output.find("dateless"), std::string::npos) << t.command;
    }
}

TEST_F(changing, choosing_lists_the_day_and_loads_the_chosen_notice) {
  auto turns = play(operator_at_menu + "type opr M 01/01/26\ntype opr 0\ntype opr 4\ntype opr -1\ntype opr abc\n"
                    "type opr 2\n");
  EXPECT_TRUE(in_order(output_of(turns, "type opr M 01/01/26"),
                       {"<13>", "<30>", "<31 1 01/01/26 09:00:00|one>", "<31 3 ", "|three>", "<33>"}));
  for (const char* refused : {"type opr 0", "type opr 4", "type opr -1", "type opr abc"})
    EXPECT_EQ(output_of(turns, refused), "") << refused;
  EXPECT_EQ(output_of(turns, "type opr 2"), "opr| <34 two|0|99|||Either||12/31/26|System News|0|No>\n");
}

TEST_F(changing, escapes_of_the_two_prompts) {
  struct row {
    const char* name;
    std::string script;
    std::string last;
    std::string shown;
  };
  const std::string user = "account ann\nlogon ann\n";
  const std::vector<row> rows = {
      {"x at the date prompt", operator_at_menu + "type opr M\n", "type opr X", "opr| <6>\n"},
      {"empty date prompt", operator_at_menu + "type opr M\n", "type opr", "opr| <13>\n"},
      {"two words at the date prompt", operator_at_menu + "type opr M\n", "type opr 01/01/26 more", "opr| <13>\n"},
      {"no date", operator_at_menu + "type opr M\n", "type opr soon", "opr| <14>\n"},
      {"x at the number prompt", operator_at_menu + "type opr M 01/01/26\n", "type opr x", "opr| <6>\n"},
      {"empty number prompt", operator_at_menu + "type opr M 01/01/26\n", "type opr", "opr| <6>\n"},
      {"two words at the number prompt", operator_at_menu + "type opr M 01/01/26\n", "type opr 1 2", "opr| <6>\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto turns = play(r.script + r.last + "\n");
    EXPECT_EQ(output_of(turns, r.last), r.shown);
  }
}

// Another operator deletes row 1 after the list was shown: number 2 no longer
// names a notice of that day, so nothing is chosen (the next day's notice
// must not be); the listing stays, and 1 then chooses the day's other notice.
TEST_F(changing, choosing_stays_on_the_listed_day) {
  play("account opr keys=SYSOP\nlogon opr\nenter opr K D 01/01/26\ntype opr 3\n");  // two left on the day
  auto turns = play(two_operators + "enter opr K M 01/01/26\nenter boss K D 01/01/26\ntype boss 1\n"
                    "type opr 2\ntype opr 1\n");
  EXPECT_EQ(output_of(turns, "type opr 2"), "");
  EXPECT_TRUE(in_order(output_of(turns, "type opr 1"), {"<34 two|"}));
}

TEST_F(changing, every_field_edit_and_the_stored_bytes) {
  auto turns = play(operator_at_menu + "type opr M 01/01/26\ntype opr 2\n"
                    "type opr 1\ntype opr A new  subject\n"
                    "type opr 2\ntype opr -1\ntype opr 123\n"  // refused, then cut to 12 by the limit of 2
                    "type opr 3\ntype opr\n"
                    "type opr 4\ntype opr KEY1 KEY2\n"
                    "type opr 5\ntype opr x\n"
                    "type opr 6\ntype opr F\n"
                    "type opr 7\ntype opr Staff\n"
                    "type opr 9\ntype opr\ntype opr 13/45/26\ntype opr 06/30/26\n"
                    "type opr a\ntype opr 4\ntype opr 2\n"
                    "type opr g\ntype opr b\n"
                    "type opr s\ntype opr y\n"
                    "type opr B\ntype opr 10\ntype opr 1 2\n"
                    "type opr x\n");
  EXPECT_EQ(output_of(turns, "type opr 1"), "opr| <40>\n");
  EXPECT_EQ(output_of(turns, "type opr -1"), "opr| <41>\n");
  EXPECT_EQ(output_of(turns, "type opr 13/45/26"), "opr| <44>\n");
  EXPECT_EQ(output_of(turns, "type opr"), "opr| <44>\n");
  EXPECT_EQ(output_of(turns, "type opr 4"), "opr| <46>\n");  // refused kind: the prompt again
  for (const char* silent : {"type opr B", "type opr 10", "type opr 1 2"})
    EXPECT_EQ(output_of(turns, silent), "") << silent;
  EXPECT_EQ(output_of(turns, "type opr y"),
            "opr| <34 A new  subject|12|99|KEY1||Female|Staff|06/30/26|E-mail|b|Yes>\n");
  EXPECT_EQ(output_of(turns, "type opr x"), "opr| <6>\n");

  std::string two;
  for (auto& n : notices())
    if (text_at(n, 64) == "A new  subject") two = n;
  ASSERT_FALSE(two.empty());
  EXPECT_EQ(two.size(), 252u + std::strlen("second body"));
  EXPECT_EQ(text_at(two, 0), std::string("\x05") + "23774" + "99999");  // 06/30/26 and five nines
  EXPECT_EQ(pack_date(2026, 6, 30), 23774);
  EXPECT_EQ(text_at(two, 30), key_text(first_day, pack_time(10, 0, 0)));  // the posting stays
  EXPECT_EQ(static_cast<uint8_t>(two[147]), 12);
  EXPECT_EQ(static_cast<uint8_t>(two[148]), 99);
  EXPECT_EQ(static_cast<uint8_t>(two[149]), FLAG_FEMALE | FLAG_EMAIL | FLAG_REPEAT);
  EXPECT_EQ(text_at(two, 115), "KEY1");
  EXPECT_EQ(text_at(two, 131), "Staff");
  EXPECT_EQ(text_at(two, 152), "");
  EXPECT_EQ(word_at(two, 150), pack_date(2026, 6, 30));
  EXPECT_EQ(two[168], 'b');
  EXPECT_EQ(text_at(two, 251), "second body");
}

// The kind answer replaces the notice's kind, whatever kind it had, and
// leaves its sex as it was; the stored flags show it.
TEST_F(changing, a_changed_kind_replaces_the_old_kind_and_keeps_the_sex) {
  struct {
    const char* subject;
    uint8_t before;
    const char* answer;
    uint8_t after;
  } rows[] = {
      {"logoff to e-mail", FLAG_LOGOFF | FLAG_MALE, "2", FLAG_EMAIL | FLAG_MALE},
      {"e-mail to logoff", FLAG_EMAIL | FLAG_FEMALE, "3", FLAG_LOGOFF | FLAG_FEMALE},
      {"e-mail to news", FLAG_EMAIL, "1", 0},
      {"logoff to news", FLAG_LOGOFF | FLAG_FEMALE, "1", FLAG_FEMALE},
      {"news to logoff", FLAG_MALE, "3", FLAG_LOGOFF | FLAG_MALE},
      {"e-mail kept", FLAG_EMAIL, "2", FLAG_EMAIL},
  };
  std::string script = operator_at_menu;
  for (size_t i = 0; i < std::size(rows); ++i) {
    // A day of its own each: its one notice is row 1 of the day's list.
    const int day = 10 + static_cast<int>(i);
    insert(notice_bytes({.subject = rows[i].subject, .posted_date = pack_date(2026, 2, day), .flags = rows[i].before}));
    script += "type opr M 02/" + std::to_string(day) + "/26\ntype opr 1\ntype opr a\ntype opr " + rows[i].answer +
              "\ntype opr X\n";
  }
  play(script);
  for (const auto& r : rows) {
    std::string stored;
    for (auto& n : notices())
      if (text_at(n, 64) == r.subject) stored = n;
    ASSERT_FALSE(stored.empty()) << r.subject;
    EXPECT_EQ(static_cast<uint8_t>(stored[149]), r.after) << r.subject;
  }
}

TEST_F(changing, keeping_fields_repeat_off_body_and_quit) {
  auto turns = play(operator_at_menu + "type opr M 01/01/26\ntype opr 1\n"
                    "type opr 1\ntype opr x\n"
                    "type opr 6\ntype opr x\n"
                    "type opr g\ntype opr\n"
                    "type opr G\ntype opr ab\n"  // cut to "a" by the limit of 1
                    "type opr S\ntype opr n\n"
                    "type opr 8\ntype opr more text\ntype opr /a\n"
                    "type opr 8\ntype opr added\ntype opr /s\n"
                    "type opr X\n");
  EXPECT_EQ(output_of(turns, "type opr /a"), "opr| Text abandoned.\nopr| <34 one|0|99|||Either||12/31/26|System News|a|No>\n");
  // Kept, not saved: the editor says nothing of its own, message 58 says X stores it.
  EXPECT_EQ(output_of(turns, "type opr /s"), "opr| <58>\nopr| <34 one|0|99|||Either||12/31/26|System News|a|No>\n");
  auto stored = notices();
  ASSERT_EQ(text_at(stored[0], 64), "one");
  EXPECT_EQ(text_at(stored[0], 251), "body\nadded");
  EXPECT_EQ(stored[0].size(), 252u + 10u);
  EXPECT_EQ(text_at(stored[0], 0), text_at(stored[0], 30));  // repeat answered no: form 1

  // Q after changes leaves the stored notice as it was.
  turns = play(operator_at_menu + "type opr M 01/01/26\ntype opr 3\ntype opr 1\ntype opr changed\ntype opr Q\n");
  EXPECT_EQ(output_of(turns, "type opr Q"), "opr| <6>\n");
  EXPECT_EQ(subjects(), (std::vector<std::string>{"one", "two", "three", "next day"}));
}

// Limits: the field menu line after an age answer is read under the age's
// limit of 2; after the kind it is 255 again.
TEST_F(changing, limits_after_field_answers) {
  auto turns = play(operator_at_menu + "type opr M 01/01/26\ntype opr 1\n"
                    "type opr 2\ntype opr 5\ntype opr 1 extra\n"  // "1 extra" arrives as "1 ": the subject prompt
                    "type opr x\ntype opr A\ntype opr 1\ntype opr 1\n"
                    "type opr " + std::string(60, 'z') + "\ntype opr X\n");
  EXPECT_EQ(output_of(turns, "type opr 1 extra"), "opr| <40>\n");
  auto stored = notices();
  EXPECT_EQ(text_at(stored[0], 64), std::string(50, 'z'));
}

// The kind, the repeat answer, X and Q put the input limit back to 255; the
// other answers leave the limit of their prompt. " Q" and "  2" tell them
// apart: under a limit of 1 they arrive as a blank.
TEST_F(changing, limit_back_at_255_after_kind_repeat_x_and_q) {
  struct row {
    const char* name;
    std::string lines;  // at the field menu of notice 1
    std::string last;
    std::vector<std::string> shown;  // empty: nothing shown
  };
  const std::vector<row> rows = {
      {"the sex answer keeps its limit of 1", "type opr 6\ntype opr m\n", "type opr  Q", {}},
      {"after an accepted kind", "type opr A\ntype opr 2\n", "type opr  Q", {"<6>"}},
      {"a refused kind reads the next answer under 255", "type opr A\ntype opr 4\n", "type opr   2",
       {"<34 one|", "|E-mail|"}},
      {"after the repeat answer", "type opr S\ntype opr y\n", "type opr  Q", {"<6>"}},
      {"after X the menu line is whole", "type opr 6\ntype opr m\ntype opr X\n", "type opr R 01/01/26",
       {"<9>", "<6>"}},
      {"after Q the menu line is whole", "type opr 6\ntype opr m\ntype opr Q\n", "type opr R 01/01/26",
       {"<9>", "<6>"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto turns = play(operator_at_menu + "type opr M 01/01/26\ntype opr 1\n" + r.lines + r.last + "\n");
    if (r.shown.empty())
      EXPECT_EQ(output_of(turns, r.last), "");
    else
      EXPECT_TRUE(in_order(output_of(turns, r.last), r.shown));
  }
}

TEST_F(changing, failed_store_is_reported) {
  auto turns = play(two_operators + "enter opr K M 01/01/26\ntype opr 1\n"
                    "enter boss K D 01/01/26\ntype boss 1\ntype opr X\n");
  EXPECT_EQ(output_of(turns, "type opr X"), "opr| <56>\nopr| <6>\n");
}

const std::string header_key_5 = std::string("\x04    5\x01\x01\x01\x01\x01", 11);

TEST_F(headers, written_then_rewritten_on_a_clean_record) {
  play(operator_at_menu);
  insert(notice_bytes({.subject = "one"}));
  // The work area holds a chosen notice when C starts: none of it may leak in.
  auto turns = play(operator_at_menu + "type opr M 01/01/26\ntype opr 1\ntype opr Q\n"
                    "type opr C\ntype opr ab\ntype opr\ntype opr 5 6\ntype opr 5\ntype opr First text\ntype opr /s\n");
  for (const char* silent : {"type opr ab", "type opr", "type opr 5 6"})
    EXPECT_EQ(output_of(turns, silent), "") << silent;
  EXPECT_TRUE(in_order(output_of(turns, "type opr /s"), {"<6>"}));
  auto stored = records_of_type(header_type);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(text_at(stored[0], 0), header_key_5);
  EXPECT_EQ(stored[0].size(), 252u + 10u);
  EXPECT_EQ(stored[0].substr(11, 240), std::string(240, '\0'));
  EXPECT_EQ(text_at(stored[0], 251), "First text");

  turns = play(operator_at_menu + "type opr C 5\ntype opr more\ntype opr /s\ntype opr C x\ntype opr ex\ntype opr /s\n");
  EXPECT_NE(output_of(turns, "type opr C 5").find("First text"), std::string::npos);  // the editor opens on it
  stored = records_of_type(header_type);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(text_at(stored[0], 0), header_key_5);
  EXPECT_EQ(text_at(stored[0], 251), "First text\nmore");
  EXPECT_EQ(stored[0].size(), 252u + 15u);
  EXPECT_EQ(stored[1][5], 'x');  // 'x' is a category here, not an escape
}

TEST_F(headers, abandoned_stores_nothing) {
  auto turns = play(operator_at_menu + "type opr C 5\ntype opr text\ntype opr /a\ntype opr N5\n");
  EXPECT_TRUE(in_order(output_of(turns, "type opr /a"), {"<6>"}));
  EXPECT_TRUE(records_of_type(header_type).empty());
}

// Two operators create the same category's header at once: the second store
// replaces the first, so the category keeps one header that can be read.
TEST_F(headers, one_header_per_category) {
  auto turns = play("account opr keys=SYSOP\naccount boss keys=SYSOP\nlogon opr\nlogon boss\n"
                    "enter opr K C 7\nenter boss K C 7\ntype opr from opr\ntype opr /s\n"
                    "type boss from boss\ntype boss /s\ntype opr N7\n");
  auto stored = records_of_type(header_type);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(text_at(stored[0], 251), "from boss");
  EXPECT_TRUE(in_order(output_of(turns, "type opr N7"), {"from boss", "<6>"}));
}

TEST_F(headers, failed_store_is_reported) {
  play(operator_at_menu);
  refuse_inserts();
  auto turns = play(operator_at_menu + "type opr C 5\ntype opr text\ntype opr /s\n");
  EXPECT_TRUE(in_order(output_of(turns, "type opr /s"), {"<56>", "<6>"}));
}

}  // namespace
}  // namespace korvane::commands_test
