// Channel output: what a user without ANSI receives, and output handed on
// ahead of the turn's flush once it is past what the door may hold.
#include "server/channels/channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

TEST(strip_ansi, removes_escape_sequences_only) {
  EXPECT_EQ(strip_ansi("\x1b[1;33mNews\x1b[0m\n"), "News\n");
  EXPECT_EQ(strip_ansi("a\x1b" "cb"), "ab");
  EXPECT_EQ(strip_ansi("plain"), "plain");
  EXPECT_EQ(strip_ansi("cut \x1b["), "cut ");
  EXPECT_EQ(strip_ansi("\x1b"), "");
  EXPECT_EQ(strip_ansi("\x1b[0m\x1b[1mA\x1b" "cB\x1b[K"), "AB");
}

// A flush strips the text before its latest piece and the piece apart: a
// sequence cut at the piece's start ends there, and the piece's own text
// moves up behind what was kept.
TEST(strip_ansi, in_place_strips_two_parts_apart) {
  struct {
    std::string text;
    size_t piece;
    std::string stripped;
    size_t piece_after;
  } cases[] = {
      {"a\x1b[1" "mB\x1b[0mC", 4, "amBC", 1},
      {"\x1b[1mNews\x1b[0m\nYour choice: ", 13, "News\nYour choice: ", 5},
      {"plain\x1b", 6, "plain", 5},
      {"\x1b[33m", 0, "", 0},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.stripped);
    size_t before = strip_ansi_in_place(c.text.data(), 0, c.piece, 0);
    c.text.resize(strip_ansi_in_place(c.text.data(), c.piece, c.text.size(), before));
    EXPECT_EQ(c.text, c.stripped);
    EXPECT_EQ(before, c.piece_after);
  }
}

struct quiet_door : channel_door {
  void single_keys(bool) override {}
};

// A listing of n notices in colour, each a piece of several lines, and the
// menu's prompt last.
std::vector<std::string> listing(int n, const std::string& colour) {
  std::vector<std::string> pieces;
  for (int i = 0; i < n; ++i)
    pieces.push_back(colour + "*** News of 01/0" + std::to_string(1 + i % 9) + "/24 ***\x1b[0m\nNotice " +
                     std::to_string(i) + "\n" + std::string(40 + i % 7, 'b') + "\n");
  pieces.push_back("\nNotices\n  X  Exit\nYour choice: ");
  return pieces;
}

// What the caller sees when the pager is given the whole turn at once, and
// then C at the More prompt for the rest.
std::string shown_in_one_flush(const std::vector<std::string>& pieces, bool ansi, bool paging, size_t limit) {
  pager p;
  std::string out;
  p.set_paging(paging, out);
  p.set_window(80, 24);
  p.set_ansi(ansi);
  p.set_hold_limit(limit);
  std::string text;
  size_t latest = 0;
  for (const auto& piece : pieces) {
    latest = text.size();
    text += ansi ? piece : strip_ansi(piece);
  }
  p.write(text, latest, out);
  p.turn_over(out);
  p.take_key("C", out);
  return out;
}

TEST(channel, output_past_the_door_limit_is_handed_on_early_and_shows_the_same) {
  const size_t limit = 4096;
  struct {
    const char* name;
    int notices;
    std::string colour;
    bool ansi, paging;
    bool dropped_before_the_flush;
  } cases[] = {
      {"paged, past the limit", 400, "\x1b[1m", true, true, true},
      {"paged without ANSI, past the limit", 400, "\x1b[1m", false, true, true},
      {"paged, below the limit", 20, "\x1b[1m", true, true, false},
      // Past the limit as emitted, within it once the escapes are taken out.
      {"paged without ANSI, within the limit once stripped", 40, std::string(12, ' ') + "\x1b[1;33;44m" +
                                                                    std::string(40, '\x1b'),
       false, true, false},
      {"not paged", 400, "\x1b[1m", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> pieces = listing(c.notices, c.colour);
    channel ch(1);
    quiet_door door;
    std::string shown;
    ch.sink = [&](std::string_view text) { shown += text; };
    ch.account.terminal_flags = c.ansi ? host_terminal_ansi : 0;
    ch.window_width = 80;
    ch.window_height = 24;
    ch.attach_door(door, limit);
    ch.set_paging(c.paging);
    for (size_t i = 0; i + 1 < pieces.size(); ++i) ch.emit(pieces[i]);
    EXPECT_EQ(ch.output_dropped(), c.dropped_before_the_flush);
    ch.emit(pieces.back());
    ch.flush();
    ch.turn_over();
    ch.take_key("C");
    EXPECT_EQ(shown, shown_in_one_flush(pieces, c.ansi, c.paging, limit));
    EXPECT_FALSE(ch.output_dropped());
  }
}

}  // namespace
}  // namespace korvane
