// The line editor over a module's buffer: save, abandon (text restored),
// the room, deleting lines, and the limit it sets while editing.
#include "server/editor/line_editor.h"

#include <gtest/gtest.h>

#include <cstring>

namespace korvane {
namespace {

int16_t ignore_status(int16_t) { return 1; }

// A terminal that keeps everything the editor sent.
struct recording_terminal : editor_terminal {
  std::string seen;
  std::string pending;
  unsigned input_limit = 8;
  void show(std::string_view text) override { pending.append(text); }
  void flush() override {
    seen += pending;
    pending.clear();
  }
  unsigned& line_limit() override { return input_limit; }
};

struct editor_fixture : ::testing::Test {
  recording_terminal c;
  char buffer[16];
  std::string& seen = c.seen;  // everything the editor sent
  void SetUp() override { std::strcpy(buffer, "old"); }
  // Feeds lines; returns the status once the edit ends, -1 if it did not.
  int feed(line_editor& e, std::initializer_list<const char*> lines) {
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
  EXPECT_EQ(feed(e, {"one", "two", "/s"}), 0);
  EXPECT_STREQ(buffer, "one\ntwo");
  EXPECT_EQ(c.input_limit, 8u) << "the prompt's limit comes back";
}

TEST_F(editor_fixture, existing_text_is_shown_and_added_to) {
  line_editor e(c, buffer, sizeof buffer, "", ignore_status, host_editor_existing_text);
  e.start();
  EXPECT_NE(seen.find("old"), std::string::npos);
  EXPECT_EQ(feed(e, {"more", "/S"}), 0);
  EXPECT_STREQ(buffer, "old\nmore");
}

TEST_F(editor_fixture, abandon_restores_the_text_as_it_was) {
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
  EXPECT_EQ(feed(e, {"0123456789", "abcdefg"}), -1);
  EXPECT_NE(seen.find("full"), std::string::npos);
  EXPECT_EQ(feed(e, {"abcd", "/s"}), 0);
  EXPECT_STREQ(buffer, "0123456789\nabcd");
  EXPECT_EQ(std::strlen(buffer), sizeof buffer - 1);
}

TEST_F(editor_fixture, list_and_help_change_nothing) {
  line_editor e(c, buffer, sizeof buffer, "", ignore_status, host_editor_existing_text);
  e.start();
  seen.clear();
  EXPECT_EQ(feed(e, {"/l", "/h", "/s"}), 0);
  EXPECT_NE(seen.find("old"), std::string::npos);
  EXPECT_NE(seen.find("/a"), std::string::npos);
  EXPECT_STREQ(buffer, "old");
}

TEST_F(editor_fixture, delete_takes_the_last_or_a_numbered_line) {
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
  EXPECT_EQ(feed(e, {"/x", "/usr/bin", "/s"}), 0);
  EXPECT_NE(seen.find("no editor command /x"), std::string::npos) << seen;
  EXPECT_STREQ(buffer, "/usr/bin") << "a longer line starting with / is text";
}

TEST_F(editor_fixture, what_it_shows_fits_eighty_columns) {
  char room[4001] = "";
  line_editor e(c, room, sizeof room, std::string(50, 't'), ignore_status, host_editor_new_text);
  e.start();
  feed(e, {"/h", "/x", "/d 9", std::string(3990, 'w').c_str(), std::string(20, 'w').c_str()});
  size_t start = 0;
  for (size_t end = seen.find('\n'); end != std::string::npos; end = seen.find('\n', start = end + 1))
    EXPECT_LE(end - start, 79u) << seen.substr(start, end - start);
  EXPECT_LE(2 + editor_line_limit, 80u) << "the prompt and a full line";
}

}  // namespace
}  // namespace korvane
