// Terminals as callers have them, spoken to in raw bytes: a UTF-8 caller and
// a CP437 caller (this test's client converts with iconv, as a PC terminal
// would) each write a notice with box art and read the other's; output paged
// to the window NAWS gives, with More, Q, C, Ctrl-C and Interrupt Process;
// a caller at More holds up no one; the editor's wrap, numbered list, insert,
// replace and tabs as typed; the main menu, the settings, the first logon; and
// a message file written in CP437.
#include <gtest/gtest.h>
#include <iconv.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/board_client.h"
#include "tests/support/run_program.h"

namespace {

using namespace korvane::e2e;
using namespace std::chrono_literals;

const std::string ESC = "\x1b";

// text converted by glibc's iconv from one charset to another (look-alikes
// for what the target lacks).
std::string converted(const char* to, const char* from, const std::string& text) {
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << from << " to " << to;
  std::string out(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char* put = out.data();
  size_t out_left = out.size();
  iconv(cd, &in, &in_left, &put, &out_left);
  iconv_close(cd);
  out.resize(out.size() - out_left);
  return out;
}
std::string cp437(const std::string& utf8) { return converted("IBM437//TRANSLIT", "UTF-8", utf8); }

std::string naws(unsigned width, unsigned height) {
  std::string size = {static_cast<char>(width >> 8), static_cast<char>(width & 0xFF), static_cast<char>(height >> 8),
                      static_cast<char>(height & 0xFF)};
  return IAC + SB + NAWS + size + IAC + SE;
}

// A caller whose terminal speaks UTF-8 or CP437: what it types is given in
// UTF-8 and sent in its charset, as its terminal would send it.
struct caller {
  raw_client link;
  bool pc;  // CP437
  caller(uint16_t port, bool cp437_terminal, unsigned width = 80, unsigned height = 24)
      : link(port), pc(cp437_terminal) {
    link.wait_for("User id");
    link.send(IAC + DO + BINARY + IAC + WILL + BINARY + naws(width, height));
  }
  std::string wire(const std::string& utf8) const { return pc ? cp437(utf8) : utf8; }
  void type(const std::string& utf8) { link.send(wire(utf8) + "\r\n"); }
  // Waits for utf8, as it arrives in this caller's charset.
  ::testing::AssertionResult sees(const std::string& utf8, std::chrono::milliseconds limit = 10s) {
    if (link.wait_for(wire(utf8), limit)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "never saw [" << wire(utf8) << "] in:\n" << link.received();
  }
  // Types line once prompt has arrived.
  ::testing::AssertionResult answer(const std::string& prompt, const std::string& line) {
    auto seen = sees(prompt);
    if (seen) type(line);
    return seen;
  }
  size_t mark() const { return link.received().size(); }
  std::string since(size_t mark) const { return link.received().substr(mark); }
};

::testing::AssertionResult log_on(caller& c, const std::string& id, const std::string& password) {
  c.type(id);
  if (auto r = c.answer("Password: ", password); !r) return r;
  return c.sees("Your choice: ");
}

// From the main menu through the W chain of a System News notice for
// everyone to the editor, the body typed line by line and saved; then, unless
// the preview is longer than a page, the operator menu.
::testing::AssertionResult write_notice(caller& c, const std::string& subject, const std::vector<std::string>& body,
                                        bool preview_fits = true) {
  c.type("a");
  if (auto r = c.answer("Your choice: ", "w"); !r) return r;
  if (auto r = c.answer("Subject of the new notice", subject); !r) return r;
  for (const char* prompt : {"Key a reader must hold", "Key a reader must NOT hold", "Class of the readers",
                             "Youngest age", "Oldest age", "Sex of the readers"})
    if (auto r = c.answer(prompt, ""); !r) return r;
  for (auto [prompt, line] : std::vector<std::pair<std::string, std::string>>{
           {"Your choice (1, 2 or 3): ", "1"}, {"Category of the notice", ""}, {"every visit", ""},
           {"Expiry date", "12/31/40"}})
    if (auto r = c.answer(prompt, line); !r) return r;
  if (auto r = c.sees("> "); !r) return r;
  for (const auto& line : body) c.type(line);
  c.type("/s");
  if (auto r = c.sees("Text saved."); !r) return r;
  return preview_fits ? c.sees("Your choice: ") : ::testing::AssertionSuccess();
}

// After a notice saved whose preview is longer than a page: the rest of the
// preview non-stop, then out of the notices to the main menu.
::testing::AssertionResult past_the_preview_to_the_main_menu(caller& c) {
  c.link.send("c");
  if (auto r = c.sees("Your choice: "); !r) return r;
  c.type("x");
  if (auto r = c.sees("Main menu"); !r) return r;
  return c.sees("Your choice: ");
}

// Registers id; then, unless what the logon shows is longer than a page,
// waits for the main menu.
void register_caller(caller& c, const std::string& id, const std::string& charset_answer, const std::string& password,
                     bool logon_fits = true) {
  c.type("new");
  ASSERT_TRUE(c.answer("Choose a user id", id));
  ASSERT_TRUE(c.answer("(Enter for U): ", charset_answer));
  ASSERT_TRUE(c.answer("Choose a password", password));
  ASSERT_TRUE(c.answer("Type the password again: ", password));
  ASSERT_TRUE(c.answer("Your age (1 to 99): ", "40"));
  ASSERT_TRUE(c.answer("(M or F): ", "m"));
  ASSERT_TRUE(c.answer("ANSI colour", "n"));
  if (logon_fits) {
    ASSERT_TRUE(c.sees("Your choice: "));
  }
}

class terminals : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(board.port(), 0) << board.log(); }
  board_process board;
};

// The sysop's screens saved by a PC art editor (CP437, CR LF, the editor's
// record after a Ctrl-Z), with art_charset = "cp437": a UTF-8 caller is
// welcomed with the art in UTF-8 before the user id prompt, and a CP437
// caller's goodbye screen reaches its terminal in CP437, byte for byte as
// drawn; neither sees the record.
TEST(sysop_screens, cp437_art_reaches_each_terminal_as_it_draws_it) {
  board_process board(shared_board_settings + "art_charset = \"cp437\"\n",
                      board_start{.prepare = [](const fs::path& data) {
                        std::ofstream(data / "welcome.txt", std::ios::binary)
                            << "\xC9\xCD\xBB Harbour \xBA\r\n\x1ASAUCE00 record";
                        std::ofstream(data / "goodbye.txt", std::ios::binary) << "\xC8\xCD\xBC fair winds\r\n";
                      }});
  ASSERT_NE(board.port(), 0) << board.log();
  caller uma(board.port(), false);
  EXPECT_NE(uma.link.received().find("\r\n\u2554\u2550\u2557 Harbour \u2551\r\n\r\nUser id"), std::string::npos)
      << uma.link.received();
  EXPECT_EQ(uma.link.received().find("SAUCE"), std::string::npos);

  caller pat(board.port(), true);
  register_caller(pat, "Pc Pat", "c", "pat paints the harbour");
  size_t before = pat.mark();
  pat.type("g");
  ASSERT_TRUE(pat.link.wait_for_close());
  EXPECT_NE(pat.since(before).find("Call again soon!\r\n\xC8\xCD\xBC fair winds\r\n"), std::string::npos)
      << pat.since(before);
}

TEST_F(terminals, a_utf8_caller_and_a_cp437_caller_read_each_others_box_art) {
  const std::string cyd_password = "cyd keeps a quiet abacus";
  {
    caller cyd(board.port(), true);
    register_caller(cyd, "Cyd Pc", "c", cyd_password);
    cyd.type("g");
    ASSERT_TRUE(cyd.link.wait_for_close());
  }
  korvane::test_support::program_result grant = korvane::test_support::run_program(
      host_program(), {"user", "set", "--data", board.data().string(), "Cyd Pc", "--grant", "SYSOP"}, board.data());
  ASSERT_EQ(grant.exit_code, 0) << grant.err;

  const std::vector<std::string> utf8_art = {"Box \u2554\u2550\u2550\u2557 and caf\u00e9", "\u2551 5 \u20ac \u2551",
                                             "\u255a\u2550\u2550\u255d"};
  {
    caller uma(board.port(), false);
    ASSERT_TRUE(log_on(uma, "sysop", operator_password));
    ASSERT_TRUE(write_notice(uma, "Gr\u00fc\u00dfe from UTF-8", utf8_art));
    uma.type("x");
    ASSERT_TRUE(uma.answer("Main menu", "g"));
    ASSERT_TRUE(uma.link.wait_for_close());
  }

  const std::vector<std::string> pc_art = {"\u2554\u2550\u2566\u2550\u2557 na\u00efve", "\u255a\u2550\u2569\u2550\u255d \u00c4\u00d6"};
  {
    caller cyd(board.port(), true);
    // The notice written in UTF-8 reaches her terminal in CP437, at logon:
    // box corners C9 BB, the accent 82, the euro sign a look-alike.
    size_t before = cyd.mark();
    ASSERT_TRUE(log_on(cyd, "Cyd Pc", cyd_password));
    std::string logon = cyd.since(before);
    EXPECT_NE(logon.find("Gr\x81\xE1" "e from UTF-8\r\nBox \xC9\xCD\xCD\xBB and caf\x82\r\n\xBA 5 EUR \xBA\r\n\xC8\xCD\xCD\xBC\r\n"),
              std::string::npos)
        << logon;
    ASSERT_TRUE(write_notice(cyd, "PC art \u00c4", pc_art));
    // Read back in her own charset, byte for byte as she typed it.
    size_t reading = cyd.mark();
    cyd.type("n0");
    ASSERT_TRUE(cyd.sees("Your choice: "));
    EXPECT_NE(cyd.since(reading).find("PC art \x8E\r\n\xC9\xCD\xCB\xCD\xBB na\x8Bve\r\n\xC8\xCD\xCA\xCD\xBC \x8E\x99\r\n"),
              std::string::npos)
        << cyd.since(reading);
    cyd.type("x");
    ASSERT_TRUE(cyd.answer("Main menu", "g"));
    ASSERT_TRUE(cyd.link.wait_for_close());
  }
  {
    // And the UTF-8 caller reads hers in UTF-8.
    caller uma(board.port(), false);
    size_t before = uma.mark();
    ASSERT_TRUE(log_on(uma, "sysop", operator_password));
    EXPECT_NE(uma.since(before).find("PC art \u00c4" + ESC + "[0m\r\n" + pc_art[0] + "\r\n" + pc_art[1] + "\r\n"),
              std::string::npos)
        << uma.since(before);
  }
}

// The More prompt as the sysop's ANSI terminal shows it, and how it is
// rubbed out again.
const std::string more = ESC + "[7m-- More -- Enter or space: next page, Q: stop, C: non-stop " + ESC + "[0m";
const std::string more_gone = "\r\0"s + ESC + "[K";

std::string numbered_lines(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += "Line " + std::to_string(i) + "\r\n";
  return text;
}

TEST_F(terminals, a_hundred_line_notice_pages_on_a_24_row_window_and_can_be_stopped) {
  caller op(board.port(), false);
  ASSERT_TRUE(log_on(op, "sysop", operator_password));
  std::vector<std::string> body;
  for (int i = 1; i <= 100; ++i) body.push_back("Line " + std::to_string(i));
  ASSERT_TRUE(write_notice(op, "A hundred lines", body, false));
  // The preview after the save pages too; C shows the rest of it.
  ASSERT_TRUE(op.sees(more));
  op.link.send("c");
  ASSERT_TRUE(op.sees("Line 100\r\n"));
  ASSERT_TRUE(op.sees("Your choice: "));

  // N0 on 24 rows: the blank row, the head, the subject and 20 lines, then
  // More on the last row. Space, then Enter: 23 rows each.
  size_t reading = op.mark();
  op.type("n0");
  ASSERT_TRUE(op.sees(more));
  std::string first = op.since(reading);
  EXPECT_EQ(count_of(first, "\r\n"), 1u + 23u) << "the echoed line, then 23 rows:\n" << first;
  EXPECT_EQ(first.rfind("n0\r\n\r\n" + ESC + "[1;33m*** News of ", 0), 0u) << first;
  const std::string page_end = "A hundred lines" + ESC + "[0m\r\n" + numbered_lines(1, 20) + more;
  EXPECT_EQ(first.substr(first.size() - page_end.size()), page_end) << first;
  size_t page = op.mark();
  op.link.send(" ");
  ASSERT_TRUE(op.sees(more));
  EXPECT_EQ(op.since(page), more_gone + numbered_lines(21, 43) + more);
  page = op.mark();
  op.link.send("\r\n");
  ASSERT_TRUE(op.sees(more));
  EXPECT_EQ(op.since(page), more_gone + numbered_lines(44, 66) + more);
  // Q drops the rest; the menu that ends it is still shown, with colour
  // reset in case what was dropped left one on.
  page = op.mark();
  op.link.send("q");
  ASSERT_TRUE(op.sees("Your choice: "));
  std::string after_q = op.since(page);
  EXPECT_EQ(after_q.rfind(more_gone + ESC + "[0m\r\n" + ESC + "[1mNotices - operator menu", 0), 0u) << after_q;
  EXPECT_EQ(after_q.find("Line 67"), std::string::npos) << after_q;

  // Ctrl-C and telnet's Interrupt Process stop it the same way.
  for (const std::string& stop : {"\x03"s, IAC + "\xf4"}) {
    op.type("n0");
    ASSERT_TRUE(op.sees(more));
    page = op.mark();
    op.link.send(stop);
    ASSERT_TRUE(op.sees("Your choice: "));
    EXPECT_EQ(op.since(page).find("Line 21"), std::string::npos) << op.since(page);
  }

  // A smaller window from NAWS: 9 rows to a page.
  op.link.send(naws(80, 10));
  reading = op.mark();
  op.type("n0");
  ASSERT_TRUE(op.sees(more));
  EXPECT_NE(op.since(reading).find(numbered_lines(1, 6) + more), std::string::npos) << op.since(reading);
  op.link.send("q");
  ASSERT_TRUE(op.sees("Your choice: "));
}

// While one caller waits at More, the board serves the others.
TEST_F(terminals, a_caller_at_more_holds_up_no_one) {
  caller other(board.port(), false);
  register_caller(other, "Other Caller", "", "other caller's fine kettle");

  caller op(board.port(), false);
  ASSERT_TRUE(log_on(op, "sysop", operator_password));
  std::vector<std::string> body(60, "a line of the long notice");
  ASSERT_TRUE(write_notice(op, "Long", body, false));
  ASSERT_TRUE(op.sees(more));  // the preview waits for its key

  other.type("w");
  ASSERT_TRUE(other.sees("Who is online"));
  ASSERT_TRUE(other.sees("Your choice: "));

  op.link.send("q");
  EXPECT_TRUE(op.sees("Your choice: "));
}

// One line typed at a More prompt is one answer. In M, the text's field
// lists the old text with More: "/d 9" typed there, as a line-mode terminal
// sends it and a key at a time, is no answer at all (its first key has no
// use), so the More still waits and no "9" reaches the editor; a key that
// answers acts, and the rest of its line goes with it.
TEST_F(terminals, a_line_typed_at_more_is_one_answer_and_never_reaches_the_editor) {
  caller op(board.port(), false);
  ASSERT_TRUE(log_on(op, "sysop", operator_password));
  std::vector<std::string> body;
  for (int i = 1; i <= 60; ++i) body.push_back("Line " + std::to_string(i));
  ASSERT_TRUE(write_notice(op, "Listed", body, false));
  ASSERT_TRUE(op.sees(more));
  op.link.send("c");
  ASSERT_TRUE(op.sees("Your choice: "));

  char today[16];
  std::time_t now = std::time(nullptr);
  std::strftime(today, sizeof today, "%m/%d/%y", std::localtime(&now));
  op.type("m");
  ASSERT_TRUE(op.answer("Modify a notice posted on which date", today));
  ASSERT_TRUE(op.sees("Listed"));
  op.type("1");
  ASSERT_TRUE(op.answer("Field to change: ", "8"));
  ASSERT_TRUE(op.sees(more));
  size_t waiting = op.mark();
  op.link.send("/d 9\r\n");
  for (const char* key : {"/", "d", " ", "9", "\r"}) op.link.send(key);
  // Space with the rest of its line: one page on, the rest dropped; then C.
  op.link.send(" x\r\n");
  op.link.send("c");
  ASSERT_TRUE(op.sees(" 60: Line 60\r\n> "));
  EXPECT_EQ(count_of(op.since(waiting), more_gone), 2u) << "space and C, nothing else, answered More:\n"
                                                         << op.since(waiting);
  op.type("/s");
  ASSERT_TRUE(op.sees("The new text is kept until you store the changes"));
  ASSERT_TRUE(op.answer("Field to change: ", "x"));
  ASSERT_TRUE(op.sees("Notices - operator menu"));
  ASSERT_TRUE(op.sees("Your choice: "));

  size_t reading = op.mark();
  op.type("n0");
  ASSERT_TRUE(op.sees(more));
  op.link.send("c");
  ASSERT_TRUE(op.sees("Your choice: "));
  std::string read = op.since(reading);
  EXPECT_NE(read.find("Line 60\r\n"), std::string::npos) << read;
  EXPECT_EQ(read.find("\r\n9\r\n"), std::string::npos) << read;
  EXPECT_EQ(read.find("\r\nx\r\n"), std::string::npos) << read;
}

TEST_F(terminals, the_editor_wraps_numbers_inserts_replaces_and_takes_tabs_as_typed) {
  caller op(board.port(), false, 40, 24);  // 40 columns: lines of 34 characters
  ASSERT_TRUE(log_on(op, "sysop", operator_password));
  op.type("a");
  ASSERT_TRUE(op.answer("Your choice: ", "w"));
  ASSERT_TRUE(op.answer("Subject of the new notice", "Wrapped"));
  for (const char* prompt : {"Key a reader must hold", "Key a reader must NOT hold", "Class of the readers",
                             "Youngest age", "Oldest age", "Sex of the readers"})
    ASSERT_TRUE(op.answer(prompt, ""));
  ASSERT_TRUE(op.answer("Your choice (1, 2 or 3): ", "1"));
  ASSERT_TRUE(op.answer("Category of the notice", ""));
  ASSERT_TRUE(op.answer("every visit", ""));
  ASSERT_TRUE(op.answer("Expiry date", "12/31/40"));
  ASSERT_TRUE(op.sees("Lines wrap at 34 characters."));
  ASSERT_TRUE(op.sees("> "));
  // Typed without a line end past the 34th character: the word being typed
  // is rubbed out, the line ends, and the word starts the next line.
  size_t typing = op.mark();
  op.link.send("The quick brown fox jumps over a lazy dog");
  ASSERT_TRUE(op.sees("lazy dog"));
  EXPECT_EQ(op.since(typing), "The quick brown fox jumps over a l\b \b\r\n> lazy dog") << op.since(typing);
  op.link.send("\r\n");
  ASSERT_TRUE(op.sees("> "));
  // A euro sign is one character of the 34, though three bytes.
  std::string euros;
  for (int i = 0; i < 30; ++i) euros += "\u20ac";
  op.type(euros + " ends");
  ASSERT_TRUE(op.sees(euros + " end\b \b\b \b\b \b\r\n> ends"));
  for (const std::string& line : {"/i 2"s, "inserted"s, "/r 1"s, "Replaced first"s, "/l"s}) {
    ASSERT_TRUE(op.sees("> "));
    op.type(line);
  }
  ASSERT_TRUE(op.sees("  1: Replaced first\r\n  2: inserted\r\n  3: lazy dog\r\n  4: " + euros + "\r\n  5: ends\r\n"));
  ASSERT_TRUE(op.sees("> "));
  size_t tab = op.mark();
  op.type("a\tb");
  ASSERT_TRUE(op.sees("a       b\r\n")) << op.since(tab);
  ASSERT_TRUE(op.sees("> "));
  op.type("/s");
  ASSERT_TRUE(op.sees("Text saved."));
  ASSERT_TRUE(op.sees("Replaced first\r\ninserted\r\nlazy dog\r\n" + euros + "\r\nends\r\na       b\r\n"));

  // In M the body editor keeps the text for X: it never says it was saved.
  std::smatch posted;
  std::string shown = op.link.received();
  ASSERT_TRUE(std::regex_search(shown, posted, std::regex("News of (\\d\\d/\\d\\d/\\d\\d)")));
  ASSERT_TRUE(op.answer("Your choice: ", "m"));
  ASSERT_TRUE(op.answer("Modify a notice posted on which date", posted[1].str()));
  ASSERT_TRUE(op.answer("Number of the notice to modify", "1"));
  ASSERT_TRUE(op.answer("Field to change: ", "8"));
  ASSERT_TRUE(op.answer("> ", "one more line"));
  ASSERT_TRUE(op.answer("> ", "/s"));
  size_t closing = op.mark();
  ASSERT_TRUE(op.sees("Field to change: "));
  EXPECT_NE(op.since(closing).find("The new text is kept until you store the changes with X."), std::string::npos);
  EXPECT_EQ(op.since(closing).find("Text saved."), std::string::npos) << op.since(closing);
  op.type("x");
  ASSERT_TRUE(op.sees("Your choice: "));
}

TEST_F(terminals, the_main_menu_welcomes_a_first_visit_helps_colours_and_names_a_choice_whole) {
  {
    caller op(board.port(), false);
    size_t before = op.mark();
    ASSERT_TRUE(log_on(op, "sysop", operator_password));
    std::string first = op.since(before);
    // The operator account the board made has never visited.
    EXPECT_NE(first.find("Welcome, Sysop.\r\n"), std::string::npos) << first;
    EXPECT_EQ(first.find("last visit"), std::string::npos) << first;
    // ANSI colour for an ANSI user.
    EXPECT_NE(first.find(ESC + "[1;36mMain menu" + ESC + "[0m\r\n  " + ESC + "[1;33mA" + ESC + "[0m  Notices"),
              std::string::npos)
        << first;
    for (const char* help : {"?", "h"}) {
      size_t asked = op.mark();
      op.type(help);
      ASSERT_TRUE(op.sees("Your choice: "));
      std::string text = op.since(asked);
      for (const char* line : {"Notices from the sysop: go in", "Your mailbox: read", "Who is online: the users",
                               "Your settings: colour", "Goodbye: end your visit", "This help; H shows it too"})
        EXPECT_NE(text.find(line), std::string::npos) << help << ": " << line << "\n" << text;
    }
    size_t choice = op.mark();
    op.type("\u255d");
    ASSERT_TRUE(op.sees("Your choice: "));
    EXPECT_NE(op.since(choice).find("There is no choice \u255d on the main menu.\r\n"), std::string::npos)
        << op.since(choice);
    // One blank line between a category's header and what follows it.
    op.type("a");
    ASSERT_TRUE(op.answer("Your choice: ", "c"));
    ASSERT_TRUE(op.answer("whose header to write", "5"));
    ASSERT_TRUE(op.answer("> ", "Header of five"));
    ASSERT_TRUE(op.answer("> ", "/s"));
    ASSERT_TRUE(op.answer("Your choice: ", "n5"));
    ASSERT_TRUE(op.sees("Header of five\r\n\r\n" + ESC + "[1mNotices - operator menu"));
    op.type("x");
    ASSERT_TRUE(op.answer("Your choice: ", "g"));
    ASSERT_TRUE(op.link.wait_for_close());
  }
  caller again(board.port(), false);
  ASSERT_TRUE(log_on(again, "sysop", operator_password));
  EXPECT_NE(again.link.received().find("Welcome back, Sysop. Your last visit was on "), std::string::npos);

  caller plain(board.port(), false);
  register_caller(plain, "Plain Pat", "", "plain pat's green teapot");
  EXPECT_NE(plain.link.received().find("\r\nMain menu\r\n  A  Notices"), std::string::npos);
  EXPECT_EQ(plain.link.received().find(ESC + "["), std::string::npos) << "no colour without ANSI";
}

TEST_F(terminals, the_settings_change_the_characters_paging_and_age_at_once) {
  caller c(board.port(), false);
  register_caller(c, "Set Sam", "", "sam sets seven sails");
  c.type("s");
  ASSERT_TRUE(c.sees("C  Characters of your terminal: UTF-8"));
  // Before the change a byte of CP437 is no UTF-8; after it, it is typed as é.
  ASSERT_TRUE(c.sees("Your choice: "));
  size_t typed = c.mark();
  c.link.send("\x82");
  ASSERT_TRUE(c.link.wait_for("\xEF\xBF\xBD")) << c.since(typed);
  c.link.send("\x7f");
  c.type("c");
  ASSERT_TRUE(c.sees("Your terminal's characters are now CP437."));
  ASSERT_TRUE(c.sees("Your choice: "));
  typed = c.mark();
  c.link.send("\x82");
  ASSERT_TRUE(c.link.wait_for("\x82"));
  EXPECT_EQ(c.since(typed), "\x82");
  c.link.send("\x7f");
  c.type("m");
  ASSERT_TRUE(c.sees("The More prompt is now off."));
  ASSERT_TRUE(c.answer("Your choice: ", "y"));
  ASSERT_TRUE(c.answer("Your age, 1 to 99 (Enter to keep 40): ", "0"));
  ASSERT_TRUE(c.answer("Your age, as a number from 1 to 99", "77"));
  ASSERT_TRUE(c.sees("Your age is now 77."));
  ASSERT_TRUE(c.sees("Y  Your age: 77"));
  c.type("x");
  ASSERT_TRUE(c.answer("Your choice: ", "g"));
  ASSERT_TRUE(c.link.wait_for_close());

  // The next logon is in CP437 from the user id on.
  caller back(board.port(), false);
  back.type("set sam");
  ASSERT_TRUE(back.answer("Password: ", "sam sets seven sails"));
  ASSERT_TRUE(back.sees("Your choice: "));
  size_t then = back.mark();
  back.link.send("\x82");
  ASSERT_TRUE(back.link.wait_for("\x82"));
  EXPECT_EQ(back.since(then), "\x82");
}

// Output held past what the pager keeps (the output cap) is dropped up to
// the prompt, with a line that says so, and the logon walk that produced it
// ends: the notice it was showing then, and those after it, come at the next
// logon, and those it delivered do not come again.
TEST(terminals_pager_limit, a_logon_past_what_the_pager_holds_ends_and_the_rest_comes_next_time) {
  board_process board("port = 0\npassword_cost = { ops_limit = 1, mem_limit = 8192 }\noutput_cap_bytes = 8192\n");
  ASSERT_NE(board.port(), 0) << board.log();
  {
    caller op(board.port(), false);
    ASSERT_TRUE(log_on(op, "sysop", operator_password));
    std::vector<std::string> body(40, std::string(70, 'x'));  // about 2.9 KB a notice
    for (const char* subject : {"First big", "Second big", "Third big"}) {
      ASSERT_TRUE(write_notice(op, subject, body, false));
      ASSERT_TRUE(past_the_preview_to_the_main_menu(op));
    }
    op.type("g");
    ASSERT_TRUE(op.link.wait_for_close());
  }
  const std::string password = "reader's brass compass";
  caller reader(board.port(), false, 80, 3);  // two rows a page
  register_caller(reader, "Big Reader", "", password, false);
  ASSERT_TRUE(reader.sees("-- More --"));
  size_t rest = reader.mark();
  reader.link.send("c");
  ASSERT_TRUE(reader.sees("Your choice: "));
  std::string shown = reader.link.received();
  EXPECT_NE(shown.find("First big"), std::string::npos);
  EXPECT_NE(reader.since(rest).find("[The rest of this is left out"), std::string::npos) << reader.since(rest);
  EXPECT_EQ(shown.find("Third big"), std::string::npos) << "the walk went on past the limit";
  EXPECT_LT(shown.size(), 8192u + 4096u);
  reader.type("g");
  ASSERT_TRUE(reader.link.wait_for_close());

  caller back(board.port(), false, 80, 24);
  size_t logon = back.mark();
  back.type("big reader");
  ASSERT_TRUE(back.answer("Password: ", password));
  ASSERT_TRUE(back.sees("-- More --"));
  back.link.send("c");
  ASSERT_TRUE(back.sees("Your choice: "));
  std::string again = back.since(logon);
  EXPECT_NE(again.find("Third big"), std::string::npos) << "held back, so met at the next logon";
  EXPECT_EQ(again.find("First big"), std::string::npos) << "delivered once only";
  EXPECT_EQ(again.find("Second big"), std::string::npos) << "delivered once only";
}

// What the pager holds is counted before its line ends become CR LF, so
// letting it all out at once (C at More) may send more than the output cap:
// a caller who has read everything sent so far gets it all the same, and is
// not cut off as a caller who never reads is.
TEST(terminals_pager_limit, the_rest_of_a_listing_of_short_lines_comes_non_stop_past_the_cap) {
  board_process board("port = 0\npassword_cost = { ops_limit = 1, mem_limit = 8192 }\noutput_cap_bytes = 4096\n");
  ASSERT_NE(board.port(), 0) << board.log();
  {
    caller op(board.port(), false);
    ASSERT_TRUE(log_on(op, "sysop", operator_password));
    // Two notices of 400 numbered lines (1.5 KB of text each, a quarter more
    // on the wire), typed a few lines at a time so that the echo never piles
    // up: what the logon shows fits what the pager holds, but not the cap
    // once its line ends are CR LF.
    for (const char* subject : {"Short lines", "More short lines"}) {
      op.type("a");
      ASSERT_TRUE(op.answer("Your choice: ", "w"));
      ASSERT_TRUE(op.answer("Subject of the new notice", subject));
      for (auto [prompt, line] : std::vector<std::pair<std::string, std::string>>{
               {"Key a reader must hold", ""}, {"Key a reader must NOT hold", ""}, {"Class of the readers", ""},
               {"Youngest age", ""}, {"Oldest age", ""}, {"Sex of the readers", ""},
               {"Your choice (1, 2 or 3): ", "1"}, {"Category of the notice", ""}, {"every visit", ""},
               {"Expiry date", "12/31/40"}}) {
        ASSERT_TRUE(op.answer(prompt, line));
      }
      for (int n = 1; n <= 400; ++n) {
        op.type(std::to_string(n));
        if (n % 20 == 0) {
          ASSERT_TRUE(op.sees("> " + std::to_string(n) + "\r\n"));
        }
      }
      op.type("/s");
      ASSERT_TRUE(op.sees("Text saved."));
      ASSERT_TRUE(past_the_preview_to_the_main_menu(op));
    }
    op.type("g");
    ASSERT_TRUE(op.link.wait_for_close());
  }
  caller reader(board.port(), false, 80, 3);  // two rows a page
  register_caller(reader, "Short Reader", "", "reader's tin lantern", false);
  ASSERT_TRUE(reader.sees("-- More --"));
  size_t rest = reader.mark();
  reader.link.send("c");
  ASSERT_TRUE(reader.sees("Your choice: ")) << "cut off at the cap";
  EXPECT_NE(reader.since(rest).find("More short lines\r\n1\r\n"), std::string::npos);
  EXPECT_NE(reader.since(rest).find("\r\n399\r\n400\r\n\r\nMain menu"), std::string::npos);
  EXPECT_GT(reader.since(rest).size(), 4096u);
  reader.type("g");
  EXPECT_TRUE(reader.link.wait_for_close());
}

// A sysop may write korvane.msg in CP437: its art reaches a UTF-8 caller as
// UTF-8 and a CP437 caller as CP437.
TEST(terminals_message_file, written_in_cp437_reads_right_in_either_charset) {
  board_process board(shared_board_settings, board_start{.prepare = [](const fs::path& data) {
    std::string shipped = read_text(KORVANE_SOURCE_DIR "/messages/korvane.msg");
    size_t leaving = shipped.find("message 25 \"Leaving the notices.\\n\"");
    ASSERT_NE(leaving, std::string::npos);
    shipped.replace(leaving, std::string("message 25 \"Leaving the notices.\\n\"").size(),
                    "message 25 \"\xC9\xCD\xBB Leaving, caf\x82 \\xC8\\xCD\\xBC\\n\"");
    std::ofstream(data / "korvane.msg", std::ios::binary) << "encoding cp437\n" << shipped;
  }});
  ASSERT_NE(board.port(), 0) << board.log();
  for (bool pc : {false, true}) {
    caller c(board.port(), pc);
    ASSERT_TRUE(log_on(c, "sysop", operator_password));
    if (pc) {
      c.type("s");
      ASSERT_TRUE(c.answer("Your choice: ", "c"));
      ASSERT_TRUE(c.answer("Your choice: ", "x"));
      ASSERT_TRUE(c.sees("Your choice: "));
    }
    c.type("a");
    ASSERT_TRUE(c.answer("Your choice: ", "x"));
    ASSERT_TRUE(c.sees("\u2554\u2550\u2557 Leaving, caf\u00e9 \u255a\u2550\u255d\r\n"));
    if (!pc) {
      c.type("g");
      ASSERT_TRUE(c.link.wait_for_close());
    }
  }
}

}  // namespace
