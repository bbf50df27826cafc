// The callers' dialogue driven directly, with no socket: a real board on a
// fresh data directory, the stepped scheduler (real worker threads, results
// handed over when the test says), and a line that records what the
// dialogue sends and the echo and limit it sets. Registration's refusals,
// the growing wait after failed logons, lines typed ahead, one visit per
// account, the password change, and callers who leave while a wait runs.
#include "server/session/dialogue.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "server/accounts/passwords.h"
#include "server/accounts/sysop_tools.h"
#include "server/channels/channel.h"
#include "server/dates/dates.h"
#include "server/runtime/runtime.h"
#include "server/session/board.h"
#include "server/session/logon_desk.h"
#include "server/session/stepped_scheduler.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string user_id_prompt = "\nUser id (or NEW to register): ";
// The welcome.txt of the fixture's board, and what every caller is greeted with.
const std::string welcome_screen = "[the sysop's welcome]\n";
const std::string greeting = "\nWelcome to KORVANE.\n" + welcome_screen;
const std::string wrong = "Wrong user id or password.\n" + user_id_prompt;

// A caller's connection as far as the dialogue can tell.
struct test_line : transport {
  // Gathers pieces in the order they were sent, so a test can check a whole reply however many
  // send() calls it came in.
  std::string sent;  // since the last take()
  bool echo = true;
  unsigned limit = 0;
  unsigned wrap = 0;
  bool single_keys = false;
  charset caller_charset = charset::utf8;
  bool closing = false;
  std::string terminal;
  std::string address = "127.0.0.1";

  void send(std::string_view text) override { sent += text; }
  void set_echo(bool on) override { echo = on; }
  // Only records the limit and cuts nothing: a line handed to take_line() arrives whole even when
  // it is longer than the limit now set.
  void set_input_limit(unsigned l) override { limit = l; }
  void set_word_wrap(unsigned columns) override { wrap = columns; }
  void set_single_keys(bool on) override { single_keys = on; }
  void set_charset(charset c) override { caller_charset = c; }
  std::string terminal_type() const override { return terminal; }
  std::string peer_address() const override { return address; }
  std::string_view door() const override { return "test"; }
  // Only notes the request. The dialogue stays alive, closed, until the test plays the transport's
  // part with let_go().
  void close_after_output() override { closing = true; }

  std::string take() { return std::exchange(sent, {}); }
};

// One connection and its dialogue. The dialogue keeps a reference to the line, so a caller has to
// stay at one address in memory; the fixture therefore allocates each on its own.
struct caller {
  test_line line;
  std::optional<dialogue> talk;  // last: it goes before the line
};

class dialogue_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvane-dialogue-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    config.password = password_cost{"custom", 1, 8192};
    // The logon time limit has tests of its own; the others let time pass
    // freely.
    config.logon_timeout = seconds(0);
    config.logon_total = std::chrono::minutes(0);
    the_board.emplace(dir / "board");
    std::ofstream(dir / "board" / "welcome.txt", std::ios::binary | std::ios::trunc) << welcome_screen;
    the_board->clock().set(civil_time{2026, 3, 2, 9, 0, 0});
    the_board->start(settings_from(config));
    account ann;
    ann.user_id = "Ann Lee";
    ann.password_hash = hash_password("ann-secret", config.password);
    ann.last_use_date = pack_date(2026, 3, 1);
    ann.visited = true;
    the_board->accounts().save(ann);
    open_desk();
  }

  // Takes things down from the users to the used: a dialogue's destructor still needs the desk and
  // the board to close its channel, and the board lives on the files in dir, so the directory goes
  // last.
  void TearDown() override {
    callers.clear();
    desk.reset();
    the_board.reset();
    fs::remove_all(dir);
  }

  // Callers go first, since each dialogue refers to the desk being replaced. Every caller& taken
  // before this call dangles after it; the board and its accounts stay.
  void open_desk() {
    callers.clear();
    desk.reset();
    desk.emplace(*the_board, config, waits);
  }

  // A new connection that has been greeted and is being asked for its user id. The reference holds
  // until let_go() or open_desk(), however many callers are added later, because the vector moves
  // only the pointers.
  caller& call(const std::string& address = "127.0.0.1", const std::string& terminal = "") {
    auto& c = callers.emplace_back(std::make_unique<caller>());
    // Address and terminal go in before the dialogue is made: its address_ is const and so fixed
    // by the constructor.
    c->line.address = address;
    c->line.terminal = terminal;
    c->talk.emplace(*desk, c->line);
    c->talk->start();
    // Drops the greeting, so a test about the greeting or about being turned away builds its own
    // line and dialogue instead.
    c->line.take();
    return *c;
  }

  // The caller types line; the workers finish; what the dialogue sent.
  std::string type(caller& c, std::string_view line) {
    // Clears older output, so that what is returned answers this line alone.
    c.line.take();
    c.talk->take_line(line);
    // Finishes the worker jobs without moving the clock. A reply that is held back by a delay
    // therefore comes out as "" here and has to be fetched with advance().
    waits.settle();
    return c.line.take();
  }

  // Unlike type(), does not clear older output first: anything sent and not yet taken comes back
  // with what the step brings. Worker jobs that a step sets off are finished too, so lines typed
  // ahead can run through a whole logon in one call.
  std::string advance(caller& c, milliseconds step) {
    waits.advance(step);
    return c.line.take();
  }

  // Logs c on as Ann Lee.
  void log_on_as_ann(caller& c) {
    type(c, "ann lee");
    // A failed ASSERT leaves only this helper, not the test that called it. The helper counts on
    // Ann's first password, so it is of no use after a test has changed it.
    ASSERT_NE(type(c, "ann-secret").find("Welcome back, Ann Lee."), std::string::npos);
    ASSERT_TRUE(c.talk->online());
  }

  // As a transport does once its connection is over.
  void let_go(caller& c) {
    // Destroys the dialogue, which logs off a user still on and cancels its wait. The test's
    // reference to the caller is dead from here on.
    std::erase_if(callers, [&](const std::unique_ptr<caller>& p) { return p.get() == &c; });
  }

  fs::path dir;
  board_config config;
  // Declared before the desk, which is built on it, and so destroyed after it.
  stepped_scheduler waits;
  std::optional<board> the_board;
  std::optional<logon_desk> desk;
  std::vector<std::unique_ptr<caller>> callers;
};

// Case does not matter, and a terminal that gives no name counts as one without ANSI. The result
// decides whether registration sends the cursor probe and which answer the ANSI question offers.
TEST(terminal_takes_ansi, by_the_family_the_terminal_names) {
  struct {
    const char* terminal;
    bool ansi;
  } cases[] = {
      {"xterm-256color", true}, {"ANSI", true},     {"VT100", true},   {"screen.xterm", true},
      {"linux", true},          {"", false},        {"dumb", false},   {"UNKNOWN", false},
      {"network", false},       {"ibm-3278", false},
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_takes_ansi(c.terminal), c.ansi) << c.terminal;
}

// The question as a caller with no terminal type sees it: no probe was sent, so the default
// offered is U.
const std::string ask_charset =
    "Your terminal's characters are UTF-8 (most terminals) or CP437 (the PC's).\nType U or C (Enter for U): ";

