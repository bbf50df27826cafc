// The telnet server spoken to in raw bytes: a real korvane-host serve on a
// loopback port, clients that send what telnet clients rarely do (doubled
// IACs, NAWS with 255s, broken subnegotiations, CR NUL, overlong lines,
// control bytes), one that never reads, one that vanishes in the editor, and
// clients that take or refuse BINARY and type UTF-8. After each, the board
// must still serve a well-behaved client.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "tests/e2e/board_client.h"

namespace {

using namespace korvane::e2e;

// Drives boards over raw connections: a test sends bytes, waits for a prompt or reply, then checks
// the bytes received or the board's log. Tests on the protocol fixture share one board, so
// accounts, notices and log lines left by one are still there for the next, and the test that
// stops the board has to come last. Tests on own_board start a board inside the test, with
// settings of their own where they need them. The waits are written as a sequence, each expected
// to match text after the previous match, so their order follows the conversation.
const std::string euro = "\xe2\x82\xac", box_corner = "\xe2\x95\x9d";

class protocol : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { board_ = new board_process(); }
  // SIGTERM ends the shared board once every test is done: it exits 0, and
  // every visit of the suite that logged on logged off.
  static void TearDownTestSuite() {
    EXPECT_EQ(board_->stop(), 0) << board_->log();
    std::string log = board_->log();
    EXPECT_EQ(count_of(log, " logged on (channel"), count_of(log, " logged off (channel")) << log;
    delete board_;
    board_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(board_->port(), 0) << "the board did not start:\n" << board_->log(); }

  // A well-behaved client still gets through after whatever the test did.
  static void board_still_serves() {
    // ASSERT macros return from this helper and not from its caller, so after a failure here the
    // test is marked failed but its remaining lines still run.
    raw_client c(board_->port());
    ASSERT_TRUE(c.wait_for("User id")) << c.received();
    c.send("sysop\r\n");
    ASSERT_TRUE(c.wait_for("Password: "));
    c.send(operator_password + "\r\n");
    ASSERT_TRUE(c.wait_for("Your choice: ")) << c.received();
    c.send("g\r\n");
    EXPECT_TRUE(c.wait_for_close());
  }

  // Static because GoogleTest builds a new fixture object for each test, while the board has to
  // outlive them.
  static board_process* board_;
};
board_process* protocol::board_ = nullptr;

TEST_F(protocol, opens_with_the_negotiation) {
  raw_client c(board_->port());
  ASSERT_TRUE(c.wait_for("User id"));
  const std::string opening = IAC + "\xfb\x01" + IAC + "\xfb\x03" + IAC + "\xfd\x1f" + IAC + "\xfd\x18";
  // Position 0, and not merely found, means that no greeting text goes out ahead of the
  // negotiation.
  EXPECT_EQ(c.received().find(opening), 0u);
}

TEST_F(protocol, offers_binary_both_ways_and_serves_clients_that_refuse_it) {
  struct {
    const char* name;
    std::string answer;
  } cases[] = {
      {"accepts", IAC + DO + BINARY + IAC + WILL + BINARY},
      {"refuses", IAC + DONT + BINARY + IAC + WONT + BINARY},
      {"says_nothing", ""},
  };
  // The four requests checked in the test above come first, then BINARY is offered for both
  // directions. The expected bytes are the same in each case, since the client has not answered
  // yet.
  const std::string opening = IAC + WILL + "\x01" + IAC + WILL + "\x03" + IAC + DO + NAWS + IAC + DO + "\x18" + IAC +
                              WILL + BINARY + IAC + DO + BINARY;
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    raw_client c(board_->port());
    ASSERT_TRUE(c.wait_for("User id"));
    EXPECT_EQ(c.received().find(opening), 0u);
    // Negotiation answer, user id and password travel in one send, so the board has to take the
    // telnet commands out of the stream before it reads the id. Leftover bytes would spoil the
    // logon.
    c.send(t.answer + "sysop\r\n" + operator_password + "\r\n");
    ASSERT_TRUE(c.wait_for("Your choice: ")) << c.received();
    // UTF-8 typed at the menu is a choice like any other, answered in kind.
    c.send(box_corner + "\r\n");
    // Waiting for the three bytes and the line end as one string fails if the character is echoed
    // in pieces with anything between them.
    ASSERT_TRUE(c.wait_for(box_corner + "\r\n")) << "echoed whole";
    ASSERT_TRUE(c.wait_for("There is no choice")) << c.received();
    ASSERT_TRUE(c.wait_for("Your choice: "));
    c.send("g\r\n");
    EXPECT_TRUE(c.wait_for_close());
  }
}

