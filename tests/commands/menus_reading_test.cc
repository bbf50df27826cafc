// The menus, several answers on one line, and the reading commands N, R and S
// (the header walk over key 0, the date walks over key 1).
#include "tests/commands/commands_fixture.h"

namespace korvane::commands_test {
namespace {

using menus = commands_board;
using reading = commands_board;

// Each row plays its own script and checks one turn, the one whose command equals last. No row
// stores a notice, so date commands show bare frames: S gives 19 then 21, D gives 30 then 32.
TEST_F(menus, each_menu_answers_its_own_letters) {
  struct row {
    const char* name;
    // Commands that bring the session to the state under test. Their own output is not checked.
    std::string lines;
    std::string last;
    std::string shown;
  };
  // Adds ann's entry on top of the operator's script, which must therefore already have her logged
  // on.
  const std::string user_at_menu = operator_at_menu + "enter ann K\n";
  // A letter that a menu does not offer brings the same menu again: Z gives an operator message 6,
  // while C, D, M and W give a user message 7. The rest of a line feeds the prompt that its letter
  // opens, so "R 01/01/26" shows prompt 9 and returns to menu 6 within one turn.
  const std::vector<row> rows = {
      {"operator entry shows the operator menu", "account opr keys=SYSOP\nlogon opr\n", "enter opr K", "opr| <6>\n"},
      {"user entry shows the user menu", "account ann\nlogon ann\n", "enter ann K", "ann| <7>\n"},
      {"entry drops the first character only", "account ann\nlogon ann\n", "enter ann K R", "ann| <7>\nann| <9>\n"},
      {"empty line at the operator menu", operator_at_menu, "type opr", "opr| <6>\n"},
      {"other letter at the operator menu", operator_at_menu, "type opr Z", "opr| <6>\n"},
      {"empty line at the user menu", user_at_menu, "type ann", "ann| <7>\n"},
      {"C at the user menu", user_at_menu, "type ann C", "ann| <7>\n"},
      {"D at the user menu", user_at_menu, "type ann D", "ann| <7>\n"},
      {"M at the user menu", user_at_menu, "type ann M", "ann| <7>\n"},
      {"W at the user menu", user_at_menu, "type ann W", "ann| <7>\n"},
      {"lower-case letters are taken as upper case", operator_at_menu, "type opr w", "opr| <11>\n"},
      {"C", operator_at_menu, "type opr C", "opr| <8>\n"},
      {"D", operator_at_menu, "type opr D", "opr| <12>\n"},
      {"M", operator_at_menu, "type opr M", "opr| <13>\n"},
      {"S", operator_at_menu, "type opr S", "opr| <10>\n"},
      {"N alone reads category 0, then the menu", operator_at_menu, "type opr N", "opr| <6>\n"},
      {"R and a date on one line", operator_at_menu, "type opr R 01/01/26", "opr| <9>\nopr| <6>\n"},
      {"S and a date on one line", operator_at_menu, "type opr S 01/01/26",
       "opr| <10>\nopr| <19>\nopr| <21>\nopr| <6>\n"},
      {"D and a date on one line", operator_at_menu, "type opr D 01/01/26", "opr| <12>\nopr| <30>\nopr| <32>\n"},
      {"M and a date on one line", operator_at_menu, "type opr M 01/01/26", "opr| <13>\nopr| <30>\nopr| <33>\n"},
      {"X at the operator menu", operator_at_menu, "type opr X", "opr| <25>\n"},
      {"X at the user menu", user_at_menu, "type ann X", "ann| <25>\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto turns = play(r.lines + r.last + "\n");
    // The expected text is passed as a single piece, so a reply of several lines must appear whole
    // and unbroken. Unlike EXPECT_EQ, this does not fail a row for extra text around it.
    EXPECT_TRUE(in_order(output_of(turns, r.last), {r.shown}));
  }
}

TEST_F(menus, x_leaves_the_module) {
  auto turns = play(operator_at_menu + "type opr X\ntype opr R\n");
  // The line after X goes to the host's main menu, not to the module.
  EXPECT_EQ(output_of(turns, "type opr R").find("<9>"), std::string::npos);
}

// Notices posted around 01/02/26, stored straight into the file.
class dated_notices : public commands_board {
 protected:
  void SetUp() override {
    commands_board::SetUp();
    play(operator_at_menu);  // creates korvane.dat
    // The packed dates are consecutive numbers, 23585, 23586 and 23587, and key 1 holds them as
    // decimal digits followed by the time. The notices of one day are therefore neighbours in
    // key-1 order, with the other two days directly against them.
    const uint16_t day1 = pack_date(2026, 1, 1), day2 = pack_date(2026, 1, 2), day3 = pack_date(2026, 1, 3);
    // Packed times count in steps of two seconds, so 23:59:58 is the last one a day can hold. This
    // notice sits immediately before the first possible key of 01/02 and catches a walk that
    // starts one record too early.
    insert(notice_bytes({.subject = "late the day before", .posted_date = day1, .posted_time = pack_time(23, 59, 58)}));
    // Midnight packs to 0, the lowest key of the day, so a walk that starts just after the day's
    // first key would lose this notice.
    insert(notice_bytes({.subject = "news", .posted_date = day2, .posted_time = pack_time(0, 0, 0)}));
    insert(notice_bytes({.subject = "goodbye", .posted_date = day2, .posted_time = pack_time(8, 0, 0),
                         .flags = FLAG_LOGOFF}));
    insert(notice_bytes({.subject = "mailed", .posted_date = day2, .posted_time = pack_time(9, 0, 0),
                         .flags = FLAG_EMAIL}));
    insert(notice_bytes({.subject = "for VIPs", .posted_date = day2, .posted_time = pack_time(10, 0, 0),
                         .required_key = "VIPKEY"}));
    // The first possible key of 01/03: a walk over 01/02 that stops one record too late would show
    // it.
    insert(notice_bytes({.subject = "early the day after", .posted_date = day3, .posted_time = pack_time(0, 0, 0)}));
  }
};

TEST_F(dated_notices, r_shows_the_day_for_this_reader) {
  auto turns = play("account ann age=40\naccount bob ansi=off\nlogon ann\nlogon bob\n"
                    "enter ann K R 01/02/26\nenter bob K R 01/02/26\n");
  // The ordinary notice comes in message 15 and the logoff one in 17. R thus includes logoff
  // notices, where N leaves them out.
  std::string ann = output_of(turns, "enter ann K R 01/02/26");
  EXPECT_TRUE(in_order(ann, {"<9>", "<15 01/02/26 00:00:00|news|body>", "<17 01/02/26 08:00:00|goodbye|body>", "<7>"}));
  // Two of these are hidden by their date, "mailed" by its e-mail flag and "for VIPs" because
  // ann's account has no VIPKEY.
  for (const char* hidden : {"late the day before", "mailed", "for VIPs", "early the day after"})
    EXPECT_EQ(ann.find(hidden), std::string::npos) << hidden;
  // With ansi=off the same two notices move to messages 16 and 18.
  std::string bob = output_of(turns, "enter bob K R 01/02/26");
  EXPECT_TRUE(in_order(bob, {"<16 01/02/26 00:00:00|news|body>", "<18 01/02/26 08:00:00|goodbye|body>"}));
}

TEST_F(dated_notices, s_lists_every_subject_from_the_day_on) {
  auto turns = play("account ann\nlogon ann\nenter ann K S 01/02/26\n");
  std::string out = output_of(turns, "enter ann K S 01/02/26");
  // S applies neither the e-mail flag nor the required key: ann sees the subjects of "mailed" and
  // "for VIPs", which R hides from her. It also has no upper date, so the list runs on into 01/03.
  EXPECT_TRUE(in_order(out, {"<19>", "<20 01/02/26 00:00:00|news>", "|goodbye>", "|mailed>", "|for VIPs>",
                             "<20 01/03/26 00:00:00|early the day after>", "<21>", "<7>"}));
  EXPECT_EQ(out.find("late the day before"), std::string::npos);
}

TEST_F(dated_notices, date_prompts_refuse_what_is_no_single_date) {
  struct row {
    const char* name;
    std::string last;
    std::string shown;
  };
  // X is an escape just when it stands alone; "x y" counts as two words and brings prompt 9 again,
  // as two valid dates do. A single word that is no date gets message 14 instead.
  const std::vector<row> rows = {
      {"R x", "type ann x", "ann| <7>\n"},
      {"R X", "type ann X", "ann| <7>\n"},
      {"R x and another word", "type ann x y", "ann| <9>\n"},
      {"R empty", "type ann", "ann| <9>\n"},
      {"R no date", "type ann soon", "ann| <14>\n"},
      {"R two dates", "type ann 01/02/26 01/03/26", "ann| <9>\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto turns = play("account ann\nlogon ann\nenter ann K R\n" + r.last + "\n");
    EXPECT_EQ(output_of(turns, r.last), r.shown);
  }
  // One session is enough for S, because an empty line and a bad date both leave the prompt open;
  // the final x then still reaches it and returns to menu 7.
  auto turns = play("account ann\nlogon ann\nenter ann K S\ntype ann\ntype ann soon\ntype ann x\n");
  EXPECT_EQ(output_of(turns, "type ann"), "ann| <10>\n");
  EXPECT_EQ(output_of(turns, "type ann soon"), "ann| <14>\n");
  EXPECT_EQ(output_of(turns, "type ann x"), "ann| <7>\n");
}

// A header stored by an older release kept the work area's leftovers in its
// fixed part: here a notice's posted key and subject. The posting-order walks
// must never take it for a notice.
TEST_F(dated_notices, key1_walks_pass_over_records_that_are_not_notices) {
  // Seven o'clock falls between "news" at 00:00 and "goodbye" at 08:00, so a walk over the day
  // meets this record before it reaches row 2.
  std::string ghost = notice_bytes({.subject = "ghost", .posted_date = pack_date(2026, 1, 2),
                                    .posted_time = pack_time(7, 0, 0)});
  const std::string header = std::string("\x04    5\x01\x01\x01\x01\x01", 11);
  // Clears the first 30 bytes before the 11-byte header key goes in, so nothing of the notice's
  // own key remains. The posted key at offset 30 and the subject at 64 stay, which keeps the
  // record among the day's notices in key-1 order.
  std::memset(ghost.data(), 0, 30);
  std::memcpy(ghost.data(), header.data(), header.size());
  insert(ghost);
  auto turns = play("account opr keys=SYSOP\nlogon opr\nenter opr K R 01/02/26\ntype opr S 01/02/26\n"
                    "type opr D 01/02/26\ntype opr 2\n");
  for (auto& t : turns) EXPECT_EQ(t.output.find("ghost"), std::string::npos) << t.command;
  // If the header were counted, it would be row 2 and "goodbye" row 3, and the answer 2 would
  // delete the wrong record.
  EXPECT_TRUE(in_order(output_of(turns, "type opr D 01/02/26"),
                       {"<31 1 01/02/26 00:00:00|news>", "<31 2 01/02/26 08:00:00|goodbye>", "<32>"}));
  // Row 2 is the notice "goodbye"; the header is still there.
  bool header_kept = false, goodbye_kept = false;
  for (auto& r : records()) {
    header_kept |= r.compare(0, header.size(), header) == 0;
    goodbye_kept |= r[0] == notice_type && text_at(r, 64) == "goodbye";
  }
  EXPECT_TRUE(header_kept);
  EXPECT_FALSE(goodbye_kept);
}

// Reader records keep their time words in the key-1 field. Most such values
// sort after every notice, where the posting-order walks may end; one whose
// first byte is 0x05 can sort among the notices (here between the days 01/02
// and 01/03), and the walks must pass over it to the notices beyond.
TEST_F(dated_notices, key1_walks_pass_over_reader_records_among_the_notices_and_end_past_them) {
  // The three words lie one after another in the key-1 field, low byte first, so the argument
  // order is the sort order: 0x3205 contributes the bytes 05 32. The other bytes stay zero, which
  // lets a whole record be compared later.
  auto reader = [](const std::string& id, uint16_t last_logon, uint16_t last_logoff, uint16_t previous_logon) {
    std::string bytes(252, '\0');
    auto* r = reinterpret_cast<reader_record*>(bytes.data());
    std::memcpy(r->reader_key, ("\x01" + id).data(), id.size() + 1);
    r->last_logon_time = last_logon;
    r->last_logoff_time = last_logoff;
    r->previous_logon_time = previous_logon;
    return bytes;
  };
  // Key 1 "\x05" "23587": the bytes 05 32, 33 35, 38 37 (06:16:10, 06:41:38, 06:57:48).
  insert(reader("among", 0x3205, 0x3533, 0x3738));
  insert(reader("past", pack_time(13, 4, 20), pack_time(14, 0, 0), pack_time(9, 0, 0)));  // first byte 0x8A
  // The character ':' (0x3A) follows '9' (0x39), so this key sorts just after every key made of
  // 0x05 and a digit, closer to the notices than the record above.
  insert(reader("just past", 0x3A05, 0, 0));  // "\x05:"
  auto turns = play("account opr keys=SYSOP\nlogon opr\nenter opr K R 01/02/26\ntype opr S 01/02/26\n"
                    "type opr D 01/03/26\ntype opr 1\n");
  EXPECT_TRUE(in_order(output_of(turns, "enter opr K R 01/02/26"),
                       {"<15 01/02/26 00:00:00|news|body>", "<17 01/02/26 08:00:00|goodbye|body>", "<6>"}));
  // The notice of 01/03 lies beyond the "among" record, so a walk that ended at the first record
  // that is no notice would lose this last subject.
  EXPECT_TRUE(in_order(output_of(turns, "type opr S 01/02/26"),
                       {"<19>", "|news>", "|goodbye>", "|mailed>", "|for VIPs>",
                        "<20 01/03/26 00:00:00|early the day after>", "<21>"}));
  EXPECT_TRUE(in_order(output_of(turns, "type opr D 01/03/26"),
                       {"<30>", "<31 1 01/03/26 00:00:00|early the day after>", "<32>"}));
  bool reader_kept = false;
  for (auto& r : records()) {
    EXPECT_NE(text_at(r, 64), "early the day after");  // row 1 was deleted
    // Builds the same record again and compares all its bytes, so a changed record would fail as
    // well as a deleted one.
    reader_kept |= r == reader("among", 0x3205, 0x3533, 0x3738);
  }
  EXPECT_TRUE(reader_kept);
}

TEST_F(reading, n_shows_the_header_then_the_category_notices_for_this_reader) {
  play(operator_at_menu);
  // The notices that name no date are posted on 01/01/26, and those that name no category belong
  // to category 0, which N alone reads. "old" is therefore in the category ann reads, and its date
  // alone keeps it out.
  insert(notice_bytes({.subject = "five", .posted_time = pack_time(10, 0, 0), .category = '5'}));
  insert(notice_bytes({.subject = "five by mail", .posted_time = pack_time(10, 1, 0), .flags = FLAG_EMAIL, .category = '5'}));
  insert(notice_bytes({.subject = "five at logoff", .posted_time = pack_time(10, 2, 0), .flags = FLAG_LOGOFF, .category = '5'}));
  insert(notice_bytes({.subject = "five for VIPs", .posted_time = pack_time(10, 3, 0), .category = '5', .required_key = "VIPKEY"}));
  insert(notice_bytes({.subject = "lower a", .posted_time = pack_time(10, 4, 0), .category = 'a'}));
  insert(notice_bytes({.subject = "zero", .posted_time = pack_time(10, 5, 0)}));
  insert(notice_bytes({.subject = "old", .posted_date = pack_date(2025, 12, 30)}));
  // The last use on 12/31/25 puts ann's start after "old" (12/30/25) and before the notices of
  // 01/01/26. The operator must store the header before ann enters N5, since she reads it in the
  // same run.
  auto turns = play("account opr keys=SYSOP\naccount ann lastuse=2025-12-31\nlogon opr\nlogon ann\n"
                    "enter opr K C 5\ntype opr Header of five\ntype opr /s\n"
                    "enter ann K N5\ntype ann N\ntype ann N A\n");
  std::string five = output_of(turns, "enter ann K N5");
  // Message 57 ends the header's text, which has no line end of its own.
  EXPECT_NE(five.find("ann| Header of five<57>\n"), std::string::npos) << five;
  EXPECT_TRUE(in_order(five, {"Header of five", "<57>", "<15 01/01/26 10:00:00|five|body>", "<7>"}));
  for (const char* hidden : {"by mail", "at logoff", "for VIPs", "lower a", "zero"})
    EXPECT_EQ(five.find(hidden), std::string::npos) << hidden;
  std::string zero = output_of(turns, "type ann N");
  EXPECT_TRUE(in_order(zero, {"<15 01/01/26 10:05:00|zero|body>", "<7>"}));
  EXPECT_EQ(zero.find("|old|"), std::string::npos);  // listed before the reader's start
  EXPECT_EQ(output_of(turns, "type ann N A"), "ann| <7>\n");  // 'a' is not 'A'
}

// N shows each notice in the message for the reader's terminal, as logon does.
TEST_F(reading, n_shows_message_15_on_ansi_terminals_and_16_on_others) {
  play(operator_at_menu);
  insert(notice_bytes({.subject = "zero", .posted_time = pack_time(10, 0, 0)}));
  auto turns = play("account ann ansi=on lastuse=2025-12-31\naccount bob ansi=off lastuse=2025-12-31\n"
                    "logon ann\nlogon bob\nenter ann K N\nenter bob K N\n");
  EXPECT_TRUE(in_order(output_of(turns, "enter ann K N"), {"<15 01/01/26 10:00:00|zero|body>", "<7>"}));
  EXPECT_TRUE(in_order(output_of(turns, "enter bob K N"), {"<16 01/01/26 10:00:00|zero|body>", "<7>"}));
}

// N lists since the logon before this one, not this one: what was posted
// between the two is read, what came before the earlier one is not.
TEST_F(reading, n_reads_since_the_previous_logon_not_this_one) {
  insert(notice_bytes({.subject = "before both", .posted_time = pack_time(8, 0, 0)}));
  auto turns = play("clock 2026-01-01 09:00:00\naccount opr keys=SYSOP\naccount ann lastuse=2026-01-01\n"
                    "logon ann\nlogoff ann\n"
                    "advance 1h\nlogon opr\nenter opr K\n" + write_notice("between the two") +
                    "advance 1h\nlogon ann\nenter ann K N\n");
  std::string read = output_of(turns, "enter ann K N");
  EXPECT_TRUE(in_order(read, {"<15 01/01/26 10:00:00|between the two|body>", "<7>"}));
  EXPECT_EQ(read.find("|before both|"), std::string::npos) << read;
}

// A user with no reader record reads from the start of the last-use date,
// whatever another user's reader record left in the shared buffer.
TEST_F(reading, n_without_a_reader_record_reads_from_the_start_of_the_day) {
  // Bob's session at 11:00 leaves him a reader record with times later than the ten o'clock notice
  // inserted next.
  play("account opr keys=SYSOP\nlogon opr\nclock 2026-01-01 11:00:00\naccount bob\nlogon bob\nlogoff bob\n");
  insert(notice_bytes({.subject = "ten", .posted_time = pack_time(10, 0, 0)}));
  // Must follow bob's session and the insert above, as both need to reach the file; from here on
  // ann alone is without a record.
  refuse_inserts();  // ann's logon cannot store her reader record
  // Bob reads first so that his record is the one last in the buffer when ann enters N.
  auto turns = play("clock 2026-01-01 12:00:00\naccount bob\naccount ann\nlogon bob\nlogon ann\n"
                    "enter bob K N\nenter ann K N\n");
  // Starting from bob's 11:00 would skip the notice of 10:00; starting from midnight shows it.
  EXPECT_TRUE(in_order(output_of(turns, "enter ann K N"), {"|ten|", "<7>"}));
}

}  // namespace
}  // namespace korvane::commands_test