// An answered probe outweighs the name: "xterm" alone means UTF-8, but with column 3 it is CP437,
// and "ansi" with column 2 is UTF-8. Column 9 fits neither reading and leaves "screen" at UTF-8.
TEST(terminal_charset, by_the_probe_and_else_by_the_terminal_type) {
  struct {
    const char* terminal;
    unsigned probe_column;
    charset expected;
  } cases[] = {
      {"xterm-256color", 0, charset::utf8}, {"ANSI", 0, charset::cp437},    {"ansi-bbs", 0, charset::cp437},
      {"PCANSI", 0, charset::cp437},        {"", 0, charset::utf8},         {"linux", 0, charset::utf8},
      {"xterm", 3, charset::cp437},         {"ansi", 2, charset::utf8},     {"screen", 9, charset::utf8},
  };
  for (const auto& c : cases)
    EXPECT_EQ(terminal_charset(c.terminal, c.probe_column), c.expected) << c.terminal << " " << c.probe_column;
}

TEST_F(dialogue_fixture, registration_asks_each_answer_with_its_echo_and_limit) {
  caller& c = call();
  EXPECT_EQ(c.line.limit, 28u);
  const std::string ask_new_user_id =
      "\nA user id has 3 to 28 letters, digits, spaces, '.', '_' or '-'.\nChoose a user id (Enter to go back): ";
  struct {
    const char* line;
    std::string reply;
    bool echo;
    unsigned limit;
  } steps[] = {
      {"new", ask_new_user_id, true, 28},
      {"", user_id_prompt, true, 28},
      {"NEW", ask_new_user_id, true, 28},
      {"ANN LEE", "That user id is taken; choose another.\n" + ask_new_user_id, true, 28},
      {"ab", "That is not a user id you can have.\n" + ask_new_user_id, true, 28},
      {"bad/name", "That is not a user id you can have.\n" + ask_new_user_id, true, 28},
      {" New ", "That is not a user id you can have.\n" + ask_new_user_id, true, 28},
      {"\tBob Smith ", ask_charset, true, 8},
      {"klingon", "Type U for UTF-8 or C for CP437: ", true, 8},
      {"", "Choose a password (at least 8 characters): ", false, 128},
      {"short", "That password is too short.\nChoose a password (at least 8 characters): ", false, 128},
      {"long enough 1", "Type the password again: ", false, 128},
      {"long enough 2", "The two passwords differ.\nChoose a password (at least 8 characters): ", false, 128},
      {"long enough 1", "Type the password again: ", false, 128},
      {"long enough 1", "Your age (1 to 99): ", true, 3},
      {"abc", "Your age, as a number from 1 to 99: ", true, 3},
      {"0", "Your age, as a number from 1 to 99: ", true, 3},
      {"-1", "Your age, as a number from 1 to 99: ", true, 3},
      {"150", "Your age, as a number from 1 to 99: ", true, 3},
      {"99", "Your sex (M or F): ", true, 1},
      {"x", "Your sex (M or F): ", true, 1},
      {"f", "ANSI colour (Y/N, Enter for N): ", true, 3},
      {"ja", "ANSI colour (Y or N): ", true, 3},
  };
  for (const auto& s : steps) {
    std::string reply = type(c, s.line);
    EXPECT_EQ(reply, s.reply) << "after \"" << s.line << "\"";
    EXPECT_EQ(c.line.echo, s.echo) << "after \"" << s.line << "\"";
    EXPECT_EQ(c.line.limit, s.limit) << "after \"" << s.line << "\"";
  }
  std::string welcome = type(c, "YES");
  EXPECT_EQ(welcome.rfind("Welcome, Bob Smith!\n", 0), 0u) << welcome;
  EXPECT_NE(welcome.find("Main menu"), std::string::npos);
  EXPECT_TRUE(c.talk->online());
  EXPECT_TRUE(c.line.echo);

  std::optional<account> bob = the_board->accounts().find("bob smith");
  ASSERT_TRUE(bob);
  EXPECT_EQ(bob->user_id, "Bob Smith");
  EXPECT_EQ(bob->age, 99);
  EXPECT_EQ(bob->sex, 'F');
  EXPECT_TRUE(bob->ansi);
  EXPECT_EQ(bob->caller_charset, charset::utf8);
  EXPECT_TRUE(bob->paging);
  EXPECT_EQ(bob->last_use_date, pack_date(2026, 3, 2));
  EXPECT_TRUE(verify_password(bob->password_hash, "long enough 1"));
}

TEST_F(dialogue_fixture, the_terminal_type_gives_the_ansi_default) {
  struct {
    const char* terminal;
    const char* prompt;
    bool stored;
  } cases[] = {
      {"xterm", "ANSI colour (Y/N, Enter for Y): ", true},
      {"", "ANSI colour (Y/N, Enter for N): ", false},
  };
  int n = 0;
  for (const auto& t : cases) {
    caller& c = call("127.0.0.1", t.terminal);
    std::string id = "Term User " + std::to_string(n++);
    // Answers everything up to the age: NEW, the id, Enter for the charset, the password twice,
    // 33. The sex then brings up the ANSI question, whose default is what is tested. Each case has
    // an id of its own because the account of the one before remains.
    for (const char* line : {"new", id.c_str(), "", "term desk lamp", "term desk lamp", "33"}) type(c, line);
    EXPECT_EQ(type(c, "m"), t.prompt);
    // Enter takes the default on offer, so the stored flag has to agree with the letter in the
    // prompt.
    type(c, "");
    ASSERT_TRUE(the_board->accounts().find(id));
    EXPECT_EQ(the_board->accounts().find(id)->ansi, t.stored) << t.terminal;
  }
}

// The charset is chosen before the password, so that the password is typed
// in it, and the next logon switches to it once the id is typed.
TEST_F(dialogue_fixture, the_charset_comes_from_the_probe_or_the_terminal_and_is_used_from_then_on) {
  struct {
    const char* terminal;
    bool probe_answered;  // with column 3: a terminal that took the two bytes as two characters
    // Whether the probe goes out depends on the terminal taking ANSI; whether it is answered is up
    // to the terminal, and without an answer the type decides.
    bool probed;
    const char* offered;  // the default the question offers
    const char* answer;
    charset stored;
  } cases[] = {
      {"xterm", true, true, "Enter for C", "", charset::cp437},
      {"xterm", false, true, "Enter for U", "", charset::utf8},
      {"ansi", false, true, "Enter for C", "", charset::cp437},
      {"", false, false, "Enter for U", "", charset::utf8},      // no ANSI: no probe
      {"ansi", false, true, "Enter for C", "u", charset::utf8},  // the caller's answer wins
      {"", false, false, "Enter for U", "C", charset::cp437},
  };
  int n = 0;
  for (const auto& t : cases) {
    caller& c = call("127.0.0.1", t.terminal);
    std::string id = "Chars " + std::to_string(n++);
    std::string opened = type(c, "new");
    // ESC [6n is the standard request for the cursor position; it comes with the reply to NEW, so
    // the terminal can answer while the caller is still typing a user id.
    EXPECT_EQ(opened.find("\x1b[6n") != std::string::npos, t.probed) << t.terminal;
    // Has to arrive before the id is entered, since the next reply already names the default. Only
    // the column matters; terminal_charset() takes no row.
    if (t.probe_answered) c.talk->cursor_position(12, 3);
    std::string question = type(c, id);
    EXPECT_NE(question.find(t.offered), std::string::npos) << id << ": " << question;
    type(c, t.answer);
    // The line is switched as soon as the question is answered, before any password is typed in
    // that charset.
    EXPECT_EQ(c.line.caller_charset, t.stored) << id;
    for (const char* line : {"copper violin tide", "copper violin tide", "33", "m", ""}) type(c, line);
    ASSERT_TRUE(c.talk->online()) << id;
    EXPECT_EQ(the_board->accounts().find(id)->caller_charset, t.stored) << id;
    // The visit has to be over before the next logon, as an account may be on the board only once
    // at a time.
    type(c, "g");
    let_go(c);

    // This call names no terminal type, so a charset of CP437 on the line can come only from the
    // stored account.
    caller& again = call();
    type(again, id);
    EXPECT_EQ(again.line.caller_charset, t.stored) << "before the password is typed: " << id;
    EXPECT_NE(type(again, "copper violin tide").find("Welcome back, " + id), std::string::npos);
    type(again, "g");
    let_go(again);
  }
}