TEST_F(protocol, utf8_typed_at_a_limit_is_cut_at_a_whole_character) {
  raw_client c(board_->port());
  ASSERT_TRUE(c.wait_for("User id"));
  const size_t opened = c.received().size();
  // 30 bytes at the 28-byte user id: nine whole euro signs fit, the tenth
  // rings. A byte that is no UTF-8 is echoed as U+FFFD and rubbed out whole.
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += euro;
  c.send("\xe9\x7f" + ten + "\r\n");
  ASSERT_TRUE(c.wait_for("Password: ")) << c.received();
  std::string echo = c.received().substr(opened);
  // The expected echo, in order: U+FFFD for the stray byte, backspace-space-backspace to wipe its
  // single column, 27 bytes of euro signs, one bell. Nine signs take 9 x 3 = 27 bytes and a tenth
  // would make 30, past 28, so the last byte of room stays unused. The single bell shows that a
  // refused character rings once, not once per byte.
  EXPECT_EQ(echo.substr(0, echo.find("\r\n")), "\xef\xbf\xbd\b \b" + ten.substr(0, 27) + "\a");
}

TEST_F(protocol, odd_but_valid_input_logs_on) {
  // Strings holding a NUL carry the s suffix, as a plain literal would be cut at the first NUL
  // when turned into a std::string. In the NAWS case both sizes are 0 and 255, that is 255 by 255,
  // with each 255 doubled; of the last three IACs two are one data byte and the third begins IAC
  // SE. The 1000-byte block is far longer than the four bytes NAWS carries, but it is properly
  // ended, so the session must survive it.
  struct {
    const char* name;
    std::string before_id, id_end, password_end;
  } cases[] = {
      {"cr_nul", "", "\r\0"s, "\r\0"s},
      {"bare_lf", "", "\n", "\n"},
      {"naws_with_255s", IAC + SB + NAWS + "\0"s + IAC + IAC + "\0"s + IAC + IAC + IAC + SE, "\r\n", "\r\n"},
      {"iac_iac_and_commands", IAC + IAC + IAC + "\xf1", "\r\n", "\r\n"},  // 0xFF typed, then a NOP
      {"nul_and_control_bytes", "\0\x01\x02\x1b[A"s, "\r\n", "\r\n"},
      {"oversized_subnegotiation", IAC + SB + NAWS + std::string(1000, 'x') + IAC + SE, "\r\n", "\r\n"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    raw_client c(board_->port());
    ASSERT_TRUE(c.wait_for("User id"));
    // A typed 0xFF is rubbed out again before the id.
    c.send(t.before_id + (std::string(t.name) == "iac_iac_and_commands" ? "\x7f" : "") + "sy\0s\x01op"s + t.id_end);
    ASSERT_TRUE(c.wait_for("Password: ")) << c.received();
    c.send(operator_password + t.password_end);
    ASSERT_TRUE(c.wait_for("Your choice: ")) << c.received();
    c.send("g\r\n");
    EXPECT_TRUE(c.wait_for_close());
  }
}

TEST_F(protocol, lines_typed_during_the_password_check_are_kept_and_not_echoed) {
  raw_client c(board_->port());
  ASSERT_TRUE(c.wait_for("User id"));
  // One send puts the password and the menu choice on the wire before either prompt has been seen,
  // so the board must hold those lines until it is ready for them.
  c.send("sysop\r\n" + operator_password + "\r\na\r\n");
  ASSERT_TRUE(c.wait_for("Main menu"));
  EXPECT_TRUE(c.wait_for("Notices")) << c.received();  // the a typed ahead entered the module
  // Searches everything received since connecting, so a password echoed early, along with the id,
  // would be caught too.
  EXPECT_EQ(c.received().find(operator_password), std::string::npos);
}

TEST_F(protocol, a_line_far_past_the_limit_rings_and_is_cut) {
  raw_client c(board_->port());
  ASSERT_TRUE(c.wait_for("User id"));
  c.send(std::string(5000, 'x') + "\r\n");
  ASSERT_TRUE(c.wait_for("Password: "));
  // Of 5000 characters 28 are kept and each of the other 4972 rings once. The next two checks fix
  // the echoed run at exactly 28: one run of that length, none of 29.
  EXPECT_EQ(count_of(c.received(), "\a"), 5000u - 28u);
  EXPECT_EQ(count_of(c.received(), std::string(28, 'x')), 1u);
  EXPECT_EQ(count_of(c.received(), std::string(29, 'x')), 0u);
}

TEST_F(protocol, an_unterminated_subnegotiation_closes_only_that_connection) {
  raw_client c(board_->port());
  ASSERT_TRUE(c.wait_for("User id"));
  // No IAC SE follows, so the 20000 bytes and the "sysop" line after them all belong to the
  // subnegotiation. The missing password prompt below shows that the line was not taken as typing.
  c.send(IAC + SB + NAWS + std::string(20000, 'x') + "sysop\r\n");
  EXPECT_TRUE(c.wait_for_close());
  EXPECT_EQ(c.received().find("Password"), std::string::npos);
  board_still_serves();
}

TEST_F(protocol, a_client_that_never_reads_is_cut_off) {
  raw_client c(board_->port(), 4096);
  ASSERT_TRUE(c.wait_for("User id"));
  c.send("sysop\r\n");
  ASSERT_TRUE(c.wait_for("Password: "));
  c.send(operator_password + "\r\n");
  ASSERT_TRUE(c.wait_for("Your choice: "));
  // Each W asks for the list of who is online and the menu again, and this
  // client reads none of it.
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "w\r\n";
  c.send(many);  // may fail part way once the server has cut us off
  board_still_serves();
  EXPECT_TRUE(eventually_holds([] { return board_->log(); }, "output cap reached")) << board_->log();
}

TEST_F(protocol, vanishing_in_the_editor_logs_off_once_and_stores_nothing) {
  const std::string before = board_->log();
  {
    raw_client c(board_->port());
    ASSERT_TRUE(c.wait_for("User id"));
    c.send("sysop\r\n");
    ASSERT_TRUE(c.wait_for("Password: "));
    c.send(operator_password + "\r\n");
    ASSERT_TRUE(c.wait_for("Your choice: "));
    c.send("a\r\n");
    ASSERT_TRUE(c.wait_for("Your choice: "));
    for (const char* answer : {"W", "Vanished notice", "", "", "", "", "", "", "1", "", "", "12/31/40"})
      c.send(std::string(answer) + "\r\n");
    ASSERT_TRUE(c.wait_for("/s on a line by itself saves")) << c.received();  // in the editor
    c.send("A body line typed into the editor\r\n");
    ASSERT_TRUE(c.wait_for("A body line typed into the editor\r\n")) << "the editor took the line";
    c.abort();
  }
  auto since = [&] { return board_->log().substr(before.size()); };
  EXPECT_TRUE(eventually_holds(since, "Sysop logged off (channel")) << since();
  EXPECT_EQ(count_of(since(), "Sysop logged on (channel"), 1u) << since();
  EXPECT_EQ(count_of(since(), "Sysop logged off (channel"), 1u) << since();

  raw_client reader(board_->port());
  ASSERT_TRUE(reader.wait_for("User id"));
  reader.send("sysop\r\n");
  ASSERT_TRUE(reader.wait_for("Password: "));
  reader.send(operator_password + "\r\n");
  ASSERT_TRUE(reader.wait_for("Your choice: "));
  reader.send("a\r\nn0\r\n");
  ASSERT_TRUE(reader.wait_for("Your choice: "));
  ASSERT_TRUE(reader.wait_for("Your choice: "));
  EXPECT_EQ(reader.received().find("Vanished notice"), std::string::npos) << reader.received();
  EXPECT_EQ(count_of(since(), "Sysop logged off (channel"), 1u) << "the vanished visit ended once:\n" << since();
  reader.send("x\r\ng\r\n");
  EXPECT_TRUE(reader.wait_for_close());
}

TEST_F(protocol, registration_refuses_bad_answers_until_good_ones) {
  raw_client c(board_->port());
  ASSERT_TRUE(c.wait_for("User id (or NEW to register): "));
  struct {
    std::string line, reply;
  } steps[] = {
      {"new", "Choose a user id (Enter to go back): "},
      {"", "User id (or NEW to register): "},  // went back
      {"new", "Choose a user id"},
      {"SYSOP", "That user id is taken"},  // taken, whatever the case
      {"ab", "That is not a user id you can have"},
      {"bad/name", "That is not a user id you can have"},
      {"New", "That is not a user id you can have"},
      {"Bob Smith", "(Enter for U): "},  // the characters: this client named no terminal
      {"437?", "Type U for UTF-8 or C for CP437: "},
      {"u", "Choose a password"},
      {"short", "That password is too short"},
      {"long enough 1", "Type the password again: "},
      {"long enough 2", "The two passwords differ"},
      {"long enough 1", "Type the password again: "},
      {"long enough 1", "Your age (1 to 99): "},
      {"abc", "Your age, as a number from 1 to 99: "},
      {"0", "Your age, as a number from 1 to 99: "},
      {"-1", "Your age, as a number from 1 to 99: "},
      {"150", "Your age, as a number from 1 to 99: "},  // refused whole, not cut to 15
      {"30", "(M or F): "},
      {"x", "(M or F): "},
      {"m", "Enter for N): "},  // this client sent no terminal type
      {"", "Welcome, Bob Smith!"},
  };
  for (const auto& s : steps) {
    c.send(s.line + "\r\n");
    ASSERT_TRUE(c.wait_for(s.reply)) << "after " << s.line << ":\n" << c.received();
  }
  ASSERT_TRUE(c.wait_for("Your choice: "));
  EXPECT_EQ(c.received().find("long enough"), std::string::npos);  // passwords never echoed
  c.send("g\r\n");
  EXPECT_TRUE(c.wait_for_close());

  raw_client again(board_->port());
  ASSERT_TRUE(again.wait_for("User id"));
  again.send("bob smith\r\nlong enough 1\r\n");
  EXPECT_TRUE(again.wait_for("Welcome back, Bob Smith. Your last visit was on ")) << again.received();
  EXPECT_TRUE(again.wait_for("Your choice: ")) << again.received();
}

TEST_F(protocol, an_account_is_on_the_board_once_at_a_time) {
  raw_client first(board_->port());
  ASSERT_TRUE(first.wait_for("User id"));
  first.send("sysop\r\n" + operator_password + "\r\n");
  ASSERT_TRUE(first.wait_for("Your choice: ")) << first.received();
  raw_client second(board_->port());
  ASSERT_TRUE(second.wait_for("User id"));
  // Capitals show that the board compares accounts and not the spelling typed.
  second.send("SYSOP\r\n" + operator_password + "\r\n");
  ASSERT_TRUE(second.wait_for("already on the board")) << second.received();
  ASSERT_TRUE(second.wait_for("User id")) << "asked again, not cut off";
  first.send("g\r\n");
  // The second caller must not try again until this visit is over, or the account could still
  // count as being on the board.
  EXPECT_TRUE(first.wait_for_close());
  second.send("sysop\r\n" + operator_password + "\r\n");
  ASSERT_TRUE(second.wait_for("Your choice: ")) << second.received();
  second.send("g\r\n");
  EXPECT_TRUE(second.wait_for_close());
}

TEST_F(protocol, three_failed_logons_close_the_connection) {
  raw_client c(board_->port());
  ASSERT_TRUE(c.wait_for("User id"));
  // How long each failure waits (1 s, 2 s, 4 s) is dialogue_test's, on a
  // clock of its own.
  for (int i = 0; i < 3; ++i) {
    c.send(i == 1 ? "nobody here\r\n" : "sysop\r\n");
    ASSERT_TRUE(c.wait_for("Password: "));
    c.send("wrong password\r\n");
    ASSERT_TRUE(c.wait_for("Wrong user id or password.", std::chrono::seconds(20))) << c.received();
  }
  EXPECT_TRUE(c.wait_for("Too many failed logons"));
  EXPECT_TRUE(c.wait_for_close());
}

TEST_F(protocol, password_change_over_the_connection) {
  raw_client c(board_->port());
  ASSERT_TRUE(c.wait_for("User id"));
  // Registers an account for this test, because changing the operator's password would break the
  // logons of the other tests on the shared board.
  c.send("new\r\nPat Change\r\n\r\namber first key\r\namber first key\r\n25\r\nf\r\nn\r\n");
  ASSERT_TRUE(c.wait_for("Your choice: ")) << c.received();
  // A wrong or empty current password, or an empty new one, leads back to the settings, so "p" is
  // sent again after each. A new password that is too short is asked for again on the spot, which
  // is why "brand-new-pass" follows "short" directly.
  struct {
    std::string line, reply;
  } steps[] = {
      {"s", "Change your password"},
      {"p", "Your current password: "},
      {"not it", "That is not your password."},
      {"p", "Your current password: "},  // back in the settings
      {"", "Your password is unchanged."},
      {"p", "Your current password: "},
      {"amber first key", "New password (at least 8 characters, Enter to keep the old one): "},
      {"", "Your password is unchanged."},
      {"p", "Your current password: "},
      {"amber first key", "New password (at least 8 characters, Enter to keep the old one): "},
      {"short", "That password is too short."},
      {"brand-new-pass", "Type the new password again: "},
      {"brand-new-pass", "Your password is changed."},
  };
  for (const auto& s : steps) {
    c.send(s.line + "\r\n");
    ASSERT_TRUE(c.wait_for(s.reply)) << "after " << s.line << ":\n" << c.received();
  }
  ASSERT_TRUE(c.wait_for("Your choice: "));
  EXPECT_EQ(c.received().find("brand-new-pass"), std::string::npos);
  c.send("x\r\ng\r\n");  // from the settings, where the change began
  ASSERT_TRUE(c.wait_for_close());

  raw_client new_password(board_->port());
  ASSERT_TRUE(new_password.wait_for("User id"));
  new_password.send("pat change\r\nbrand-new-pass\r\n");
  EXPECT_TRUE(new_password.wait_for("Your choice: ")) << new_password.received();
  new_password.send("g\r\n");
  EXPECT_TRUE(new_password.wait_for_close());

  // Completes the proof: the new password working would not by itself show that the old one had
  // stopped.
  raw_client old_password(board_->port());
  ASSERT_TRUE(old_password.wait_for("User id"));
  old_password.send("Pat Change\r\namber first key\r\n");
  EXPECT_TRUE(old_password.wait_for("Wrong user id or password.", std::chrono::seconds(20)));
}

TEST_F(protocol, three_wrong_passwords_in_the_password_change_end_the_visit) {
  raw_client c(board_->port());
  ASSERT_TRUE(c.wait_for("User id"));
  c.send("new\r\nPat Guess\r\n\r\nright answer kept\r\nright answer kept\r\n40\r\nm\r\nn\r\n");
  ASSERT_TRUE(c.wait_for("Your choice: ")) << c.received();
  c.send("s\r\n");
  // The wait after each wrong password is dialogue_test's, on a clock of its
  // own.
  for (int i = 0; i < 3; ++i) {
    c.send("p\r\n");
    ASSERT_TRUE(c.wait_for("Your current password: ")) << c.received();
    c.send("guess " + std::to_string(i) + "\r\n");
    ASSERT_TRUE(c.wait_for("That is not your password.")) << c.received();
  }
  EXPECT_TRUE(c.wait_for("Too many wrong passwords; goodbye.")) << c.received();
  EXPECT_TRUE(c.wait_for_close());
}

// ---- boards of their own ----------------------------------------------------
// Settings the suite's board does not have, one board per test.

class own_board : public ::testing::Test {};

TEST_F(own_board, sigterm_logs_users_off_and_exits_cleanly) {
  board_process board;
  ASSERT_NE(board.port(), 0) << board.log();
  raw_client c(board.port());
  ASSERT_TRUE(c.wait_for("User id"));
  ASSERT_TRUE(log_on_as_operator(c)) << c.received();
  EXPECT_EQ(board.stop(), 0);
  EXPECT_TRUE(c.wait_for("shutting down"));
  EXPECT_TRUE(c.wait_for_close());
  std::string log = board.log();
  EXPECT_EQ(count_of(log, " logged on (channel"), count_of(log, " logged off (channel")) << log;
}

TEST_F(own_board, an_idle_user_is_logged_off_once_and_disconnected) {
  // Three seconds.
  board_process board(shared_board_settings + "idle_timeout_minutes = 0.05\n");
  ASSERT_NE(board.port(), 0) << board.log();
  raw_client silent(board.port());  // connects and never types
  ASSERT_TRUE(silent.wait_for("User id"));

  {
    // The operator leaves a logoff notice for everyone.
    raw_client op(board.port());
    ASSERT_TRUE(op.wait_for("User id"));
    ASSERT_TRUE(log_on_as_operator(op)) << op.received();
    op.send("a\r\n");
    ASSERT_TRUE(op.wait_for("Your choice: "));
    for (const char* answer : {"W", "Thanks for calling", "", "", "", "", "", "", "3", "", "12/31/40",
                               "Come back soon.", "/s"})
      op.send(std::string(answer) + "\r\n");
    ASSERT_TRUE(op.wait_for("Come back soon.")) << op.received();
    op.send("x\r\ng\r\n");
    ASSERT_TRUE(op.wait_for_close());
  }

  raw_client ida(board.port());
  ASSERT_TRUE(ida.wait_for("User id"));
  ida.send("new\r\nIdle Ida\r\n\r\nsleepy lantern\r\nsleepy lantern\r\n30\r\nf\r\nn\r\n");
  ASSERT_TRUE(ida.wait_for("Your choice: ")) << ida.received();
  // That typing keeps her on and when the idle time is up are
  // terminal_session_test's, on a clock of its own; here she stops typing.
  const size_t before_idle = ida.received().size();
  ASSERT_TRUE(ida.wait_for("You have been idle too long.", std::chrono::seconds(15))) << ida.received();
  EXPECT_TRUE(ida.wait_for_close());
  std::string farewell = ida.received().substr(before_idle);
  EXPECT_EQ(count_of(farewell, "You have been idle too long."), 1u) << farewell;
  EXPECT_EQ(count_of(farewell, "Before you go"), 1u) << farewell;  // the logoff routines ran once
  EXPECT_EQ(count_of(farewell, "Come back soon."), 1u) << farewell;

  // The caller who never typed is let go too, with the same notice.
  EXPECT_TRUE(silent.wait_for("You have been idle too long.")) << silent.received();
  EXPECT_TRUE(silent.wait_for_close());

  EXPECT_TRUE(eventually_holds([&] { return board.log(); }, "Idle Ida logged off (channel")) << board.log();
  EXPECT_TRUE(eventually_holds([&] { return board.log(); }, "idle too long", 2)) << board.log();
  std::string log = board.log();
  EXPECT_EQ(count_of(log, "Idle Ida logged on (channel"), 1u) << log;
  EXPECT_EQ(count_of(log, "Idle Ida logged off (channel"), 1u) << log;
  EXPECT_EQ(count_of(log, "idle too long"), 2u) << log;

  // The board goes on serving after both.
  raw_client again(board.port());
  ASSERT_TRUE(again.wait_for("User id"));
  ASSERT_TRUE(log_on_as_operator(again)) << again.received();
  again.send("g\r\n");
  EXPECT_TRUE(again.wait_for_close());
}

TEST_F(own_board, a_notice_typed_in_utf8_is_stored_and_read_back_whole) {
  board_process board;
  ASSERT_NE(board.port(), 0) << board.log();
  raw_client c(board.port());
  ASSERT_TRUE(c.wait_for("User id"));
  c.send(IAC + DO + BINARY + IAC + WILL + BINARY);
  ASSERT_TRUE(log_on_as_operator(c)) << c.received();
  c.send("a\r\n");
  ASSERT_TRUE(c.wait_for("Your choice: "));
  for (const char* answer : {"W", "Box art", "", "", "", "", "", "", "1", "", "", "12/31/40"})
    c.send(std::string(answer) + "\r\n");
  ASSERT_TRUE(c.wait_for("/s on a line by itself saves")) << c.received();
  // The editor's line is counted in characters: 'a' and 30 euro signs (91
  // bytes) are 31 of the 74 a line holds.
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += euro;
  const std::string kept = "a" + thirty;
  const std::string art = "\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97 " + box_corner + " caf\xc3\xa9";
  c.send("a" + thirty + "\r\n");
  ASSERT_TRUE(c.wait_for(kept + "\r\n")) << c.received();
  EXPECT_EQ(c.received().find('\a'), std::string::npos) << "nothing refused";
  c.send(art + "\r\n/s\r\n");
  ASSERT_TRUE(c.wait_for("Your choice: ")) << c.received();
  const size_t before_reading = c.received().size();
  c.send("n0\r\n");
  ASSERT_TRUE(c.wait_for("Your choice: ")) << c.received();
  std::string reading = c.received().substr(before_reading);
  EXPECT_NE(reading.find("\r\n" + kept + "\r\n" + art + "\r\n"), std::string::npos) << reading;
  c.send("x\r\ng\r\n");
  EXPECT_TRUE(c.wait_for_close());
}

TEST_F(own_board, a_full_board_keeps_one_channel_for_the_operator) {
  board_process board(shared_board_settings + "max_channels = 2\n");
  ASSERT_NE(board.port(), 0) << board.log();
  raw_client first(board.port()), second(board.port());
  ASSERT_TRUE(first.wait_for("User id"));
  ASSERT_TRUE(second.wait_for("User id"));
  first.send("new\r\nFull Fran\r\n\r\nfran's blue kite\r\nfran's blue kite\r\n40\r\nf\r\nn\r\n");
  second.send("new\r\nFull Fred\r\n\r\nfred's red kite\r\nfred's red kite\r\n40\r\nm\r\nn\r\n");
  ASSERT_TRUE(first.wait_for("Your choice: ")) << first.received();
  ASSERT_TRUE(second.wait_for("Your choice: ")) << second.received();

  // Beyond max_channels one more caller reaches the prompt. A caller at a
  // prompt keeps nobody out: the next caller takes its place there.
  auto kept = std::make_unique<raw_client>(board.port());
  ASSERT_TRUE(kept->wait_for("User id")) << board.log();
  auto beyond = std::make_unique<raw_client>(board.port());
  ASSERT_TRUE(beyond->wait_for("User id")) << beyond->received();
  EXPECT_TRUE(kept->wait_for("you were disconnected to make room")) << kept->received();
  EXPECT_TRUE(kept->wait_for_close());
  kept = std::move(beyond);

  // The channel that a caller left is the next caller's, once the board has
  // seen it go.
  auto next_caller = [&] {
    for (int attempt = 0; attempt < 20; ++attempt) {
      auto c = std::make_unique<raw_client>(board.port());
      if (c->wait_for("User id", std::chrono::seconds(2))) return c;
      // Turned away before the board let the last one go: closed, and the
      // next one tries.
      EXPECT_NE(c->received().find("The board is full"), std::string::npos) << c->received();
      EXPECT_TRUE(c->wait_for_close());
    }
    return std::unique_ptr<raw_client>();
  };
  // Without the operator key the kept channel is not the caller's: neither
  // an account (the right password, checked before the visit is claimed) nor
  // a registration.
  const struct {
    const char* typed;
  } refused[] = {{"Full Fred\r\nfred's red kite\r\n"}, {"new\r\n"}};
  for (const auto& r : refused) {
    ASSERT_TRUE(kept) << board.log();
    kept->send(r.typed);
    EXPECT_TRUE(kept->wait_for("The board is full")) << r.typed << kept->received();
    EXPECT_TRUE(kept->wait_for_close()) << r.typed;
    EXPECT_EQ(kept->received().find("Your choice"), std::string::npos) << kept->received();
    kept = next_caller();
  }
  ASSERT_TRUE(kept) << board.log();
  ASSERT_TRUE(log_on_as_operator(*kept)) << kept->received();
  kept->send("w\r\n");
  ASSERT_TRUE(kept->wait_for("Your choice: "));
  // An operator on the board takes nothing from the callers: the kept
  // channel is there again.
  raw_client after(board.port());
  EXPECT_TRUE(after.wait_for("User id")) << after.received();
  // The callers on the board keep working.
  second.send("w\r\n");
  EXPECT_TRUE(second.wait_for("Your choice: "));
  for (raw_client* c : {kept.get(), &second}) {
    c->send("g\r\n");
    EXPECT_TRUE(c->wait_for_close());
  }
}

}  // namespace
