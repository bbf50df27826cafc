// The line editor over a module's buffer: save, abandon (text restored),
// the room, deleting, inserting and replacing lines, the numbered listing,
// wrapping at the window's width in characters, and the limit and wrap it
// sets while editing.
#include "server/editor/line_editor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace korvane {
namespace {

// Drives a line_editor by calling take_line directly, with a recording terminal in place of a
// channel, so no limit on typed input stands between a test and the editor. Each test makes an
// editor over a small char array, calls start, feeds lines, and then compares the array and the
// words the editor sent. The terminal is shared by the editors made within one test, so loops
// clear what was recorded before they search it again. The callback here is only handed to the
// constructor; the tests read the outcome from take_line's status.
int16_t ignore_status(int16_t) { return 1; }

// A terminal that keeps everything the editor sent.
struct recording_terminal : editor_terminal {
  std::string seen;
  // Text shown but not yet flushed. Keeping it apart from seen lets a test tell what the user
  // already has from what still waits.
  std::string pending;
  // A value unlike editor_line_limit, so that a test can see the editor set its own limit and
  // later put this one back.
  unsigned input_limit = 8;
  unsigned wrap = 0;
  // 0 stands for a window of unknown size, which the editor treats as 80 columns, giving lines of
  // 74.
  unsigned width = 0;
  void show(std::string_view text) override { pending.append(text); }
  void flush() override {
    seen += pending;
    pending.clear();
  }
  unsigned& line_limit() override { return input_limit; }
  unsigned& line_wrap() override { return wrap; }
  unsigned columns() const override { return width; }
};

// Each is three bytes in UTF-8 but one column on the screen, so a wrap that counted bytes would
// break lines too early.
const std::string euro = "\xE2\x82\xAC", box = "\xE2\x95\x90";

struct editor_fixture : ::testing::Test {
  recording_terminal c;
  // Room for 15 bytes of text and the NUL, small enough that a test can fill it with two short
  // lines.
  char buffer[16];
  std::string& seen = c.seen;  // everything the editor sent
  // Every test begins with a text already there, so starting empty, keeping the text and restoring
  // it give different results.
  void SetUp() override { std::strcpy(buffer, "old"); }
  // Feeds lines; returns the status once the edit ends, -1 if it did not.
  int feed(line_editor& e, std::initializer_list<const char*> lines) {
    // take_line gives 0 or 1 when an edit ends, so -1 can't be mistaken for either. Lines after
    // the one that ends the edit are not fed.
    int16_t status = -1;
    for (const char* l : lines)
      if (e.take_line(l, status)) return status;
    return -1;
  }
};

TEST_F(editor_fixture, new_text_starts_empty_and_saves) {
  line_editor e(c, buffer, sizeof buffer, "Topic", ignore_status, host_editor_new_text);
  e.start();
  EXPECT_EQ(c.input_limit, editor_line_limit);
  EXPECT_EQ(c.wrap, editor_text_width(0));
  EXPECT_EQ(feed(e, {"one", "two", "/s"}), 0);
  EXPECT_STREQ(buffer, "one\ntwo");
  EXPECT_EQ(c.input_limit, 8u) << "the prompt's limit comes back";
  EXPECT_EQ(c.wrap, 0u) << "and no wrap";
  // The closing words are looked for in pending: the editor has shown them but leaves them
  // unflushed when the edit ends.
  EXPECT_NE(c.pending.find("Text saved."), std::string::npos);
}

TEST_F(editor_fixture, a_text_the_callback_keeps_is_not_said_to_be_saved) {
  line_editor e(c, buffer, sizeof buffer, "", ignore_status, host_editor_existing_text | host_editor_kept_text);
  e.start();
  EXPECT_EQ(feed(e, {"more", "/s"}), 0);
  EXPECT_STREQ(buffer, "old\nmore");
  // Both halves are searched, since closing words may still be waiting unflushed and would be
  // missed in seen alone.
  EXPECT_EQ((seen + c.pending).find("saved"), std::string::npos) << seen;
}

TEST_F(editor_fixture, existing_text_is_shown_and_added_to) {
  line_editor e(c, buffer, sizeof buffer, "", ignore_status, host_editor_existing_text);
  e.start();
  EXPECT_NE(seen.find("old"), std::string::npos);
  EXPECT_EQ(feed(e, {"more", "/S"}), 0);
  EXPECT_STREQ(buffer, "old\nmore");
}

TEST_F(editor_fixture, abandon_restores_the_text_as_it_was) {
  // With the new-text flag the edit starts empty, yet abandoning must still bring back "old", so
  // the original has to be kept under either flag.
  for (unsigned flags : {host_editor_new_text, host_editor_existing_text}) {
    std::strcpy(buffer, "old");
    line_editor e(c, buffer, sizeof buffer, "", ignore_status, flags);
    e.start();
    EXPECT_EQ(feed(e, {"/c", "changed", "/a"}), 1);
    EXPECT_STREQ(buffer, "old") << "flags " << flags;
  }
}

TEST_F(editor_fixture, a_line_that_does_not_fit_is_refused_and_the_room_kept) {
  line_editor e(c, buffer, sizeof buffer, "", ignore_status, host_editor_new_text);
  e.start();
  seen.clear();
  // 10 bytes, a newline and 7 more make 18, over the 15 there is room for. The refusal doesn't end
  // the edit, hence -1.
  EXPECT_EQ(feed(e, {"0123456789", "abcdefg"}), -1);
  EXPECT_NE(seen.find("full"), std::string::npos);
  // 10 + 1 + 4 is exactly 15, so this line must be taken: the limit is inclusive and the refused
  // line used up no room.
  EXPECT_EQ(feed(e, {"abcd", "/s"}), 0);
  EXPECT_STREQ(buffer, "0123456789\nabcd");
  EXPECT_EQ(std::strlen(buffer), sizeof buffer - 1);
}

TEST_F(editor_fixture, list_and_help_change_nothing) {
  line_editor e(c, buffer, sizeof buffer, "", ignore_status, host_editor_existing_text);
  e.start();
  // start has already shown "old"; without clearing, the search below would succeed even if /l
  // listed nothing.
  seen.clear();
  EXPECT_EQ(feed(e, {"/l", "/h", "/s"}), 0);
  EXPECT_NE(seen.find("old"), std::string::npos);
  EXPECT_NE(seen.find("/a"), std::string::npos);
  EXPECT_STREQ(buffer, "old");
}

TEST_F(editor_fixture, delete_takes_the_last_or_a_numbered_line) {
  // Numbers count from 1 in the text as it stands. A capital letter and extra blanks are accepted;
  // 0, a number past the end and a word are refused with the valid range, leaving the text alone.
  // Deleting from an empty text is answered too, and typing goes on afterwards.
  struct {
    std::initializer_list<const char*> lines;
    const char* text;    // the buffer after /s
    const char* answer;  // what the editor said, in part
  } cases[] = {
      {{"a", "b", "c", "/d"}, "a\nb", "Line 3 deleted: c"},
      {{"a", "b", "c", "/d 1"}, "b\nc", "Line 1 deleted: a"},
      {{"a", "b", "c", "/D  2 "}, "a\nc", "Line 2 deleted: b"},
      {{"a", "b", "/d 3"}, "a\nb", "lines 1 to 2"},
      {{"a", "b", "/d 0"}, "a\nb", "lines 1 to 2"},
      {{"a", "b", "/d two"}, "a\nb", "lines 1 to 2"},
      {{"a", "/d 2"}, "a", "The text has one line; /d deletes it."},
      {{"/d"}, "", "The text is empty."},
      {{"a", "/d", "/d", "b"}, "b", "The text is empty."},
  };
  for (const auto& t : cases) {
    seen.clear();
    line_editor e(c, buffer, sizeof buffer, "", ignore_status, host_editor_new_text);
    e.start();
    EXPECT_EQ(feed(e, t.lines), -1);
    EXPECT_EQ(feed(e, {"/s"}), 0);
    EXPECT_STREQ(buffer, t.text) << t.answer;
    EXPECT_NE(seen.find(t.answer), std::string::npos) << seen;
  }
}

TEST_F(editor_fixture, an_unknown_command_is_not_text) {
  line_editor e(c, buffer, sizeof buffer, "", ignore_status, host_editor_new_text);
  e.start();
  seen.clear();
  // A slash and a single letter is taken as a command, known or not; /usr/bin has more after the
  // slash and is stored.
  EXPECT_EQ(feed(e, {"/x", "/usr/bin", "/s"}), 0);
  EXPECT_NE(seen.find("no editor command /x"), std::string::npos) << seen;
  EXPECT_STREQ(buffer, "/usr/bin") << "a longer line starting with / is text";
}

TEST_F(editor_fixture, what_it_shows_fits_eighty_columns) {
  char room[4001] = "";
  line_editor e(c, room, sizeof room, std::string(50, 't'), ignore_status, host_editor_new_text);
  e.start();
  // The 3990 letters wrap into 54 lines, and with 53 newlines need 4043 bytes, more than the 4000
  // available, which brings out the refusal. The 74 letters then fill one line exactly, so /r, /l
  // and /d have to show the widest line possible.
  const std::vector<std::string> typed = {"/h",   "/x",   "/d 9", std::string(3990, 'w'), std::string(74, 'w'), "/r 1",
                                          "/i 1", "/i 9", "/r",   "/l",                   "/d 1"};
  for (const std::string& line : typed) {
    // The recorder gets no echo of typing; without this newline a prompt and the answer after it
    // would be measured as one line.
    seen += "\n";  // the line typed, and its line end, as the terminal shows them
    int16_t status = -1;
    e.take_line(line, status);
  }
  size_t start = 0;
  // The step moves start just past the newline found, then searches from there. Lengths are in
  // bytes, which equal columns for ASCII text.
  for (size_t end = seen.find('\n'); end != std::string::npos; end = seen.find('\n', start = end + 1))
    EXPECT_LE(end - start, 79u) << seen.substr(start, end - start);
  EXPECT_LE(2 + editor_text_width(80), 80u) << "the prompt and a full line";
  EXPECT_LE(5 + editor_text_width(80), 79u) << "a numbered line of /l";
}

// The window is held between 30 and 80 columns and 6 are taken off: 132 counts as 80 and gives 74,
// 10 counts as 30 and gives 24.
TEST(editor_text_width, follows_the_window_up_to_eighty_columns) {
  EXPECT_EQ(editor_text_width(0), 74u);
  EXPECT_EQ(editor_text_width(80), 74u);
  EXPECT_EQ(editor_text_width(132), 74u);
  EXPECT_EQ(editor_text_width(60), 54u);
  EXPECT_EQ(editor_text_width(10), 24u);
}

struct edit_case {
  const char* name;
  std::vector<std::string> lines;  // typed after the editor starts on "one\ntwo\nthree"
  std::string text;                // the buffer after /s
  std::string said = "";           // part of what the editor said
};

TEST_F(editor_fixture, lines_are_listed_numbered_inserted_and_replaced) {
  const edit_case cases[] = {
      {"/l numbers every line", {"/l"}, "one\ntwo\nthree", "  1: one\n  2: two\n  3: three\n"},
      {"/i goes before the line", {"/i 2", "new"}, "one\nnew\ntwo\nthree", "before line 2"},
      {"/i keeps inserting until a command", {"/i 1", "a", "b", "/l", "end"}, "a\nb\none\ntwo\nthree\nend",
       "  1: a\n  2: b\n  3: one"},
      {"/i after the last line adds at the end", {"/i 4", "four"}, "one\ntwo\nthree\nfour"},
      {"/r replaces the line", {"/r 2", "TWO"}, "one\nTWO\nthree", "Replacing line 2:\n  2: two\n"},
      {"/r then more lines follow it", {"/r 1", "1a", "1b"}, "1a\n1b\ntwo\nthree"},
      {"/r and a command changes nothing", {"/r 1", "/l"}, "one\ntwo\nthree"},
      {"/i 0 is refused", {"/i 0", "x"}, "one\ntwo\nthree\nx", "line number from 1 to 4"},
      {"/r past the end is refused", {"/R 4"}, "one\ntwo\nthree", "line number from 1 to 3"},
      {"/i without a number is refused", {"/i"}, "one\ntwo\nthree", "line number from 1 to 4"},
      {"a tab becomes blanks to the next stop", {"a\tb\tc"}, "one\ntwo\nthree\na       b       c"},
  };
  for (const auto& t : cases) {
    // The starting text takes 13 bytes, which would leave only 2 in the fixture's buffer.
    char room[200];
    std::strcpy(room, "one\ntwo\nthree");
    seen.clear();
    line_editor e(c, room, sizeof room, "", ignore_status, host_editor_existing_text);
    e.start();
    seen.clear();
    for (const auto& l : t.lines) {
      int16_t status = -1;
      ASSERT_FALSE(e.take_line(l, status)) << t.name;
    }
    int16_t status = -1;
    ASSERT_TRUE(e.take_line("/s", status));
    EXPECT_EQ(std::string(room), t.text) << t.name;
    EXPECT_NE(seen.find(t.said), std::string::npos) << t.name << ":\n" << seen;
  }
}

TEST_F(editor_fixture, a_line_wider_than_the_window_wraps_between_words) {
  // At 40 columns a line holds 34 characters.
  std::string words;
  for (int i = 0; i < 8; ++i) words += euro + euro + euro + box + " ";  // 4 characters and a blank, 13 bytes
  words += std::string(40, 'x');
  c.width = 40;
  char room[400] = "";
  line_editor e(c, room, sizeof room, "", ignore_status, host_editor_new_text);
  e.start();
  EXPECT_EQ(c.wrap, 34u);
  int16_t status = -1;
  e.take_line(words, status);
  e.take_line("/s", status);
  const std::string word = euro + euro + euro + box;
  std::string seven = word;
  for (int i = 0; i < 6; ++i) seven += " " + word;  // 34 characters: the first line is full
  // Seven words and six blanks are 7 * 4 + 6 = 34 columns. The eighth word moves down whole, and
  // the blank at each break is dropped. The 40 letters fit no line, so they start on a fresh one
  // and are cut at 34, leaving 6.
  EXPECT_EQ(std::string(room), seven + "\n" + word + "\n" + std::string(34, 'x') + "\n" + std::string(6, 'x'));
}

TEST_F(editor_fixture, wide_characters_wrap_at_the_columns_they_take) {
  // At 40 columns a line holds 34 columns: 17 characters two columns wide.
  const std::string sun = "\xE6\x97\xA5";
  std::string typed;
  // 20 characters take 40 columns. Counted as characters they would fit in 34 and never wrap, so
  // the break after 17 shows that columns are measured.
  for (int i = 0; i < 20; ++i) typed += sun;
  c.width = 40;
  char room[400] = "";
  line_editor e(c, room, sizeof room, "", ignore_status, host_editor_new_text);
  e.start();
  int16_t status = -1;
  e.take_line(typed, status);
  e.take_line("/s", status);
  std::string first, rest;
  for (int i = 0; i < 17; ++i) first += sun;
  for (int i = 0; i < 3; ++i) rest += sun;
  EXPECT_EQ(std::string(room), first + "\n" + rest);
}

TEST_F(editor_fixture, a_wrapped_line_that_does_not_fit_is_refused_whole) {
  line_editor e(c, buffer, sizeof buffer, "", ignore_status, host_editor_new_text);
  e.start();
  c.width = 0;
  int16_t status = -1;
  e.take_line("abc", status);
  e.take_line(std::string(80, 'y'), status);  // two lines of 74 and 6: more than the room
  e.take_line("/s", status);
  // Not even the first piece of 74 was stored: the room is checked for all pieces together before
  // the text changes.
  EXPECT_STREQ(buffer, "abc");
  EXPECT_NE(seen.find("The text is full (15 bytes)"), std::string::npos) << seen;
}

}  // namespace
}  // namespace korvane