TEST_F(dialogue_fixture, a_first_visit_is_welcomed_without_a_last_visit) {
  add_user(the_board->accounts(), "Fresh", "fresh meadow quilt", {}, config.password, pack_date(2026, 3, 2), "KORVANE");
  caller& c = call();
  type(c, "fresh");
  std::string first = type(c, "fresh meadow quilt");
  EXPECT_EQ(first.rfind("Welcome, Fresh.\n", 0), 0u) << first;
  EXPECT_EQ(first.find("last visit"), std::string::npos) << first;
  type(c, "g");
  let_go(c);
  caller& d = call();
  type(d, "fresh");
  std::string second = type(d, "fresh meadow quilt");
  // The first visit left its date behind, the board clock's day, and the second greeting shows it
  // as month, day and year.
  EXPECT_EQ(second.rfind("Welcome back, Fresh. Your last visit was on 03/02/26.\n", 0), 0u) << second;
}

// welcome.txt is shown after the banner and before the prompt, as the
// board's UTF-8 with '\n' line ends: CP437 art converted (and cut at its
// Ctrl-Z, before the art editor's record), sent in CP437 to a terminal that
// names the PC's charset; the prompt after it is in UTF-8 again. A file
// that is missing shows nothing and is logged once, not at every call.
TEST_F(dialogue_fixture, the_welcome_screen_comes_before_the_prompt_in_the_callers_charset) {
  struct charset_line : test_line {
    std::string sent_in_cp437;
    void send(std::string_view text) override {
      test_line::send(text);
      if (caller_charset == charset::cp437) sent_in_cp437 += text;
    }
  };
  const std::string box = "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97";  // the top of a double box
  struct screen_case {
    const char* what;
    std::string file;
    bool cp437;
    std::string terminal;
    std::string shown;
    bool sent_in_cp437;
  } cases[] = {
      {"UTF-8 with CR LF line ends", "caf\xC3\xA9\r\n" + box + "\r\n", false, "", "caf\xC3\xA9\n" + box + "\n", false},
      {"UTF-8 without a last line end", "\x1b[1;33mHi\x1b[0m", false, "xterm", "\x1b[1;33mHi\x1b[0m\n", false},
      {"CP437 art to a UTF-8 terminal", "\xC9\xCD\xBB\r\n\x1ASAUCE00 art record", true, "", box + "\n", false},
      {"CP437 art to a PC terminal", "\xC9\xCD\xBB\r\n", true, "ansi", box + "\n", true},
      {"broken UTF-8", "a\xFFz\n", false, "", "a\xEF\xBF\xBDz\n", false},
      {"an empty file", "", false, "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(dir / "board" / "welcome.txt", std::ios::binary | std::ios::trunc) << c.file;
    config.art_cp437 = c.cp437;
    open_desk();
    charset_line line;
    line.terminal = c.terminal;
    dialogue talk(*desk, line);
    talk.start();
    EXPECT_EQ(line.take(), "\nWelcome to KORVANE.\n" + c.shown + user_id_prompt);
    EXPECT_EQ(line.sent_in_cp437, c.sent_in_cp437 ? c.shown : "");
    EXPECT_EQ(line.caller_charset, charset::utf8);
  }

  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("dialogue_test", sink));
  fs::remove(dir / "board" / "welcome.txt");
  for (int i = 0; i < 3; ++i) {
    test_line line;
    dialogue talk(*desk, line);
    talk.start();
    EXPECT_EQ(line.take(), "\nWelcome to KORVANE.\n" + user_id_prompt);
  }
  spdlog::set_default_logger(previous);
  size_t told = 0;
  std::string log;
  for (const auto& logged : sink->last_formatted()) {
    log += logged;
    if (logged.find("welcome.txt: no such file; it is not shown") != std::string::npos) ++told;
  }
  EXPECT_EQ(told, 1u) << log;
}

// goodbye.txt comes after the goodbye, in the user's charset, and without
// its escape sequences for a user without ANSI; the call then ends.
TEST_F(dialogue_fixture, the_goodbye_screen_comes_after_the_goodbye) {
  std::ofstream(dir / "board" / "goodbye.txt", std::ios::binary) << "\x1b[1mSee you\x1b[0m \xAF\r\n";
  the_board->set_art_cp437(true);
  caller& c = call();
  log_on_as_ann(c);
  const std::string said = type(c, "g");
  EXPECT_NE(said.find("Goodbye, Ann Lee. Call again soon!\n\x1b[1mSee you\x1b[0m \xC2\xBB\n"), std::string::npos)
      << said;
  EXPECT_TRUE(c.line.closing);

  the_board->accounts().update("Ann Lee", account_update{.ansi = false});
  caller& plain = call();
  log_on_as_ann(plain);
  EXPECT_NE(type(plain, "g").find("Call again soon!\nSee you \xC2\xBB\n"), std::string::npos);
}

TEST_F(dialogue_fixture, registration_closed_says_so) {
  config.registration = false;
  config.board_name = "Harbour Lights";
  open_desk();
  test_line line;
  dialogue talk(*desk, line);
  talk.start();
  EXPECT_EQ(line.take(), "\nWelcome to Harbour Lights.\n" + welcome_screen + "\nUser id: ");
  talk.take_line("new");
  EXPECT_EQ(line.take(), "Registration is closed on this board.\n\nUser id: ");
}

// The wait doubles with each failure: 1, 2 and 4 seconds. The third one still waits its 4 seconds
// before the goodbye.
TEST_F(dialogue_fixture, failed_logons_wait_longer_each_time_and_the_third_ends_the_call) {
  caller& c = call("10.0.0.5");
  struct {
    const char* id;
    milliseconds wait;
    std::string answer;
  } tries[] = {
      {"ann lee", seconds(1), wrong},
      {"nobody at all", seconds(2), wrong},  // an unknown id looks the same
      {"Ann Lee", seconds(4), "Wrong user id or password. Too many failed logons; goodbye.\n"},
  };
  for (const auto& t : tries) {
    EXPECT_EQ(type(c, t.id), "Password: ");
    // The worker has finished the check by now, yet the caller is told nothing until the delay is
    // over.
    EXPECT_EQ(type(c, "not the password"), "") << "answered before the wait";
    EXPECT_FALSE(c.line.echo);
    // Nothing one millisecond before the end and the answer on the last one: together the two
    // steps pin the exact length of the wait.
    EXPECT_EQ(advance(c, t.wait - milliseconds(1)), "") << t.id;
    EXPECT_EQ(advance(c, milliseconds(1)), t.answer) << t.id;
  }
  EXPECT_TRUE(c.line.closing);
  EXPECT_TRUE(c.talk->closed());
  EXPECT_EQ(type(c, "ann lee"), "") << "nothing read once closed";
}

