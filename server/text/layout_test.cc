// Wrapping to a window and choosing a table's columns: where a break falls
// (wide characters, marks, escapes, a word longer than the line, lines
// exactly full) and that rows stay one line at every width callers use.
#include "server/text/layout.h"

#include <gtest/gtest.h>

#include <sstream>

#include "server/text/columns.h"

namespace korvane {
namespace {

// Nine bytes, three to a character, so substr(0, 6) is its first two characters and four columns.
// The tests cut it only at multiples of three; another offset would land inside a character.
const std::string nihongo = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";  // 日本語, 6 columns
// The letter and its accent are separate code points, three bytes together, so a count of bytes or
// of code points would give the wrong width.
const std::string e_acute = "e\xCC\x81";                            // 1 column
const std::string bold = "\x1b[1;33m", plain = "\x1b[0m";

// getline drops each '\n' and gives no empty line after a final one, so a table of three lines
// comes back as three entries. Empty lines in the middle are kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A width of 0 counts as 80 and gives 79. A width of 1 stays at 1 instead of falling to 0, because
// wrap_text requires a room above zero.
TEST(line_room, leaves_the_last_column_free) {
  EXPECT_EQ(line_room(80), 79u);
  EXPECT_EQ(line_room(38), 37u);
  EXPECT_EQ(line_room(0), 79u);
  EXPECT_EQ(line_room(1), 1u);
}

// The hanging label shows the count: "  A  one two" fills its 12 columns exactly, and "three" goes
// on at column 5, under "one". In the deep indent case 8 blanks are more than half of 12, so
// "more" starts at column 0. With 6 columns already taken, the 9 of "Password:" would reach 15, so
// the break comes before the first word. A two-column glyph in a room of one is placed anyway,
// since no break could make it fit.
TEST(wrap_text, breaks_at_blanks_as_a_terminal_draws) {
  struct {
    const char* name;
    std::string text;
    size_t room;
    size_t start;
    std::string wrapped;
  } cases[] = {
      {"a line that fits comes back as it is", "  Two  blanks  kept", 40, 0, "  Two  blanks  kept"},
      {"exactly full stays one line", "abcd efgh", 9, 0, "abcd efgh"},
      {"one column over breaks before the last word", "abcd efghi", 9, 0, "abcd\nefghi"},
      {"the blanks where it breaks are dropped", "one   two", 5, 0, "one\ntwo"},
      {"a word longer than the line is cut", "abcdefghij", 4, 0, "abcd\nefgh\nij"},
      {"a long word starts a line of its own", "ab cdefghij", 4, 0, "ab\ncdef\nghij"},
      {"wide characters count two and are never split", "ab " + nihongo, 5, 0,
       "ab\n" + nihongo.substr(0, 6) + "\n" + nihongo.substr(6)},
      {"a combining mark takes no room", "caf" + e_acute + " ok", 7, 0, "caf" + e_acute + " ok"},
      {"escapes take no room", bold + "M" + plain + "  Mailbox", 10, 0, bold + "M" + plain + "  Mailbox"},
      {"a prompt keeps its blank with its last word", "Your choice: ", 10, 0, "Your\nchoice: "},
      {"the indent carries over", "  one two three", 10, 0, "  one two\n  three"},
      {"a label's text hangs under its text", "  A  one two three", 12, 0, "  A  one two\n     three"},
      {"one blank sets off no label", "  A one two three", 12, 0, "  A one two\n  three"},
      {"an indent deeper than half the room does not", "        word more", 12, 0, "        word\nmore"},
      {"text already on the line moves the first word on", "Password: ", 12, 6, "\nPassword: "},
      {"each line is wrapped, line ends kept", "\naa bb\n\ncc dd\n", 3, 0, "\naa\nbb\n\ncc\ndd\n"},
      {"a room of one still moves on", nihongo.substr(0, 3) + "a", 1, 0, nihongo.substr(0, 3) + "\na"},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap_text(c.text, c.room, c.start), c.wrapped) << c.name;
}

// answer_room(37) is 37 / 4 = 9, so a prompt should end by column 28. The longer prompt fills
// exactly 37 columns: it fits, but leaves nothing for the answer, so "back): " moves down and
// leaves 30 free. The single long word fills the room by itself, and only its blank goes over to
// the next row.
TEST(wrap_text, a_prompt_leaves_room_for_its_answer) {
  struct {
    const char* name;
    std::string text;
    std::string wrapped;
  } cases[] = {
      {"room enough: as it is", "User id: ", "User id: "},
      {"too near the edge: the last word moves on", "Choose a user id (Enter to go back): ",
       "Choose a user id (Enter to go\nback): "},
      {"a text that ends its line needs no room", "Choose a user id (Enter to go back).\n",
       "Choose a user id (Enter to go back).\n"},
      {"one word has nowhere to move", "Abcdefghijklmnopqrstuvwxyz0123456789: ",
       "Abcdefghijklmnopqrstuvwxyz0123456789:\n "},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap_text(c.text, 37, 0, answer_room(37)), c.wrapped) << c.name;
}

// Prose mixes wide characters, a combining mark and escapes, so a limit counted in bytes would
// break lines at other places than one counted in columns. Its last word is 41 columns wide: more
// than the 37 of the narrowest room, less than the 69 of the next.
TEST(wrap_text, every_line_fits_and_no_word_is_lost_at_each_width) {
  const std::string prose =
      "A password of at least 8 characters, not built on your user id or the board's name, and not one of "
      "the passwords most often guessed: " +
      nihongo + " caf" + e_acute + " " + bold + "colour" + plain + " and a-word-longer-than-the-narrowest-line-is.";
  for (unsigned width : {38u, 70u, 80u, 130u}) {
    size_t room = line_room(width);
    std::string wrapped = wrap_text(prose, room);
    std::string joined;
    for (const auto& line : lines_of(wrapped)) {
      EXPECT_LE(shown_columns(line), room) << width << ": " << line;
      // One blank stands in for each break. That rebuilds prose exactly only because its words are
      // set apart by single blanks and it has no indent; double blanks in it would make the
      // comparison below fail.
      if (!joined.empty()) joined += ' ';
      joined += line;
    }
    // At 38 columns the long word is cut; wider, every break is a blank.
    if (width > 38) {
      EXPECT_EQ(joined, prose) << width;
    }
  }
}

// The start column counts only while no line end has passed: "abc" from 4 ends at 7, but after
// "x\n" the 9 is forgotten and the 6 columns of the wide text remain.
TEST(column_after, counts_from_the_last_line_end) {
  EXPECT_EQ(column_after("abc", 4), 7u);
  EXPECT_EQ(column_after("x\n" + nihongo, 9), 6u);
  EXPECT_EQ(column_after(bold + "ab" + plain, 0), 2u);
}

// The keep values fix the order of leaving: Host, Door, On since, Where, with User staying to the
// last. Door and On since give no least, so they never go below their headings, 4 and 8 columns.
const std::vector<table_column> who_columns = {
    {.heading = "User", .least = 10, .most = 28, .keep = 4},
    {.heading = "Where", .least = 10, .most = 28, .keep = 3},
    {.heading = "Door", .most = 6, .keep = 1},
    {.heading = "On since", .keep = 2},
    {.heading = "Host", .least = 4, .keep = 0},
};

// The first row's User and Where cells are 35 and 29 columns wide, both past their most of 28, so
// the cap is tested on each. "telnet" and "south-annex" set the widths 6 and 11 expected below.
const std::vector<std::vector<std::string>> who_rows = {
    {"Alice Longname-Fortytwo Smith-Jones", "writing, Notices of the board", "telnet", "12:34", "north"},
    {nihongo + nihongo, "the mailbox", "ssh", "09:05", "south-annex"},
};

// At 79, the indent of 2 and four gaps of 2 leave 69; Door, On since and Host take 25, and the
// other 44 split into 22 and 22. At 37 the least widths need 46 with five columns and 40 without
// Host, so Door goes too; the three left share 31, where On since takes 8 and the odd column of 23
// goes to User. At 24, two columns of 10 with indent and gap fit exactly.
TEST(choose_columns, narrows_the_widest_then_leaves_out_by_keep) {
  struct {
    size_t room;
    std::vector<size_t> widths;
  } cases[] = {
      // Everything at its natural width, User and Where held to 28.
      {129, {28, 28, 6, 8, 11}},
      // The widest narrow first, evenly.
      {79, {22, 22, 6, 8, 11}},
      {69, {17, 17, 6, 8, 11}},
      // Once User and Where are at their least, Host goes first, then Door,
      // and the rest widen again into the room they leave.
      {37, {12, 11, 0, 8, 0}},
      {24, {10, 10, 0, 0, 0}},
      // The one column kept is cut to the room.
      {6, {4, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    table_layout layout = choose_columns(who_columns, who_rows, c.room);
    EXPECT_EQ(layout.widths, c.widths) << c.room;
  }
}

TEST(choose_columns, a_row_is_one_line_within_the_room_at_each_width) {
  for (unsigned width : {38u, 70u, 80u, 130u}) {
    size_t room = line_room(width);
    std::string table = format_table(who_columns, who_rows, room);
    auto lines = lines_of(table);
    // An ASSERT, as lines[0] is read below and must exist. One line is the heading; a higher count
    // would mean that a row had been broken.
    ASSERT_EQ(lines.size(), 1 + who_rows.size()) << width;
    for (const auto& line : lines) EXPECT_LE(shown_columns(line), room) << width << ": " << line;
    EXPECT_TRUE(lines[0].starts_with("  User")) << width;
  }
}

// The middle width of 0 marks a column left out: its cell is skipped together with its gap, so one
// gap stands between the two cells shown. A row with too few cells ends after its last text,
// without padding. In the last check "x" is padded to 4 and "abcdef" cut to 3, which makes 11
// columns with indent and gap.
TEST(table_layout, cuts_and_pads_cells_by_columns) {
  table_layout layout{2, 2, {4, 0, 3}};
  std::vector<std::string> cells = {nihongo, "left out", "a"};
  // 日本 fills four columns; the last cell gets no blanks after it.
  EXPECT_EQ(layout.row(cells), "  " + nihongo.substr(0, 6) + "  a");
  std::vector<std::string> short_row = {"ab"};
  EXPECT_EQ(layout.row(short_row), "  ab");
  EXPECT_EQ(text_columns(layout.row(std::vector<std::string>{"x", "", "abcdef"})), 2u + 4 + 2 + 3);
}

}  // namespace
}  // namespace korvane
