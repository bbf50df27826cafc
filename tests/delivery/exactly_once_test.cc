// Delivery exactly once, through the real writing path: notices an operator
// saves in a burst or in the tick of a logon, a logon whose reader record
// could not be moved on, and notices switched to repeat (or repeating as
// written) whose listing keys coincide. Each user must meet a notice that
// does not repeat once, and every repeating one at each visit.
#include "tests/delivery/delivery_fixture.h"

namespace korvane::delivery_test {
namespace {

enum class kind { news = 1, mail = 2, logoff = 3 };

// The operator opr, at the operator menu, writes a notice with no audience
// limits in category 0 that expires 12/31/26.
std::string write(kind k, const std::string& subject, bool repeat = false) {
  std::string s = "type opr W\ntype opr " + subject + "\n";
  for (int i = 0; i < 6; ++i) s += "type opr\n";
  s += "type opr " + std::to_string(static_cast<int>(k)) + "\n";
  if (k == kind::news) s += "type opr\n";
  if (k == kind::mail)
    s += "type opr\n";
  else
    s += std::string("type opr") + (repeat ? " y" : "") + "\n";
  return s + "type opr 12/31/26\ntype opr Body of " + subject + ".\ntype opr /s\n";
}

// From the operator menu: notice number row of the day's list (posted on
// date) is switched to repeat at every visit and stored.
std::string switch_to_repeat(const std::string& date, int row) {
  return "type opr M\ntype opr " + date + "\ntype opr " + std::to_string(row) + "\ntype opr S\ntype opr y\ntype opr X\n";
}

const std::string operator_and_ann = "account opr keys=SYSOP\naccount ann lastuse=2026-03-02\n";

int times_shown(const std::vector<std::string>& lines, const std::string& subject) {
  return count_lines(lines, "|" + subject + "|");
}

class exactly_once : public delivery_board {
 protected:
  // How many of ann's mail records have topic.
  int filed(const std::string& topic) const {
    int n = 0;
    for (const auto& m : mail_records())
      n += std::string(m.c_str() + 4) == "ann" && std::string(m.c_str() + 94) == topic;
    return n;
  }
};

// Ten e-mail notices saved within one tick are stamped up to 18 s ahead; a
// reader who logs on four times in those seconds gets each one once.
TEST_F(exactly_once, a_burst_of_mail_notices_is_filed_once) {
  std::string script = "clock 2026-03-02 10:00:00\n" + operator_and_ann + "logon opr\nenter opr K\n";
  for (int i = 1; i <= 10; ++i) script += write(kind::mail, "Burst " + std::to_string(i));
  for (int visit = 0; visit < 4; ++visit) script += "advance 4\nlogon ann\nlogoff ann\n";
  script += "advance 1m\nlogon ann\nlogoff ann\n";
  play(script);
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(filed("Burst " + std::to_string(i)), 1) << "Burst " << i;
}

// A notice saved in the tick of a logon, before it, is met at that logon and
// not again; the same for a logoff notice and the logoff.
TEST_F(exactly_once, a_notice_saved_in_the_tick_of_a_visit_is_met_once) {
  auto transcript = play("clock 2026-03-02 10:00:00\n" + operator_and_ann + "logon opr\nenter opr K\n" +
                         write(kind::news, "Same tick news") + write(kind::mail, "Same tick mail") +
                         "logon ann\nadvance 1m\nlogoff ann\n"
                         "advance 1m\nlogon ann\nlogoff ann\n"
                         "advance 1m\nlogon ann\n" +
                         write(kind::logoff, "Same tick goodbye") +
                         "logoff ann\nadvance 1m\nlogon ann\nadvance 1m\nlogoff ann\n");
  auto lines = output_of(transcript, "ann");
  EXPECT_EQ(times_shown(lines, "Same tick news"), 1);
  EXPECT_EQ(filed("Same tick mail"), 1);
  EXPECT_EQ(times_shown(lines, "Same tick goodbye"), 1);
}

// What the mends must not lose: a notice saved later in the same tick as a
// logon reaches that user at the next logon.
TEST_F(exactly_once, a_notice_saved_after_a_logon_in_its_tick_is_met_at_the_next) {
  auto transcript = play("clock 2026-03-02 10:00:00\n" + operator_and_ann + "logon opr\nlogon ann\nenter opr K\n" +
                         write(kind::news, "After the logon") + write(kind::mail, "Mail after the logon") +
                         "logoff ann\nadvance 1m\nlogon ann\n");
  auto lines = output_of(transcript, "ann");
  EXPECT_EQ(times_shown(lines, "After the logon"), 1);
  EXPECT_EQ(filed("Mail after the logon"), 1);
}

// A logon that filed mail and then could not store its reader record (as
// when the board is killed between the two) is replayed at the next logon,
// which must not file the mail again.
TEST_F(exactly_once, a_replayed_logon_files_mail_once) {
  play("clock 2026-03-02 10:00:00\n" + operator_and_ann + "logon opr\nenter opr K\n" + write(kind::mail, "Held"));
  hold_reader_updates(notice_file());
  play("clock 2026-03-02 10:05:00\nlogon ann\nlogoff ann\n");
  release_reader_updates(notice_file());
  ASSERT_EQ(filed("Held"), 1);
  play("clock 2026-03-02 10:10:00\nlogon ann\nlogoff ann\n");
  EXPECT_EQ(filed("Held"), 1);
}

// The clock set back (by hand, or by the change from summer time) after a
// visit: a notice saved then is stamped after every notice stored, so it
// still lies after what the user's walks met, and reaches the user once,
// as news and as mail, at logon and at logoff.
TEST_F(exactly_once, a_notice_saved_after_the_clock_went_back_is_met_once) {
  auto transcript = play("clock 2026-03-02 10:00:00\n" + operator_and_ann + "logon opr\nenter opr K\n" +
                         write(kind::news, "Before the change") + "advance 1m\nlogon ann\nlogoff ann\n" +
                         "clock 2026-03-02 09:01:00\n" + write(kind::news, "After the change") +
                         write(kind::mail, "Mail after the change") + write(kind::logoff, "Goodbye after the change") +
                         "advance 1m\nlogon ann\nlogoff ann\nadvance 1m\nlogon ann\nlogoff ann\n");
  auto lines = output_of(transcript, "ann");
  EXPECT_EQ(times_shown(lines, "Before the change"), 1);
  EXPECT_EQ(times_shown(lines, "After the change"), 1);
  EXPECT_EQ(filed("Mail after the change"), 1);
  EXPECT_EQ(times_shown(lines, "Goodbye after the change"), 1);
}

// Two notices stored ahead of a clock set back, half an hour apart, both
// met by the reader: a notice saved then is stamped after the later of the
// two, not after the first, or it would lie behind what the reader met and
// never reach her.
TEST_F(exactly_once, a_notice_saved_behind_two_stored_ahead_follows_the_later_of_them) {
  auto transcript = play("clock 2026-03-02 10:00:00\n" + operator_and_ann + "logon opr\nenter opr K\n" +
                         write(kind::news, "First ahead") + "clock 2026-03-02 10:30:00\n" +
                         write(kind::news, "Second ahead") + "clock 2026-03-02 10:31:00\nlogon ann\nlogoff ann\n" +
                         "clock 2026-03-02 09:00:00\n" + write(kind::news, "Behind both") +
                         "advance 1m\nlogon ann\nlogoff ann\nadvance 1m\nlogon ann\nlogoff ann\n");
  auto lines = output_of(transcript, "ann");
  EXPECT_EQ(times_shown(lines, "First ahead"), 1);
  EXPECT_EQ(times_shown(lines, "Second ahead"), 1);
  EXPECT_EQ(times_shown(lines, "Behind both"), 1);
}

// Two notices switched to repeat with the same expiry get the same listing
// key in the switched form; each must still be met at every visit.
TEST_F(exactly_once, notices_switched_to_repeat_with_one_expiry_are_all_met) {
  auto transcript = play("clock 2026-03-02 10:00:00\n" + operator_and_ann + "logon opr\nenter opr K\n" +
                         write(kind::news, "Switched one") + write(kind::news, "Switched two") +
                         write(kind::logoff, "Switched three") + write(kind::logoff, "Switched four") +
                         switch_to_repeat("03/02/26", 1) + switch_to_repeat("03/02/26", 2) +
                         switch_to_repeat("03/02/26", 3) + switch_to_repeat("03/02/26", 4) +
                         "advance 1m\nlogon ann\nlogoff ann\nadvance 1m\nlogon ann\nlogoff ann\n");
  auto lines = output_of(transcript, "ann");
  for (const char* subject : {"Switched one", "Switched two", "Switched three", "Switched four"})
    EXPECT_EQ(times_shown(lines, subject), 2) << subject;
}

// Repeating notices as written list under (expiry + 1, posted time): two
// with one expiry, posted on two days at the same time of day, would share
// it; the second is stamped a tick on, and both are met.
TEST_F(exactly_once, repeating_notices_of_one_expiry_and_time_of_day_are_all_met) {
  play("clock 2026-03-02 09:00:00\n" + operator_and_ann + "logon opr\nenter opr K\n" +
       write(kind::news, "Repeats from Monday", true));
  auto transcript = play("clock 2026-03-03 09:00:00\naccount opr keys=SYSOP\nlogon opr\nenter opr K\n" +
                         write(kind::news, "Repeats from Tuesday", true) + "advance 1m\nlogon ann\n");
  auto lines = output_of(transcript, "ann");
  EXPECT_EQ(times_shown(lines, "Repeats from Monday"), 1);
  EXPECT_EQ(times_shown(lines, "Repeats from Tuesday"), 1);
}

}  // namespace
}  // namespace korvane::delivery_test