// Those logging on that a new caller may displace: every caller not on the
// board, but for one whose password is on a worker. Waiting for its
// address's turn, or for the answer to a wrong one, it may be displaced.
TEST_F(dialogue_fixture, a_caller_whose_password_is_being_checked_is_not_one_logging_on) {
  caller& c = call("10.0.0.7");
  EXPECT_TRUE(c.talk->before_logon()) << "at the user id";
  type(c, "ann lee");
  EXPECT_TRUE(c.talk->before_logon()) << "at the password";
  c.talk->take_line("not the password");
  EXPECT_FALSE(c.talk->before_logon()) << "its password on a worker";
  caller& next = call("10.0.0.7");
  type(next, "ann lee");
  next.talk->take_line("ann-secret");
  EXPECT_TRUE(next.talk->before_logon()) << "waiting for the address's turn";
  waits.settle();
  EXPECT_TRUE(c.talk->before_logon()) << "the wrong password found, its answer not given yet";
  EXPECT_EQ(advance(c, seconds(1)), wrong);
  EXPECT_TRUE(c.talk->before_logon()) << "at the user id again";
  EXPECT_FALSE(next.talk->before_logon()) << "the address's turn came: on a worker";
  waits.settle();
  EXPECT_TRUE(next.talk->online());
  EXPECT_FALSE(next.talk->before_logon());
}

TEST_F(dialogue_fixture, the_wait_is_held_by_address_across_calls_for_a_quarter_hour) {
  // quiet_before: time before this call's failure, counted from the end of
  // the wait before; the memory runs from the failure itself.
  struct {
    const char* address;
    milliseconds quiet_before;
    // Doubles from 1 to 16 seconds and stays there. In the last but one row the failure comes 16 s
    // + (15 min - 16 s) = 15 min after the previous one and is still counted; in the last row it
    // comes 1 ms later and the count starts again at 1 s.
    milliseconds wait;
  } calls[] = {
      {"10.0.0.5", milliseconds(0), seconds(1)},
      {"10.0.0.5", milliseconds(0), seconds(2)},
      {"10.0.0.6", milliseconds(0), seconds(1)},  // another address has its own count
      {"10.0.0.5", milliseconds(0), seconds(4)},
      {"10.0.0.5", milliseconds(0), seconds(8)},
      {"10.0.0.5", milliseconds(0), seconds(16)},
      {"10.0.0.5", milliseconds(0), seconds(16)},  // and no longer
      {"10.0.0.5", std::chrono::minutes(15) - seconds(16), seconds(16)},  // 15 minutes after the last
      {"10.0.0.5", std::chrono::minutes(15) - seconds(16) + milliseconds(1), seconds(1)},  // forgotten
  };
  // Each failure is made on a connection of its own, so the limit of three failures per call does
  // not come into play and only the count by address grows.
  for (const auto& k : calls) {
    caller& c = call(k.address);
    // The quiet time passes with the caller already connected, which works because the fixture
    // sets no logon time limit.
    waits.advance(k.quiet_before);
    type(c, "ann lee");
    type(c, "a guess");
    EXPECT_EQ(advance(c, k.wait - milliseconds(1)), "") << k.address << " " << k.wait.count();
    EXPECT_EQ(advance(c, milliseconds(1)), wrong) << k.address << " " << k.wait.count();
    let_go(c);
  }
}

TEST_F(dialogue_fixture, lines_typed_during_a_wait_are_kept_unechoed_and_read_after_it) {
  caller& c = call();
  type(c, "ann lee");
  // Uses take_line() and not type(), which would finish the check before the next line is typed.
  // The first line starts the check, and the three after it go to the queue.
  c.talk->take_line("wrong password");
  c.talk->take_line("ann lee");  // typed during the check, read after the wait
  c.talk->take_line("ann-secret");
  c.talk->take_line("a");  // into the module, once on
  EXPECT_FALSE(c.line.echo);
  waits.settle();
  EXPECT_EQ(c.line.take(), "");
  // One step plays out the whole queue: the refusal, "ann lee" at the prompt, "ann-secret" through
  // a second check on the workers, then "a" at the main menu.
  std::string after = advance(c, seconds(1));
  EXPECT_EQ(after.rfind(wrong + "Password: Welcome back, Ann Lee.", 0), 0u) << after;
  EXPECT_EQ(c.talk->the_channel().place, channel_place::module);

  // At most 32 lines are kept.
  caller& d = call("10.0.0.9");
  type(d, "ann lee");
  // Ann is still on through c, and her second logon would be refused; c has to go before d's
  // password is checked.
  let_go(c);
  d.talk->take_line("ann-secret");
  // All 40 are typed while the password check runs, so the last 8 find the queue full and are
  // dropped.
  for (int i = 0; i < 40; ++i) d.talk->take_line("w");
  waits.settle();
  std::string lists = d.line.take();
  size_t n = 0;
  // Each "w" that was kept prints this heading once, so counting the headings counts the lines
  // kept.
  const std::string list = "\nWho is online\n";  // not the menu's line
  for (size_t at = lists.find(list); at != std::string::npos; at = lists.find(list, at + 1)) ++n;
  EXPECT_EQ(n, 32u);
}

TEST_F(dialogue_fixture, an_account_is_on_the_board_once_at_a_time) {
  caller& first = call();
  log_on_as_ann(first);
  caller& second = call();
  type(second, "ANN LEE");
  // The password is right and the visit is still refused, but the caller goes back to the user id
  // prompt and can log on later on the same connection.
  EXPECT_EQ(type(second, "ann-secret"), "That account is already on the board.\n" + user_id_prompt);
  EXPECT_FALSE(second.line.closing) << "asked again, not cut off";

  type(first, "g");
  EXPECT_TRUE(first.line.closing);
  let_go(first);
  log_on_as_ann(second);
}

// Password work runs two at a time here (the stepped scheduler's workers)
// with eight more in a quiet line; a caller whose check would wait beyond
// that is told so, and every check is still answered, in turn.
TEST_F(dialogue_fixture, a_caller_whose_password_waits_beyond_the_line_is_told_so) {
  std::vector<caller*> waiting;
  // Nothing here may settle the workers, or the line would empty before it is full: callers 1 and
  // 2 run, 3 to 10 wait in silence, and 11 is the first to be told.
  for (int n = 1; n <= 11; ++n) {
    caller& c = call("10.0.1." + std::to_string(n));  // an address each: no address waits for another
    c.talk->take_line(n == 11 ? "ann lee" : "nobody " + std::to_string(n));
    c.line.take();
    c.talk->take_line(n == 11 ? "ann-secret" : "a guess");
    EXPECT_EQ(c.line.take(), n == 11 ? logon_desk::busy_notice : "") << n;
    waiting.push_back(&c);
  }
  EXPECT_EQ(desk->passwords().running(), 2u);
  // The eight quiet ones and the one who was told: the notice is no refusal, and that caller keeps
  // a place in the line.
  EXPECT_EQ(desk->passwords().in_line(), 9u);
  waits.settle();
  waits.advance(seconds(1));  // the wrong ones hear so after their address's first back-off
  for (int n = 1; n <= 10; ++n) EXPECT_EQ(waiting[n - 1]->line.take(), wrong) << n;
  EXPECT_TRUE(waiting[10]->talk->online());
}

