// Line assembly as the plain-byte doors use it (SSH, the browser): no telnet
// below it, so every byte is typing. The telnet codec's tests cover the rest
// of the typing rules through the codec.
#include "server/terminal/line_assembler.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvane {
namespace {

// Feeds typed bytes to a line_assembler and compares what it reports with what the caller should
// get. The recorder is the listener: it collects lines, echoed bytes, keys and cursor positions as
// take() calls back, so a test can check them as soon as take() returns. Most tests run a table of
// cases, with a new recorder and assembler for each, so that no mode or half-typed state leaks
// from one case to the next. The recorder is declared first because the assembler keeps a
// reference to it.
struct recorder : line_listener {
  std::vector<std::string> lines;
  std::string echoed;
  std::vector<std::string> keys;
  std::vector<std::pair<unsigned, unsigned>> positions;
  // Null unless a test sets it; while null, an Enter key is recorded but changes no mode.
  line_assembler* assembler = nullptr;
  // The view is copied into a string of its own, so the record does not depend on the assembler's
  // buffer after the callback.
  void on_line(std::string_view line) override { lines.emplace_back(line); }
  void on_echo(std::string_view bytes) override { echoed.append(bytes); }
  void on_key(std::string_view key) override {
    keys.emplace_back(key);
    // As the More prompt does: Enter ends it and lines come again.
    if (key == "\r" && assembler) assembler->set_single_keys(false);
  }
  void on_cursor_position(unsigned row, unsigned column) override { positions.emplace_back(row, column); }
};

const std::string euro = "\xE2\x82\xAC";
// Nine bytes and six columns, so substr(0, 6) in the cases below is the first two characters, four
// columns wide.
const std::string nihongo = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";  // three wide characters
const std::string e_acute = "e\xCC\x81";                            // e and a combining accent

TEST(line_assembler, plain_bytes_as_the_doors_carry_them) {
  // One "\b \b" is expected per column rubbed out, not per byte or character: the last character
  // of nihongo takes two, e with its accent one. In the last case the third DEL finds the line
  // already empty, and the LF still reports an empty line.
  struct {
    const char* name;
    std::string typed;
    bool echoing;
    bool password;
    std::vector<std::string> lines;
    std::string echoed;
  } cases[] = {
      {"a terminal's Enter is CR", "ab\r", true, false, {"ab"}, "ab\r\n"},
      {"CR LF is one line end", "a\r\nb\r\n", true, false, {"a", "b"}, "a\r\nb\r\n"},
      {"the byte telnet would read as IAC is a broken character", "a\xFF\r", true, false, {"a\xEF\xBF\xBD"},
       "a\xEF\xBF\xBD\r\n"},
      {"UTF-8 is taken whole and rubbed out whole", "\xE2\x82\xAC\x7F" "x\r", true, false, {"x"},
       "\xE2\x82\xAC\b \bx\r\n"},
      {"a wide character is rubbed out over both its columns", nihongo + "\x7F\r", true, false,
       {nihongo.substr(0, 6)}, nihongo + "\b \b\b \b\r\n"},
      {"a letter and its combining mark go at one Backspace", "x" + e_acute + "\x7F\r", true, false, {"x"},
       "x" + e_acute + "\b \b\r\n"},
      {"a cursor key is dropped", "a\x1B[Db\r", true, false, {"ab"}, "ab\r\n"},
      {"a password shows only the line end", "secret\r", true, true, {"secret"}, "\r\n"},
      {"a client that echoes itself gets nothing back", "hi\x7F\x7F\x7F\n", false, false, {""}, ""},
  };
  for (const auto& c : cases) {
    recorder r;
    line_assembler a(r);
    a.set_echoing(c.echoing);
    a.set_password_mode(c.password);
    a.take(c.typed);
    EXPECT_EQ(r.lines, c.lines) << c.name;
    EXPECT_EQ(r.echoed, c.echoed) << c.name;
  }
}

TEST(line_assembler, the_limit_rings_only_when_echoing) {
  for (bool echoing : {true, false}) {
    recorder r;
    line_assembler a(r);
    a.set_echoing(echoing);
    // Of "abc" the first two bytes fit; c is refused with a bell in the echo, and the CR after it
    // still ends the line as "ab".
    a.set_input_limit(2);
    a.take("abc\r");
    EXPECT_EQ(r.lines, std::vector<std::string>{"ab"});
    EXPECT_EQ(r.echoed, echoing ? "ab\a\r\n" : "");
  }
}

TEST(line_assembler, keys_one_at_a_time_and_the_interrupt_keys_always) {
  using keys = std::vector<std::string>;
  // In the CR LF case the CR is the key that turns single-key mode off from inside on_key, so the
  // LF arrives in line mode. It must still count as part of that Enter, hence no empty line is
  // expected.
  struct {
    const char* name;
    std::string before, at_more;  // typed before single-key mode, and in it
    charset caller;
    keys keys_seen;
    std::vector<std::string> lines;
    std::string echoed;
  } cases[] = {
      {"each key at once, unechoed, the line typed before kept", "ab", " qC\r" "c\r", charset::utf8,
       {" ", "q", "C", "\r"}, {"abc"}, "abc\r\n"},
      {"CR LF, CR NUL and LF are each one Enter", "", "\r\n", charset::utf8, {"\r"}, {}, ""},
      {"a UTF-8 key comes whole", "", euro + "\r", charset::utf8, {euro, "\r"}, {}, ""},
      {"a CP437 key comes as UTF-8", "", "\x82\r", charset::cp437, {"\xC3\xA9", "\r"}, {}, ""},
      {"control keys and DEL are keys, cursor keys are not", "", "\x03\x04\x7F\x1B[A\r", charset::utf8,
       {"\x03", "\x04", "\x7F", "\r"}, {}, ""},
      {"in a line Ctrl-C and Ctrl-D are keys and no part of it", "a\x03" "b\x04\r", "", charset::utf8,
       {"\x03", "\x04"}, {"ab"}, "ab\r\n"},
  };
  for (const auto& c : cases) {
    recorder r;
    line_assembler a(r);
    // Recorder and assembler refer to each other, so this link can be made only once both exist.
    r.assembler = &a;
    a.set_charset(c.caller);
    a.take(c.before);
    // An empty at_more keeps the case in line mode throughout, which the Ctrl-C and Ctrl-D case
    // needs.
    if (!c.at_more.empty()) {
      a.set_single_keys(true);
      a.take(c.at_more);
    }
    EXPECT_EQ(r.keys, c.keys_seen) << c.name;
    EXPECT_EQ(r.lines, c.lines) << c.name;
    EXPECT_EQ(r.echoed, c.echoed) << c.name;
  }
}

// The rest of a line answered at a More prompt: dropped up to and including
// its line end, for this input only or for as long as it takes to come.
TEST(line_assembler, drops_the_rest_of_a_line_to_its_line_end) {
  // Inputs are split where state has to survive: between CR and LF, which must not yield an empty
  // line before "x", and after \xE2, whose unfinished character must not show up in front of "y".
  struct {
    const char* name;
    bool this_input_only;
    std::vector<std::string> inputs;  // each taken, then end_of_input
    std::vector<std::string> lines;
    std::string echoed;
  } cases[] = {
      {"the rest of the line goes, the next one is read", true, {"/d 9\r\nnext\r\n"}, {"next"}, "next\r\n"},
      {"LF ends it", false, {"a\nb\r"}, {"b"}, "b\r\n"},
      {"CR LF is one line end", false, {"a\r\nb\r"}, {"b"}, "b\r\n"},
      {"across inputs until the line end", false, {"/", "d", " ", "9", "\r", "\n", "x\r"}, {"x"}, "x\r\n"},
      {"this input's only: the next input is typing again", true, {"rest", "9\r"}, {"9"}, "9\r\n"},
      {"a UTF-8 character and a cursor key inside go with it", false, {euro + "\x1B[A\xE2", "\x82\r", "y\r"},
       {"y"}, "y\r\n"},
  };
  for (const auto& c : cases) {
    recorder r;
    line_assembler a(r);
    // Asked for once, before the first input, so a line after the dropped one is read normally.
    a.drop_to_line_end(c.this_input_only);
    for (const auto& input : c.inputs) {
      a.take(input);
      // Called in both modes: it ends the dropping after "rest" when this_input_only is set, and
      // must leave it running in the case typed a byte at a time.
      a.end_of_input();
    }
    EXPECT_EQ(r.lines, c.lines) << c.name;
    EXPECT_EQ(r.echoed, c.echoed) << c.name;
    EXPECT_TRUE(r.keys.empty()) << c.name;
  }
}

TEST(line_assembler, reports_the_cursor_position_and_drops_other_sequences) {
  recorder r;
  line_assembler a(r);
  // A report, a cursor key, a report too long to be one, and a report typed
  // in the middle of a line, which stays as typed.
  a.take("\x1B[24;3R\x1B[1;5C\x1B[123456;1R" "a\x1B[2;80Rb\r");
  // The extra parentheses keep the macro from splitting its argument at the commas inside the
  // template arguments and braces.
  EXPECT_EQ(r.positions, (std::vector<std::pair<unsigned, unsigned>>{{24, 3}, {2, 80}}));
  EXPECT_EQ(r.lines, std::vector<std::string>{"ab"});
}

TEST(line_assembler, word_wrap_moves_the_word_being_typed_to_the_next_line) {
  // With 10 columns "one two th" fills the row and the r does not fit: "one two" is reported, two
  // rub-outs take "th" off the screen, and "three" appears on the next row. The blank at the break
  // is in neither line. With a tab, "a" stands at column 1, so seven blanks reach column 8; after
  // eight letters the next stop is 16, past a width of 10.
  struct {
    const char* name;
    unsigned columns;
    std::string typed;
    charset caller;
    std::vector<std::string> lines;
    std::string partial;
    std::string echoed;
  } cases[] = {
      {"the overflowing word moves on, rubbed out and retyped", 10, "one two three", charset::utf8,
       {"one two"}, "three", "one two th\b \b\b \b\r\nthree"},
      {"a blank at the edge ends the line", 7, "one two three", charset::utf8, {"one two"}, "three",
       "one two\r\nthree"},
      {"a word wider than the line is broken", 4, "abcdefghij", charset::utf8, {"abcd", "efgh"}, "ij",
       "abcd\r\nefgh\r\nij"},
      {"widths are characters, not bytes", 4, euro + euro + " " + euro + euro, charset::utf8, {euro + euro},
       euro + euro, euro + euro + " " + euro + "\b \b\r\n" + euro + euro},
      {"a wide character takes two columns", 5, nihongo, charset::utf8, {nihongo.substr(0, 6)},
       nihongo.substr(6), nihongo.substr(0, 6) + "\r\n" + nihongo.substr(6)},
      {"combining marks take none", 3, e_acute + e_acute + e_acute, charset::utf8, {}, e_acute + e_acute + e_acute,
       e_acute + e_acute + e_acute},
      {"a CP437 caller gets the word back in CP437", 4, "ab \xC9\xCD", charset::cp437, {"ab"},
       "\xE2\x95\x94\xE2\x95\x90", "ab \xC9\b \b\r\n\xC9\xCD"},
      {"a tab becomes blanks to the next stop", 20, "a\tb", charset::utf8, {}, "a       b", "a       b"},
      {"a tab that does not fit ends the line", 10, "abcdefgh\tij", charset::utf8, {"abcdefgh"}, "ij",
       "abcdefgh\r\nij"},
  };
  for (const auto& c : cases) {
    recorder r;
    line_assembler a(r);
    a.set_charset(c.caller);
    a.set_word_wrap(c.columns);
    a.take(c.typed);
    EXPECT_EQ(r.lines, c.lines) << c.name;
    // No case types a line end, so the last row is still waiting here; it is UTF-8 even where the
    // echo is CP437.
    EXPECT_EQ(a.partial_line(), c.partial) << c.name;
    EXPECT_EQ(r.echoed, c.echoed) << c.name;
  }
  // The word carried on keeps to a limit the line before it set.
  struct lowering : recorder {
    line_assembler* a = nullptr;
    void on_line(std::string_view line) override {
      recorder::on_line(line);
      // Runs in the middle of the wrap, after "one two" is finished but before the carried word is
      // settled. The new limit must therefore cut "th" to "t" and refuse the letters that follow.
      a->set_input_limit(1);
    }
  } low;
  line_assembler lowered(low);
  low.a = &lowered;
  lowered.set_word_wrap(10);
  lowered.take("one two three");
  EXPECT_EQ(lowered.partial_line(), "t");

  recorder off;
  // The wrap width is left at its default of 0, which is what makes the tab vanish instead of
  // becoming blanks.
  line_assembler plain(off);
  plain.take("a\tb\r");
  EXPECT_EQ(off.lines, std::vector<std::string>{"ab"}) << "without wrap a tab is dropped as before";
}

}  // namespace
}  // namespace korvane
