// The pager on its own: pages of the window's height less one, the More
// prompt and its keys, rows counted as a terminal fills them, the prompt
// that dropping never takes, and the limit on what it holds.
#include "server/channels/pager.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

// 59 characters long, so the pager shows it only in a window wider than 59 columns; a narrower one
// gets just "-- More -- ".
const std::string more = "-- More -- Enter or space: next page, Q: stop, C: non-stop ";
// Without ANSI the prompt is wiped by blanks written over it between two carriage returns. Must
// stay below more, whose size it reads when initialised.
const std::string erase_more = "\r" + std::string(more.size(), ' ') + "\r";

std::string lines(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

// A pager with paging on and all its output gathered in shown. The constructor's out can be thrown
// away, since nothing is held yet.
struct paged {
  pager p;
  std::string shown;
  explicit paged(unsigned height = 24, unsigned width = 80) {
    std::string out;
    p.set_paging(true, out);
    p.set_window(width, height);
  }
  // One turn of the host: the output, then the host waits.
  void turn(const std::string& listing, const std::string& prompt) {
    // Also ends the non-stop state that Q or C leaves behind; without it a later turn would run on
    // without a More prompt.
    p.line_typed();
    p.write(listing, pager::no_piece, shown);
    // Piece start 0 marks the prompt as the latest piece, which is what Q keeps. An empty prompt
    // returns early from write and marks nothing.
    p.write(prompt, 0, shown);
    p.turn_over(shown);
  }
  void key(const std::string& k) { p.take_key(k, shown); }
  // Empties shown, so each expectation sees only what came since the last take.
  std::string take() { return std::exchange(shown, {}); }
};

TEST(pager, a_long_listing_comes_a_page_at_a_time) {
  paged s;
  s.turn(lines(1, 100), "Your choice: ");
  EXPECT_EQ(s.take(), lines(1, 23) + more);
  EXPECT_TRUE(s.p.waiting());
  s.key("x");  // no use at the prompt
  EXPECT_EQ(s.take(), "");
  s.key(" ");
  EXPECT_EQ(s.take(), erase_more + lines(24, 46) + more);
  s.key("\r");
  EXPECT_EQ(s.take(), erase_more + lines(47, 69) + more);
  s.key("C");
  EXPECT_EQ(s.take(), erase_more + lines(70, 100) + "Your choice: ");
  EXPECT_FALSE(s.p.waiting());
}

TEST(pager, stopping_drops_the_rest_up_to_the_prompt) {
  for (const char* stop : {"q", "Q", "\x03", "\x04"}) {
    paged s;
    s.turn(lines(1, 100), "\nMenu\n  X  Exit\nYour choice: ");
    s.take();
    s.key(stop);
    // All four rows survive because they were written as one piece, not because the pager knows a
    // menu.
    EXPECT_EQ(s.take(), erase_more + "\nMenu\n  X  Exit\nYour choice: ") << int(stop[0]);
    EXPECT_FALSE(s.p.waiting());
    // The next line typed pages afresh.
    s.turn(lines(1, 30), "> ");
    EXPECT_EQ(s.take(), lines(1, 23) + more);
  }
}

TEST(pager, the_last_row_takes_the_prompt_without_a_stop) {
  struct {
    const char* name;
    std::string listing, prompt;
    bool stops;
  } cases[] = {
      {"a full page and a one-row prompt", lines(1, 23), "Your choice: ", false},
      {"a full page and a prompt of two rows", lines(1, 23), "Pick one\nYour choice: ", true},
      {"one line short of a page", lines(1, 22), "a\nb", false},
      {"a full page and nothing", lines(1, 23), "", false},
  };
  for (const auto& c : cases) {
    paged s;
    s.turn(c.listing, c.prompt);
    std::string shown = s.take();
    EXPECT_EQ(s.p.waiting(), c.stops) << c.name;
    // A prompt that would end a row below the full page is held back whole, so none of it shows
    // before More.
    EXPECT_EQ(shown, c.stops ? c.listing + more : c.listing + c.prompt) << c.name;
  }
}

TEST(pager, rows_are_counted_as_the_terminal_fills_them) {
  struct {
    const char* name;
    unsigned width, height;
    std::string text;
    // For 45 x's at width 10, three rows take 30 bytes; the 31st would wrap onto row four, so it
    // waits. The cursor still stands at column 10, hence the line end before More.
    size_t shown_before_more;  // bytes of text shown before the More prompt
    std::string before_more = "";  // a line end when the last row was filled to its edge
  } cases[] = {
      // 4 rows: a page is 3.
      {"a line as wide as the window is one row", 10, 4, "0123456789\nb\nc\nd\n", 15},
      {"a line one wider takes two rows", 10, 4, "0123456789X\nb\nc\n", 14},
      {"a long line is stopped where it wraps", 10, 4, std::string(45, 'x') + "\n", 30, "\n"},
      {"escape sequences take no room", 10, 4, "\x1b[1;33m0123456789\x1b[0m\nb\nc\nd\n", 26},
      {"characters count, not bytes", 4, 4, "\xe2\x95\x90\xe2\x95\x90\xe2\x95\x90\xe2\x95\x90\nb\nc\nd\n", 17},
      {"a wide character that does not fit in the last column starts the next row", 5, 4,
       "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\nb\nc\n", 12},
      {"combining marks take no room", 3, 4, "e\xCC\x81" "e\xCC\x81" "e\xCC\x81\nb\nc\nd\n", 14},
      {"a carriage return goes back to the start", 10, 4, "01234567\r89\nb\nc\nd\n", 16},
      {"a window of one row still pages", 80, 1, "a\nb\n", 2},
      {"an unknown window is 24 rows", 0, 0, lines(1, 30), lines(1, 23).size()},
  };
  for (const auto& c : cases) {
    paged s(c.height, c.width);
    s.turn(c.text, "");
    std::string shown = s.take();
    // Must end the test on failure: without a More prompt shown may be too short, and substr
    // throws when its start is past the end.
    ASSERT_TRUE(s.p.waiting()) << c.name << ": " << shown;
    EXPECT_EQ(shown.substr(0, c.shown_before_more), c.text.substr(0, c.shown_before_more)) << c.name;
    // Compares 10 characters because the wide and narrow prompts both begin with them.
    EXPECT_EQ(shown.substr(c.shown_before_more, c.before_more.size() + 10), c.before_more + "-- More --")
        << c.name << ": " << shown;
  }
}

TEST(pager, a_caller_who_types_starts_a_new_page) {
  paged s;
  for (int i = 0; i < 5; ++i) {
    // Two turns make 40 rows, well past a page of 23, so a row count carried over would stop the
    // second one.
    s.turn(lines(1, 20), "> ");
    EXPECT_FALSE(s.p.waiting()) << i;
  }
}

TEST(pager, an_ansi_terminal_gets_a_coloured_prompt_erased_in_place) {
  paged s;
  s.p.set_ansi(true);
  s.turn(lines(1, 30), "> ");
  EXPECT_EQ(s.take(), lines(1, 23) + "\x1b[7m" + more + "\x1b[0m");
  s.key("q");
  EXPECT_EQ(s.take(), "\r\x1b[K\x1b[0m> ") << "what was dropped leaves no colour on";
}

TEST(pager, a_line_answers_the_prompt_for_a_door_that_sends_lines) {
  paged s;
  s.turn(lines(1, 100), "> ");
  s.take();
  s.p.take_line("", s.shown);
  EXPECT_EQ(s.take(), erase_more + lines(24, 46) + more);
  s.p.take_line("quit", s.shown);
  EXPECT_EQ(s.take(), erase_more + "> ");
}

TEST(pager, past_its_limit_the_rest_is_dropped_and_the_prompt_kept) {
  paged s;
  s.p.set_hold_limit(1000);
  s.p.line_typed();
  s.p.write(lines(1, 23), pager::no_piece, s.shown);
  EXPECT_FALSE(s.p.dropping());
  for (int i = 24; i < 2000; ++i) s.p.write("line " + std::to_string(i) + "\n", 0, s.shown);
  EXPECT_TRUE(s.p.dropping()) << "the walk producing it can stop";
  s.p.write("Your choice: ", 0, s.shown);
  s.p.turn_over(s.shown);
  EXPECT_FALSE(s.p.dropping()) << "the prompt ends the dropping";
  s.take();
  s.key("c");
  std::string rest = s.take();
  // 61 bytes to erase More, 995 of kept lines, 92 of notice and 13 of prompt make 1161.
  EXPECT_LT(rest.size(), 1200u);
  EXPECT_NE(rest.find("[The rest of this is left out"), std::string::npos) << rest;
  EXPECT_EQ(rest.substr(rest.size() - 14), "\nYour choice: ") << rest;
}

TEST(pager, off_it_passes_everything_and_turning_it_off_lets_out_what_it_held) {
  paged s;
  s.turn(lines(1, 100), "> ");
  s.take();
  std::string out;
  s.p.set_paging(false, out);
  // The More prompt is erased before the held text goes out, and the prompt follows the listing
  // with nothing dropped.
  EXPECT_EQ(out, erase_more + lines(24, 100) + "> ");
  EXPECT_FALSE(s.p.waiting());
  out.clear();
  s.p.write(lines(1, 100), pager::no_piece, out);
  EXPECT_EQ(out, lines(1, 100));
}

}  // namespace
}  // namespace korvane