// The SSH door checks a password before the dialogue begins; the desk does
// it as the prompt does, on the same memory of the address's failures.
TEST_F(dialogue_fixture, a_door_checks_passwords_through_the_desk_as_the_prompt_does) {
  caller& c = call("10.0.0.7");
  type(c, "ann lee");
  type(c, "a guess");
  EXPECT_EQ(advance(c, seconds(1)), wrong);  // the address's first failure

  struct {
    const char* id;
    const char* password;
    milliseconds wait;  // before the answer
    bool right;
    bool known_id;
  } checks[] = {
      {"ANN LEE", "ann-secret", milliseconds(0), true, true},
      {"ann lee", "not hers", seconds(2), false, true},  // the second failure from there
      {"nobody at all", "ann-secret", seconds(4), false, false},
  };
  for (const auto& k : checks) {
    // Declared before the wait, so it outlives the handle whose callback writes to it.
    std::optional<logon_desk::password_check> got;
    pending_wait wait = desk->check_password(k.id, k.password, "10.0.0.7",
                                             [&](logon_desk::password_check check) { got = std::move(check); });
    EXPECT_FALSE(got) << "answered inside the call";
    waits.settle();
    if (k.wait.count() > 0) {
      waits.advance(k.wait - milliseconds(1));
      EXPECT_FALSE(got) << k.id << ": answered before the wait";
      waits.advance(milliseconds(1));
    }
    ASSERT_TRUE(got) << k.id;
    EXPECT_EQ(got->found.has_value(), k.right) << k.id;
    if (k.right) {
      EXPECT_EQ(got->found->user_id, "Ann Lee");
    }
    // An unknown id and a wrong password both leave found empty; this flag is what tells them
    // apart for the door.
    EXPECT_EQ(got->known_id, k.known_id) << k.id;
  }

  // A check let go of is never answered.
  bool answered = false;
  {
    // The handle goes out of scope at the brace, which cancels the check.
    pending_wait wait = desk->check_password("ann lee", "wrong", "10.0.0.8", [&](auto) { answered = true; });
  }
  waits.settle();
  // Longer than the longest back-off of 16 seconds, so an answer merely delayed would have come by
  // now.
  waits.advance(seconds(20));
  EXPECT_FALSE(answered);
}

TEST_F(dialogue_fixture, a_door_may_begin_with_the_visit_or_with_the_registration) {
  const std::string& welcome = greeting;
  auto begin = [&](auto how) -> caller& {
    auto& c = *callers.emplace_back(std::make_unique<caller>());
    c.talk.emplace(*desk, c.line);
    how(*c.talk);
    return c;
  };

  caller& ann = begin([](dialogue& d) { d.start_logged_on("ann lee"); });
  std::string said = ann.line.take();
  EXPECT_EQ(said.rfind(welcome + "Welcome back, Ann Lee. Your last visit was on 03/01/26.\n", 0), 0u) << said;
  EXPECT_NE(said.find("Main menu"), std::string::npos);
  EXPECT_TRUE(ann.talk->online());
  EXPECT_EQ(ann.talk->the_channel().door, "test");

  caller& again = begin([](dialogue& d) { d.start_logged_on("Ann Lee"); });
  EXPECT_EQ(again.line.take(), welcome + "That account is already on the board.\n");
  EXPECT_TRUE(again.line.closing);

  caller& gone = begin([](dialogue& d) { d.start_logged_on("Nobody Here"); });
  EXPECT_EQ(gone.line.take(), welcome + "Your account is gone.\n");
  EXPECT_TRUE(gone.line.closing);

  caller& newcomer = begin([](dialogue& d) { d.start_registration(); });
  EXPECT_EQ(newcomer.line.take(),
            welcome + "\nA user id has 3 to 28 letters, digits, spaces, '.', '_' or '-'.\n"
                      "Choose a user id (Enter to go back): ");
  EXPECT_EQ(type(newcomer, "Cy Young"), ask_charset);
  EXPECT_EQ(type(newcomer, ""), "Choose a password (at least 8 characters): ");

  config.registration = false;
  open_desk();
  caller& closed = begin([](dialogue& d) { d.start_registration(); });
  EXPECT_EQ(closed.line.take(), welcome + "Registration is closed on this board.\n\nUser id: ");
}

TEST_F(dialogue_fixture, the_password_change_takes_a_new_password_typed_twice) {
  caller& c = call();
  log_on_as_ann(c);
  const std::string settings =
      "\nYour settings\n  A  ANSI colour: on\n  C  Characters of your terminal: UTF-8\n"
      "  M  A More prompt after each screenful: on\n  Y  Your age: 30\n  P  Change your password\n  K  Your SSH keys\n"
      "  X  Back to the main menu\nYour choice: ";
  const std::string ask_new = "New password (at least 8 characters, Enter to keep the old one): ";
  struct {
    const char* line;
    milliseconds wait;
    std::string reply;
    bool echo;
  } steps[] = {
      {"s", {}, settings, true},
      {"p", {}, "\nYour current password: ", false},
      {"", {}, "Your password is unchanged.\n" + settings, true},
      {"p", {}, "\nYour current password: ", false},
      {"not it", seconds(2), "That is not your password.\n" + settings, true},
      {"p", {}, "\nYour current password: ", false},
      {"ann-secret", {}, ask_new, false},
      {"", {}, "Your password is unchanged.\n" + settings, true},
      {"p", {}, "\nYour current password: ", false},
      {"ann-secret", {}, ask_new, false},
      {"short", {}, "That password is too short.\n" + ask_new, false},
      {"brand-new-pass", {}, "Type the new password again: ", false},
      {"brand-new-pasS", {}, "The two passwords differ; your password is unchanged.\n" + settings, true},
      {"p", {}, "\nYour current password: ", false},
      {"ann-secret", {}, ask_new, false},
      {"brand-new-pass", {}, "Type the new password again: ", false},
      {"brand-new-pass", {}, "Your password is changed.\n" + settings, true},
  };
  for (const auto& s : steps) {
    std::string reply = type(c, s.line);
    if (s.wait.count() > 0) {
      EXPECT_EQ(reply, "") << "answered before the wait, after \"" << s.line << "\"";
      EXPECT_EQ(advance(c, s.wait - milliseconds(1)), "");
      reply = advance(c, milliseconds(1));
    }
    EXPECT_EQ(reply, s.reply) << "after \"" << s.line << "\"";
    EXPECT_EQ(c.line.echo, s.echo) << "after \"" << s.line << "\"";
  }
  std::optional<account> ann = the_board->accounts().find("Ann Lee");
  EXPECT_TRUE(verify_password(ann->password_hash, "brand-new-pass"));
  EXPECT_FALSE(verify_password(ann->password_hash, "ann-secret"));
  EXPECT_NE(type(c, "x").find("Main menu"), std::string::npos) << "back in the settings";
}

TEST_F(dialogue_fixture, three_wrong_passwords_in_the_change_end_the_visit) {
  caller& c = call();
  log_on_as_ann(c);
  type(c, "s");
  // The count runs on across separate tries from the settings menu, while the wait stays at 2
  // seconds and does not double as it does at the logon.
  for (int i = 1; i <= 3; ++i) {
    type(c, "p");
    type(c, "a guess");
    EXPECT_EQ(advance(c, milliseconds(1999)), "");
    std::string reply = advance(c, milliseconds(1));
    if (i < 3) {
      EXPECT_EQ(reply.rfind("That is not your password.\n\nYour settings", 0), 0u) << reply;
    } else {
      EXPECT_EQ(reply.rfind("That is not your password. Too many wrong passwords; goodbye.\n", 0), 0u) << reply;
    }
  }
  EXPECT_TRUE(c.line.closing);
  // The channel outlives the visit and lasts until the dialogue is destroyed, so it can still be
  // asked.
  EXPECT_FALSE(c.talk->the_channel().logged_on) << "logged off before the line closes";
}

TEST_F(dialogue_fixture, a_caller_gone_during_a_wait_gets_nothing_and_nothing_is_done) {
  struct {
    const char* name;
    std::vector<std::string> lines;  // the last one starts the wait
    bool worker_done;                // the wait is the delay after the worker's answer
  } cases[] = {
      {"password check", {"ann lee", "ann-secret"}, false},
      {"failed logon delay", {"ann lee", "wrong password"}, true},
      {"registration hashing", {"new", "Gone Soon", "", "gone-soon-pw", "gone-soon-pw", "40", "m", ""}, false},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    caller& c = call("10.0.1.1");
    for (const auto& line : t.lines) {
      c.talk->take_line(line);
      // Comparing addresses finds the last line, because the loop variable refers into the vector.
      // The workers are left unsettled after it, so that the caller leaves during the job itself,
      // unless the case is about the delay that follows.
      if (&line != &t.lines.back() || t.worker_done) waits.settle();
    }
    // Makes sure that the caller really leaves in the middle of a wait; without one the checks
    // below would prove nothing.
    ASSERT_EQ(waits.waiting(), 1u);
    c.line.take();
    c.talk->hang_up();
    // Gives a job already on a worker the chance to finish: its result must go nowhere.
    waits.settle();
    waits.advance(seconds(20));
    EXPECT_EQ(c.line.take(), "");
    EXPECT_FALSE(c.talk->the_channel().logged_on);
    EXPECT_EQ(waits.waiting(), 0u);
    let_go(c);
  }
  EXPECT_FALSE(the_board->accounts().find("Gone Soon")) << "registered after the caller left";
}

TEST_F(dialogue_fixture, of_two_callers_registering_one_id_the_second_is_asked_again) {
  caller& first = call();
  caller& second = call();
  // Both get past the user id question because no account exists until the last answer has been
  // hashed and stored.
  for (caller* c : {&first, &second})
    for (const char* line : {"new", "Twin", "", "twin mirror lake", "twin mirror lake", "22", "f"}) type(*c, line);
  // Two bare take_line() calls put both hashings under way before either account is stored; type()
  // would finish the first before the second began.
  first.talk->take_line("");
  second.talk->take_line("");
  waits.settle();
  EXPECT_EQ(first.line.take().rfind("Welcome, Twin!", 0), 0u);
  EXPECT_EQ(second.line.take(),
            "That user id was taken meanwhile; choose another.\n"
            "\nA user id has 3 to 28 letters, digits, spaces, '.', '_' or '-'.\nChoose a user id (Enter to go back): ");
  EXPECT_TRUE(second.line.echo);
}

TEST_F(dialogue_fixture, the_end_says_goodbye_then_logs_off_and_closes) {
  caller& c = call();
  log_on_as_ann(c);
  c.talk->end("\nYou have been idle too long. Goodbye.\n");
  // Only the start is compared, as the output of the logoff routines follows the farewell.
  EXPECT_EQ(c.line.take().rfind("\nYou have been idle too long. Goodbye.\n", 0), 0u);
  EXPECT_TRUE(c.line.closing);
  EXPECT_FALSE(c.talk->the_channel().logged_on);
  EXPECT_EQ(the_board->accounts().find("Ann Lee")->last_use_date, pack_date(2026, 3, 2));
  c.talk->end("again");
  EXPECT_EQ(c.line.take(), "") << "once only";
}


// ---- hostile callers ----------------------------------------------------------

TEST_F(dialogue_fixture, callers_of_one_address_are_checked_one_at_a_time_and_one_gone_is_not_checked) {
  config.max_logons_per_address = 8;
  open_desk();
  // Four callers of one address type a password at once; the second drops
  // before its turn. The wait after each failure holds the next check, so
  // the answers come at 1 s, 1 + 2 s and 3 + 4 s: had the one gone been
  // checked, the last would come at 7 + 8 s.
  caller* c[4];
  for (auto*& one : c) {
    one = &call("10.0.2.1");
    type(*one, "ann lee");
  }
  for (auto* one : c) one->talk->take_line("a guess");
  waits.settle();
  let_go(*c[1]);
  // Ann, from a network she logged on from before, is checked at once
  // meanwhile.
  the_board->accounts().remember_logon_network("Ann Lee", "10.0.9.0/24", 1);
  caller& ann = call("10.0.9.2");
  type(ann, "ann lee");
  EXPECT_EQ(type(ann, "ann-secret").rfind("Welcome back, Ann Lee.", 0), 0u);

  struct {
    caller* who;
    milliseconds after;  // since the answer before
  } answers[] = {{c[0], seconds(1)}, {c[2], seconds(2)}, {c[3], seconds(4)}};
  for (const auto& a : answers) {
    waits.advance(a.after - milliseconds(1));
    EXPECT_EQ(a.who->line.take(), "");
    waits.advance(milliseconds(1));
    EXPECT_EQ(a.who->line.take(), wrong);
  }
  EXPECT_EQ(waits.waiting(), 0u);
}

// Sixteen callers of one address connect, guess once and go, for a minute:
// half of them against Ann Lee, half against user ids that do not exist;
// half of each wait for the answer, the others go at once. The address's
// back-off holds them all in one line, so the minute lets few guesses be
// checked, while Ann, from another address, logs on at once at 10, 30 and
// 50 seconds. The checks are counted as the desk logs them.
TEST_F(dialogue_fixture, guessing_by_reconnecting_gets_few_guesses_and_another_address_gets_in_at_once) {
  config.max_logons_per_address = 64;
  open_desk();
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("dialogue_test", sink));

  // Ann has logged on from this network before: the guesses from there are
  // not a stranger's, so only the address's back-off holds them.
  the_board->accounts().remember_logon_network("Ann Lee", "10.0.8.0/24", 1);
  const std::string guessing = "10.0.8.1";
  caller* guessers[16] = {};
  int attempts[16] = {}, answered = 0;
  const milliseconds step(100);
  for (milliseconds t(0); t < seconds(60); t += step) {
    for (int n = 0; n < 16; ++n) {
      caller*& c = guessers[n];
      bool waits_for_answer = n % 2 == 0;
      if (c && waits_for_answer && c->line.sent.find("Wrong user id or password.") != std::string::npos) ++answered;
      if (c && (!waits_for_answer || c->line.sent.find("Wrong user id") != std::string::npos)) {
        c->talk->hang_up();
        let_go(*c);
        c = nullptr;
      }
      if (!c) {
        c = &call(guessing);
        type(*c, n < 8 ? "ann lee" : "guessed id " + std::to_string(n));
        c->talk->take_line("guess " + std::to_string(n) + "." + std::to_string(attempts[n]++));
      }
    }
    if (t == seconds(10) || t == seconds(30) || t == seconds(50)) {
      // At once: no time passes between her password and her welcome.
      caller& ann = call("10.0.8.2");
      type(ann, "ann lee");
      std::string said = type(ann, "ann-secret");
      EXPECT_EQ(said.rfind("Welcome back, Ann Lee.", 0), 0u) << "kept waiting at " << t.count() << " ms: " << said;
      type(ann, "g");
      let_go(ann);
    }
    waits.advance(step);
  }
  for (caller*& c : guessers) {
    c->talk->hang_up();
    let_go(*c);
  }
  desk.reset();  // the bursts still open are summed up at the end
  spdlog::set_default_logger(previous);

  int all = 0, for_ann = 0, lines = 0;
  const std::regex burst("(\\d+) failed logons? from 10\\.0\\.8\\.1 within [^(]*\\(([^)]*)\\)");
  const std::regex named("(?:^|, )Ann Lee (\\d+)");
  for (const std::string& line : sink->last_formatted()) {
    std::smatch m, by_name;
    if (!std::regex_search(line, m, burst)) continue;
    ++lines;
    all += std::stoi(m[1]);
    std::string names = m[2];
    if (std::regex_search(names, by_name, named)) for_ann += std::stoi(by_name[1]);
  }
  EXPECT_GE(lines, 1);
  EXPECT_LE(for_ann, 10) << "guesses checked against Ann Lee in a minute";
  EXPECT_LE(all, 20) << "guesses checked from " << guessing << " in a minute";
  EXPECT_GE(all, 3) << "the guessing got through to the check at all";
  EXPECT_LE(answered, all);
}

// Forty addresses of forty networks guess Ann Lee's password, each every
// five seconds whenever it has no answer pending, for a quarter of an hour: at
// most ten guesses are checked, while Ann from a network she logged on from
// gets in at once, and from a new one is told to wait and why.
TEST_F(dialogue_fixture, guessing_one_account_from_many_addresses_is_held_to_ten_checks_a_quarter_hour) {
  the_board->accounts().remember_logon_network("Ann Lee", "10.9.9.0/24", 1);
  struct guesser {
    std::string address;
    pending_wait wait;
    bool pending = false;
  };
  std::vector<guesser> guessers(40);
  for (size_t i = 0; i < guessers.size(); ++i) guessers[i].address = "127.0." + std::to_string(i + 1) + ".1";
  unsigned checked = 0, told_to_wait = 0;
  for (int second = 0; second < 15 * 60; second += 5) {
    for (auto& g : guessers) {
      if (g.pending) continue;
      g.pending = true;
      g.wait = desk->check_password("ann lee", "guess", g.address, [&](logon_desk::password_check c) {
        g.pending = false;
        EXPECT_FALSE(c.found);
        if (c.strangers_wait.count() > 0) ++told_to_wait;
        else if (c.locked_for.count() == 0) ++checked;
      });
    }
    waits.settle();
    if (second == 300) {
      caller& ann = call("10.9.9.7");
      type(ann, "ann lee");
      EXPECT_EQ(type(ann, "ann-secret").rfind("Welcome back, Ann Lee.", 0), 0u) << "from a network she knows";
      let_go(ann);
      caller& away = call("10.7.7.7");
      type(away, "ann lee");
      std::string said = type(away, "ann-secret");
      EXPECT_EQ(said.rfind("That user id is being guessed at from elsewhere: from an address it has not\n"
                           "logged on from before, it takes a password again in ",
                           0),
                0u)
          << said;
      EXPECT_FALSE(away.talk->online());
      let_go(away);
    }
    waits.advance(seconds(5));
  }
  EXPECT_LE(checked, logon_desk::strangers_checked_max);
  EXPECT_GE(checked, 5u) << "guesses are still checked, only fewer";
  EXPECT_GT(told_to_wait, 1000u) << "each guesser is told to wait again and again";
  std::cout << "40 addresses, 15 minutes: " << checked << " guesses checked, " << told_to_wait
            << " told to wait\n";
}

TEST(logon_desk_backoff, strangers_wait_doubles_from_a_second_up_to_ten_minutes) {
  const std::pair<unsigned, std::chrono::milliseconds> rows[] = {
      {0, seconds(0)}, {1, seconds(1)}, {2, seconds(2)}, {5, seconds(16)}, {10, seconds(512)}, {11, seconds(600)},
      {40, seconds(600)}};
  for (const auto& [failures, wait] : rows) EXPECT_EQ(logon_desk::strangers_backoff(failures), wait) << failures;
}

TEST_F(dialogue_fixture, a_user_id_locked_out_at_one_address_logs_on_from_another) {
  config.lockout_failures = 3;
  config.lockout = std::chrono::minutes(1);
  open_desk();
  // Three failures for Ann Lee from 10.0.3.1: at 0 s, 1 s and 3 s; the third
  // locks her out there for a minute from 3 s.
  caller& guesser = call("10.0.3.1");
  for (milliseconds wait : {seconds(1), seconds(2)}) {
    type(guesser, "Ann Lee");
    type(guesser, "a guess");
    EXPECT_EQ(advance(guesser, wait), wrong);
  }
  let_go(guesser);
  caller& again = call("10.0.3.1");
  type(again, "ann lee");
  type(again, "another guess");
  EXPECT_EQ(advance(again, seconds(4)), wrong);

  // The right password from there is not even checked; another user id is.
  const std::string locked =
      "That user id takes no password from your address for 1 more minute: it failed\ntoo often.\n" + user_id_prompt;
  type(again, "ANN LEE");
  EXPECT_EQ(type(again, "ann-secret"), locked);
  type(again, "nobody at all");
  EXPECT_EQ(type(again, "a guess"), "");
  EXPECT_EQ(advance(again, seconds(8)), "Wrong user id or password. Too many failed logons; goodbye.\n")
      << "a locked id counts as a failed logon of the connection";
  let_go(again);

  // From anywhere else she logs on at once.
  caller& ann = call("10.0.3.2");
  type(ann, "ann lee");
  EXPECT_EQ(type(ann, "ann-secret").rfind("Welcome back, Ann Lee.", 0), 0u);
  type(ann, "g");
  let_go(ann);

  // Once the minute is over, from 10.0.3.1 too.
  waits.advance(std::chrono::minutes(1));
  caller& later = call("10.0.3.1");
  type(later, "ann lee");
  EXPECT_EQ(type(later, "ann-secret").rfind("Welcome back, Ann Lee.", 0), 0u);
}

// A right password wipes out that user id's failures at the address: nine
// wrong, the right one, one more wrong is the first of a new count, not the
// tenth that locks her out (ten is the default).
TEST_F(dialogue_fixture, a_right_password_clears_the_user_ids_failures_at_the_address) {
  ASSERT_EQ(config.lockout_failures, 10u);
  // Each check's answer, once the address's back-off (16 s at most) is over.
  auto check = [&](const char* password) {
    std::optional<logon_desk::password_check> got;
    pending_wait wait =
        desk->check_password("ann lee", password, "10.0.6.1", [&](logon_desk::password_check c) { got = std::move(c); });
    waits.settle();
    waits.advance(seconds(16));
    return got;
  };
  for (int i = 1; i <= 9; ++i) {
    auto wrong_one = check("a guess");
    ASSERT_TRUE(wrong_one) << i;
    EXPECT_FALSE(wrong_one->found) << i;
  }
  auto right = check("ann-secret");
  ASSERT_TRUE(right && right->found);
  auto one_more = check("another guess");
  ASSERT_TRUE(one_more);
  EXPECT_FALSE(one_more->found);
  EXPECT_EQ(one_more->locked_for.count(), 0);

  caller& ann = call("10.0.6.1");
  type(ann, "ann lee");
  std::string said = type(ann, "ann-secret");
  EXPECT_EQ(said.rfind("Welcome back, Ann Lee.", 0), 0u) << said;
  EXPECT_TRUE(ann.talk->online());
}

TEST_F(dialogue_fixture, the_logon_time_limit_ends_only_callers_not_on_yet) {
  config.logon_timeout = seconds(60);
  open_desk();
  caller& silent = call("10.0.4.1");
  // Left at the charset question: a registration under way runs against the same limit as a caller
  // who types nothing.
  caller& registering = call("10.0.4.2");
  for (const char* line : {"new", "Slow Sam"}) type(registering, line);
  caller& ann = call("10.0.4.3");
  log_on_as_ann(ann);

  waits.advance(seconds(60) - milliseconds(1));
  EXPECT_FALSE(silent.line.closing);
  waits.advance(milliseconds(1));
  for (caller* c : {&silent, &registering}) {
    EXPECT_EQ(c->line.take(), "\nThe time to log on is up; please call again.\n");
    EXPECT_TRUE(c->line.closing);
  }
  EXPECT_FALSE(the_board->accounts().find("Slow Sam"));
  waits.advance(std::chrono::minutes(10));
  EXPECT_FALSE(ann.line.closing);
  EXPECT_TRUE(ann.talk->online());
  let_go(silent);
  let_go(registering);
  // Ann is still on the board, so a zero here also shows that her own limit was dropped when she
  // logged on.
  EXPECT_EQ(waits.waiting(), 0u) << "no limit left running for those on or gone";
}

// The limit runs between answers, with a total for the whole registration:
// a new caller at an ordinary pace, with mistakes, gets on; one who stops
// answering, or who takes too long in all, is let go, told of the last
// minute first.
TEST_F(dialogue_fixture, registration_at_a_typing_pace_has_room_and_its_limits_are_told) {
  config.logon_timeout = seconds(60);
  config.logon_total = std::chrono::minutes(10);
  open_desk();
  const std::string told = "\nYou have 10 minutes to register, and 60 seconds for each answer.\n";
  const char* answers[] = {"new",         "ab",          "Pat Pace",      "x",  "u",  "short", "a quiet walnut lamp",
                           "a quiet walnut", "a quiet walnut lamp", "a quiet walnut lamp", "abc", "150", "40", "q", "f", "n"};
  caller& pat = call("10.0.5.1");
  std::string sent;
  for (const char* answer : answers) {
    waits.advance(seconds(25));  // reading the prompt and typing, 16 answers: 400 s
    sent += type(pat, answer);
    ASSERT_FALSE(pat.line.closing) << "at \"" << answer << "\":\n" << sent;
  }
  EXPECT_TRUE(pat.talk->online()) << sent;
  EXPECT_EQ(sent.find(told), sent.rfind(told)) << sent;
  EXPECT_NE(sent.find(told), std::string::npos) << sent;
  EXPECT_EQ(sent.find("One minute is left"), std::string::npos) << sent;

  // Each answer starts the limit again: 59 s after one is still in time.
  caller& slow = call("10.0.5.2");
  for (const char* answer : {"new", "Sam Slow", "u"}) {
    EXPECT_EQ(advance(slow, seconds(59)), "") << answer;
    type(slow, answer);
  }
  EXPECT_EQ(advance(slow, seconds(59)), "");
  EXPECT_EQ(advance(slow, seconds(1)), "\nThe time to log on is up; please call again.\n");
  EXPECT_TRUE(slow.line.closing);

  // Answers in time, but ten minutes in all: told at nine, let go at ten.
  caller& dawdler = call("10.0.5.3");
  type(dawdler, "new");
  std::string later;
  for (int i = 0; i < 13 && !dawdler.line.closing; ++i) {
    later += advance(dawdler, seconds(50));
    if (!dawdler.line.closing) later += type(dawdler, "ab");
  }
  EXPECT_TRUE(dawdler.line.closing);
  size_t last_minute = later.find("\n[One minute is left to finish logging on.]\n");
  size_t up = later.find("\nThe time to log on is up; please call again.\n");
  ASSERT_NE(last_minute, std::string::npos) << later;
  EXPECT_LT(last_minute, up) << later;
  EXPECT_FALSE(the_board->accounts().find("Sam Slow"));
  let_go(slow);
  let_go(dawdler);
}

TEST_F(dialogue_fixture, callers_beyond_max_logons_per_address_are_turned_away) {
  config.max_logons_per_address = 2;
  open_desk();
  caller& first = call("10.0.5.1");
  call("10.0.5.1");
  caller& other_address = call("10.0.5.2");
  EXPECT_FALSE(other_address.line.closing);

  test_line line;
  line.address = "10.0.5.1";
  dialogue third(*desk, line);
  third.start();
  EXPECT_EQ(line.take(), "\nToo many callers from your address are logging on at once; please call again\nlater.\n");
  EXPECT_TRUE(line.closing);

  // One of the two logs on: a caller from there is let in again.
  log_on_as_ann(first);
  test_line next_line;
  next_line.address = "10.0.5.1";
  dialogue next(*desk, next_line);
  next.start();
  EXPECT_EQ(next_line.take(), greeting + user_id_prompt);
  EXPECT_FALSE(next_line.closing);
}

TEST_F(dialogue_fixture, a_new_password_easy_to_guess_is_refused_with_the_reason) {
  caller& c = call();
  for (const char* line : {"new", "Quillfeather", ""}) type(c, line);
  const std::string ask = "Choose a password (at least 8 characters): ";
  EXPECT_EQ(type(c, "password"), "That password is too easy to guess: it is a common password or word.\n" + ask);
  EXPECT_EQ(type(c, "quillfeather7391"),
            "That password is too easy to guess: it is built on your user id or the board's\nname.\n" + ask);
  EXPECT_EQ(type(c, "        "), "That password is too easy to guess: it repeats the same characters.\n" + ask);
  EXPECT_EQ(type(c, "tall enough ferns"), "Type the password again: ");

  caller& ann = call();
  log_on_as_ann(ann);
  type(ann, "s");
  type(ann, "p");
  type(ann, "ann-secret");
  EXPECT_EQ(type(ann, "korvane2026"),
            "That password is too easy to guess: it is built on your user id or the board's\nname.\n"
            "New password (at least 8 characters, Enter to keep the old one): ");
  EXPECT_FALSE(ann.line.echo);
  EXPECT_EQ(type(ann, "tall enough ferns"), "Type the new password again: ");
}

}  // namespace
}  // namespace korvane
