// The telnet codec driven with raw client bytes: line ends, editing, the input
// limit, password mode, BINARY, UTF-8 and CP437 callers, the subnegotiation
// guard and output encoding. Every input case runs twice, whole and one byte
// per receive(). The codec runs as the telnet door runs it, under the parts
// of a terminal session that need no board: the line assembler for what is
// typed and the terminal's output encoding for what is sent.
#include "server/telnet/telnet_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/terminal/line_assembler.h"
#include "server/terminal/terminal_output.h"

namespace korvane {
namespace {

using namespace std::string_literals;

// Each of these strings holds one telnet protocol byte, so a case can join them with + and text to
// spell out the exact bytes on the wire.
const std::string IAC = "\xff", SB = "\xfa", SE = "\xf0", WILL = "\xfb", WONT = "\xfc", DO = "\xfd", DONT = "\xfe";
// BINARY needs the s suffix. Built from a plain literal, the string would stop at the NUL and come
// out empty, and each negotiation made from it would lack its option byte.
const std::string NAWS = "\x1f", TTYPE = "\x18", BINARY = "\x00"s;
// Both characters take three bytes in UTF-8. The limit cases below count on that length.
const std::string euro = "\xe2\x82\xac", replacement = "\xef\xbf\xbd";

// Declared ahead because recorder keeps a pointer to it. recorder::on_line uses the pointer, so
// its body has to wait until the class is complete.
class telnet_terminal;

// What comes out of a caller's telnet terminal.
struct recorder {
  // Finished lines collect here in UTF-8, whatever charset the caller types in, without their line
  // ends.
  std::vector<std::string> lines;
  std::vector<std::string> keys;
  std::string sent;
  std::string terminal;
  unsigned width = 0, height = 0;
  int errors = 0;
  // Not owned, and null until a test sets it. Callbacks use it to act on the codec while a
  // receive() or send() is still running.
  telnet_terminal* codec = nullptr;
  bool password_after_first_line = false;

  virtual ~recorder() = default;
  void on_line(std::string_view line);
  // Virtual so that a test can react to output as it leaves. telnet_terminal calls it through a
  // recorder reference, so an override takes effect.
  virtual void on_send(std::string_view bytes) { sent.append(bytes); }
  void on_key(std::string_view key) { keys.emplace_back(key); }
  // Cursor reports go into the same vector as the keys, which keeps their order among them. Row
  // 24, column 2 becomes "at 24,2".
  void on_cursor_position(unsigned row, unsigned column) {
    keys.push_back("at " + std::to_string(row) + "," + std::to_string(column));
  }
};

// The codec with the line assembler and the output encoding above it, put
// together as the telnet door and its terminal session do.
class telnet_terminal : private telnet_listener, private line_listener {
 public:
  // The object hands itself to both the codec and the assembler as their listener. Nothing is
  // negotiated here; a test that skips start() finds just echoes and replies to the client in the
  // sent bytes.
  explicit telnet_terminal(recorder& out, telnet_codec_limits limits = {})
      : out_(out), codec_(*this, limits), assembler_(*this) {}

  void start() { codec_.start(); }
  void receive(std::string_view bytes) { codec_.receive(bytes); }
  // The charset comes first and the telnet escaping second. For a CP437 caller a no-break space
  // turns into byte 255 in encode(), and send() then doubles it; in the other order a lone 255
  // would reach the client as an IAC.
  void send_text(std::string_view text) { codec_.send(output_.encode(text)); }
  // Typed and shown text must change charset together, or the caller would read back something
  // other than what was typed.
  void set_charset(charset c) {
    assembler_.set_charset(c);
    output_.set_charset(c);
  }
  void set_input_limit(unsigned limit) { assembler_.set_input_limit(limit); }
  unsigned input_limit() const { return assembler_.input_limit(); }
  void set_password_mode(bool on) { assembler_.set_password_mode(on); }
  void set_single_keys(bool on) { assembler_.set_single_keys(on); }
  std::string_view partial_line() const { return assembler_.partial_line(); }
  size_t dropped_subnegotiations() const { return codec_.dropped_subnegotiations(); }
  bool fatal() const { return codec_.fatal(); }
  void close() { codec_.close(); }
  bool closed() const { return codec_.closed(); }
  const std::string& terminal_type() const { return codec_.terminal_type(); }
  bool binary_input() const { return codec_.binary_input(); }
  bool binary_output() const { return codec_.binary_output(); }

 private:
  // Bytes go to the assembler one at a time, so a mode that on_line() changes is already in force
  // for the next byte of the same run.
  void on_data(std::string_view bytes) override {
    for (char c : bytes) assembler_.take(static_cast<unsigned char>(c));
  }
  void on_send(std::string_view bytes) override { out_.on_send(bytes); }
  // Interrupt Process and Abort Output bypass the assembler and are recorded as the key Ctrl-C,
  // just as a typed byte 3 is.
  void on_interrupt() override { out_.on_key("\x03"); }
  void on_terminal_type(std::string_view name) override { out_.terminal = name; }
  void on_window_size(unsigned w, unsigned h) override {
    out_.width = w;
    out_.height = h;
  }
  void on_protocol_error(std::string_view) override { ++out_.errors; }
  void on_line(std::string_view line) override { out_.on_line(line); }
  // An echo is already in the caller's charset, so it skips output_ but still needs the codec to
  // double a 255. This calls send() from inside receive(), which works because the codec swaps out
  // its pending bytes before it hands them to libtelnet.
  void on_echo(std::string_view bytes) override { codec_.send(bytes); }
  void on_key(std::string_view key) override { out_.on_key(key); }
  void on_cursor_position(unsigned row, unsigned column) override { out_.on_cursor_position(row, column); }

  recorder& out_;
  telnet_codec codec_;
  line_assembler assembler_;
  terminal_output output_;
};

// The password switch happens inside the callback, before the assembler is given the byte after
// the line end.
void recorder::on_line(std::string_view line) {
  lines.emplace_back(line);
  if (password_after_first_line && codec) codec->set_password_mode(true);
}

// The listener is declared before the codec because the codec keeps a reference to it: it must be
// built first and destroyed last.
struct session {
  recorder listener;
  telnet_terminal codec{listener};
  explicit session(charset c = charset::utf8) {
    listener.codec = &codec;
    codec.set_charset(c);
  }
  // The bytewise form ends a receive() after each byte, so the guard, libtelnet and the assembler
  // must carry a half-read command, character or line end over to the next call. The one-byte view
  // is valid just for its call.
  void feed(const std::string& bytes, bool byte_by_byte) {
    if (!byte_by_byte) {
      codec.receive(bytes);
    } else {
      for (char c : bytes) codec.receive(std::string_view(&c, 1));
    }
  }
};

struct line_case {
  const char* name;
  std::string input;
  std::vector<std::string> lines;
  // What should still be waiting in the assembler after the input, when its last line has no end
  // yet.
  std::string partial = "";
  charset caller = charset::utf8;
};

TEST(telnet_codec, assembles_lines) {
  // Literals are split after some hex escapes because an escape takes in all hex digits that
  // follow: "\x1a" "b" is two bytes, "\x1ab" would be one. Inputs with a NUL inside carry the s
  // suffix. CR LF, CR NUL, a bare CR and a bare LF each end one line, so "\r\n\r\0\n" gives three
  // empty lines.
  const line_case cases[] = {
      {"cr_lf", "abc\r\n", {"abc"}},
      {"cr_lf_pair_is_one_line", "a\r\nb\r\n", {"a", "b"}},
      {"cr_nul", "abc\r\0def\r\0"s, {"abc", "def"}},
      {"bare_lf", "abc\ndef\n", {"abc", "def"}},
      {"bare_cr", "abc\rdef\r", {"abc", "def"}},
      {"cr_lf_then_lf_is_an_empty_line", "a\r\n\nb\n", {"a", "", "b"}},
      {"empty_lines", "\r\n\r\0\n"s, {"", "", ""}},
      {"nul_dropped", "x\0y\r\n"s, {"xy"}},
      {"control_bytes_dropped", "a\x01\x02\t\x07\x1a" "b\r\n", {"ab"}},
      {"backspace_and_del", "abc\b\x7f" "d\r\n", {"ad"}},
      {"backspace_past_start", "\b\b\x7f" "ab\r\n", {"ab"}},
      {"cursor_keys_dropped", "a\x1b[A\x1b[1;5Cb\x1bOP\r\n", {"ab"}},
      {"escape_then_enter_keeps_enter", "a\x1b\r\n", {"a"}},
      {"iac_iac_is_byte_255", "a" + IAC + IAC + "b\r\n", {"a\xc2\xa0" "b"}, "", charset::cp437},  // CP437 NBSP
      {"iac_iac_from_utf8_is_no_character", "a" + IAC + IAC + "b\r\n", {"a" + replacement + "b"}},
      {"high_bytes_kept", "caf\xc3\xa9 \xe2\x95\x9d\xf0\x9f\x98\x80\r\n", {"caf\xc3\xa9 \xe2\x95\x9d\xf0\x9f\x98\x80"}},
      {"unfinished_line_waits", "ab\r\ncd", {"ab"}, "cd"},
      {"commands_between_characters", "a" + IAC + "\xf1" + "b" + IAC + WILL + "\x01" "c\r\n", {"abc"}},
      {"commands_inside_a_character", "\xe2" + IAC + "\xf1" + "\x82" + IAC + "\xf1" + "\xac\r\n", {euro}},
      // Bytes of a UTF-8 caller that form no character: one U+FFFD for each
      // longest well-formed start, and for each byte nothing starts with.
      {"latin1_from_utf8_caller", "caf\xe9\r\n", {"caf" + replacement}},
      {"cut_off_by_a_character", "a\xe2\x82" "b\r\n", {"a" + replacement + "b"}},
      {"cut_off_by_the_line_end", "a\xe2\x82\r\n", {"a" + replacement}},
      {"stray_continuations", "\x80\xbf\r\n", {replacement + replacement}},
      {"overlong_slash", "\xc0\xaf\r\n", {replacement + replacement}},
      {"surrogate", "\xed\xa0\x80\r\n", {replacement + replacement + replacement}},
      {"past_u10ffff", "\xf4\x90\x80\x80\r\n", {replacement + replacement + replacement + replacement}},
      {"c1_control_dropped", "a\xc2\x9b" "1m\xc2\x85" "b\r\n", {"a1mb"}},
      {"backspace_takes_a_whole_character", "a" + euro + "\x7f\xe2\x95\x9d\b" "b\r\n", {"ab"}},
      {"backspace_takes_a_replacement", "a\xff\x7f" "b\r\n", {"ab"}},
      {"alt_and_a_character_dropped", "a\x1b\xc3\xa9" "b\x1b" "c\r\n", {"ab"}},
      {"cp437_box_art", "\xc9\xcd\xbb \x82\r\n", {"\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97 \xc3\xa9"}, "", charset::cp437},
      {"cp437_backspace", "a\xb0\xb1\x7f\r\n", {"a\xe2\x96\x91"}, "", charset::cp437},
      {"cp437_controls_still_dropped", "a\x01\x1b[Ab\r\n", {"ab"}, "", charset::cp437},
  };
  for (const auto& c : cases) {
    for (bool byte_by_byte : {false, true}) {
      // A new session for each run, so that no partial line or charset leaks from one case into
      // the next.
      session s(c.caller);
      s.feed(c.input, byte_by_byte);
      EXPECT_EQ(s.listener.lines, c.lines) << c.name << (byte_by_byte ? " (bytewise)" : "");
      EXPECT_EQ(s.codec.partial_line(), c.partial) << c.name;
    }
  }
}

struct echo_case {
  const char* name;
  std::string input;
  std::string echo;
  // Counted in bytes of UTF-8, also for a CP437 caller. With a limit of 5, "a" takes 1 and a box
  // character 3, which makes 4; the next box character would make 7 and is refused with a bell.
  unsigned limit = 255;
  bool password = false;
  charset caller = charset::utf8;
};

TEST(telnet_codec, echoes_what_is_typed) {
  // A refused character echoes one bell. A backspace echoes "\b \b" once per character rubbed out,
  // so one euro sign of three bytes takes one such group. Password mode silences characters and
  // backspaces, but the line end and the bell are still sent.
  const echo_case cases[] = {
      {"characters_and_line_end", "ab\r\n", "ab\r\n"},
      {"backspace_rubs_out", "ab\b\r\n", "ab\b \b\r\n"},
      {"backspace_at_start_sends_nothing", "\b\x7f", ""},
      {"refused_characters_ring", "abcdef\r\n", "abc\a\a\a\r\n", 3},
      {"byte_255_echoed_doubled", IAC + IAC, IAC + IAC, 255, false, charset::cp437},
      {"password_never_echoed", "secret\b\r\n", "\r\n", 255, true},
      {"password_limit_still_rings", "abcd", "\a", 3, true},
      {"zero_limit_refuses_all", "ab", "\a\a", 0},
      {"utf8_echoed_once_whole", "a" + euro + "\r\n", "a" + euro + "\r\n"},
      {"backspace_rubs_out_one_column", euro + "\b", euro + "\b \b"},
      {"broken_bytes_echoed_as_replacement", "\xe9x", replacement + "x"},
      // 1 + 3 + 3 bytes fill a limit of 7; a third euro sign does not fit whole.
      {"limit_rings_once_per_character", "a" + euro + euro + euro + "b", "a" + euro + euro + "\a\a", 7},
      {"limit_counts_the_utf8_of_cp437", "a\xc9\xcd\xbb", "a\xc9\a\a", 5, false, charset::cp437},
      {"cp437_echoed_in_cp437", "\xc9\x82", "\xc9\x82", 255, false, charset::cp437},
  };
  for (const auto& c : cases) {
    for (bool byte_by_byte : {false, true}) {
      session s(c.caller);
      // Limit and mode are set before the input, since they act on bytes as they are taken.
      s.codec.set_input_limit(c.limit);
      s.codec.set_password_mode(c.password);
      s.feed(c.input, byte_by_byte);
      EXPECT_EQ(s.listener.sent, c.echo) << c.name << (byte_by_byte ? " (bytewise)" : "");
    }
  }
}

TEST(telnet_codec, line_far_past_the_limit_is_cut_with_bells) {
  session s;
  s.codec.set_input_limit(255);
  s.feed(std::string(10000, 'x') + "\r\n", false);
  ASSERT_EQ(s.listener.lines.size(), 1u);
  EXPECT_EQ(s.listener.lines[0], std::string(255, 'x'));
  // 255 characters are kept, and each of the other 9745 rings once. Typing past the limit does not
  // end the line, so the CR LF still delivers it.
  EXPECT_EQ(std::count(s.listener.sent.begin(), s.listener.sent.end(), '\a'), 10000 - 255);
}

TEST(telnet_codec, lowering_the_limit_cuts_the_line_being_typed) {
  session s;
  s.feed("abcdef", false);
  // The new limit applies to what has already been typed, not just to later characters: six are
  // waiting and two survive.
  s.codec.set_input_limit(2);
  s.feed("\r\n", false);
  EXPECT_EQ(s.listener.lines, std::vector<std::string>{"ab"});
}

TEST(telnet_codec, a_limit_in_bytes_lands_on_the_last_whole_character) {
  std::string thirty_euros;
  for (int i = 0; i < 30; ++i) thirty_euros += euro;
  std::string twenty_five_euros = thirty_euros.substr(0, 25 * euro.size());
  for (bool byte_by_byte : {false, true}) {
    session s;
    // "a" and 25 euro signs take 1 + 75 = 76 bytes. A 26th would need 79, so it is refused whole
    // although two bytes are free, and the last five euro signs ring five bells.
    s.codec.set_input_limit(78);  // the editor's line
    s.feed("a" + thirty_euros + "\r\n", byte_by_byte);
    EXPECT_EQ(s.listener.lines, std::vector<std::string>{"a" + twenty_five_euros});
    EXPECT_EQ(s.listener.sent, "a" + twenty_five_euros + "\a\a\a\a\a\r\n");
  }
  session lowered;
  lowered.feed("a" + euro + euro, false);
  // Seven bytes are waiting. A cut at byte 6 would split the second euro sign, so the line falls
  // back to the 4 bytes before it, which leaves room for the "b" that follows.
  lowered.codec.set_input_limit(6);
  EXPECT_EQ(lowered.codec.partial_line(), "a" + euro);
  lowered.feed("b\r\n", false);
  EXPECT_EQ(lowered.listener.lines, std::vector<std::string>{"a" + euro + "b"});
}

TEST(telnet_codec, reports_keys_and_cursor_positions) {
  // Ordinary characters count as keys just when single_keys is on; control keys, interrupts and
  // cursor reports arrive either way. In the last case CR LF gives the single key "\r", and the
  // command between "q" and the space leaves no trace.
  struct {
    const char* name;
    std::string input;
    bool single_keys;
    std::vector<std::string> keys;
  } cases[] = {
      {"ctrl_c_and_ctrl_d_typed", "a\x03\x04\r\n", false, {"\x03", "\x04"}},
      {"interrupt_process_and_abort_output_are_ctrl_c", "a" + IAC + "\xf4" + IAC + "\xf5", false, {"\x03", "\x03"}},
      {"a_cursor_report", "\x1b[24;2R", false, {"at 24,2"}},
      {"single_keys_around_commands", "q" + IAC + "\xf1" + " \r\n", true, {"q", " ", "\r"}},
  };
  for (const auto& c : cases) {
    for (bool byte_by_byte : {false, true}) {
      session s;
      s.codec.set_single_keys(c.single_keys);
      s.feed(c.input, byte_by_byte);
      EXPECT_EQ(s.listener.keys, c.keys) << c.name << (byte_by_byte ? " (bytewise)" : "");
    }
  }
}

TEST(telnet_codec, mode_set_by_a_line_applies_to_the_rest_of_the_same_packet) {
  session s;
  s.listener.password_after_first_line = true;
  // Both lines come in one receive(), so the mode has to change in the middle of the packet. The
  // second line is collected in full, but just its line end is echoed.
  s.feed("user\r\nsecret\r\n", false);
  EXPECT_EQ(s.listener.lines, (std::vector<std::string>{"user", "secret"}));
  EXPECT_EQ(s.listener.sent, "user\r\n\r\n");
}

TEST(telnet_codec, opens_with_its_negotiation_and_asks_for_the_terminal_type) {
  session s;
  s.codec.start();
  EXPECT_EQ(s.listener.sent, IAC + WILL + "\x01" + IAC + WILL + "\x03" + IAC + DO + NAWS + IAC + DO + TTYPE +
                                 IAC + WILL + BINARY + IAC + DO + BINARY);
  s.listener.sent.clear();
  s.feed(IAC + WILL + TTYPE, false);
  // The client's WILL answers a DO that start() already sent, so the reply is the request for the
  // name alone, with no second DO.
  EXPECT_EQ(s.listener.sent, IAC + SB + TTYPE + "\x01"s + IAC + SE);
  s.listener.sent.clear();
  // The leading NUL is the IS command, which the guard requires along with at least one byte of
  // name. The escape ends before the "x" because that is no octal digit.
  s.feed(IAC + SB + TTYPE + "\0xterm-256color"s + IAC + SE, false);
  EXPECT_EQ(s.listener.terminal, "xterm-256color");
  EXPECT_EQ(s.codec.terminal_type(), "xterm-256color");
}

struct binary_case {
  const char* name;
  std::string answer;  // the client's, after our opening
  bool input, output;
  // Empty where the client's answer settles what start() asked or repeats what is already agreed.
  // A reply is due when the client changes an agreed state, as when it withdraws BINARY or offers
  // it after refusing.
  std::string reply;   // what we send back
};

TEST(telnet_codec, negotiates_binary_both_ways_and_works_without_it) {
  const binary_case cases[] = {
      {"accepted", IAC + DO + BINARY + IAC + WILL + BINARY, true, true, ""},
      {"refused", IAC + DONT + BINARY + IAC + WONT + BINARY, false, false, ""},
      {"only_our_output", IAC + DO + BINARY + IAC + WONT + BINARY, false, true, ""},
      {"accepted_twice_answered_once",
       IAC + DO + BINARY + IAC + WILL + BINARY + IAC + DO + BINARY + IAC + WILL + BINARY, true, true, ""},
      {"withdrawn_later", IAC + DO + BINARY + IAC + WILL + BINARY + IAC + WONT + BINARY + IAC + DONT + BINARY, false,
       false, IAC + DONT + BINARY + IAC + WONT + BINARY},
      {"offered_again_after_refusing", IAC + WONT + BINARY + IAC + WILL + BINARY, true, false, IAC + DO + BINARY},
  };
  for (const auto& c : cases) {
    for (bool byte_by_byte : {false, true}) {
      session s;
      s.codec.start();
      // The opening is cleared so that the comparison below sees just the replies to the client's
      // answer.
      s.listener.sent.clear();
      s.feed(c.answer, byte_by_byte);
      EXPECT_EQ(s.codec.binary_input(), c.input) << c.name;
      EXPECT_EQ(s.codec.binary_output(), c.output) << c.name;
      EXPECT_EQ(s.listener.sent, c.reply) << c.name;
      // Either way the caller types and reads 8-bit text.
      s.listener.sent.clear();
      s.feed("\xe2\x95\x9d" + euro + "\r\n", byte_by_byte);
      EXPECT_EQ(s.listener.lines, std::vector<std::string>{"\xe2\x95\x9d" + euro}) << c.name;
      EXPECT_EQ(s.listener.sent, "\xe2\x95\x9d" + euro + "\r\n") << c.name;
    }
  }
}

struct guard_case {
  const char* name;
  std::string input;
  std::vector<std::string> lines;
  size_t dropped;
  bool fatal = false;
  // Zero means that no window size was reported, which is what a case with a dropped size expects.
  unsigned width = 0, height = 0;
};

TEST(telnet_codec, guards_subnegotiations) {
  // On the wire the payload is 00 FF FF 00 FF FF. With the doubled bytes undone it is 00 FF 00 FF,
  // exactly the four bytes the guard demands, and reads as 255 by 255.
  const std::string naws_255 = IAC + SB + NAWS + "\0"s + IAC + IAC + "\0"s + IAC + IAC + IAC + SE;
  // With default limits the 257th payload byte causes the drop, and the 4097th is fatal. 5000
  // bytes pass both but count one drop, since failing adds none. 600 bytes of 255 are 300 escaped
  // ones, still over 256. A line before the runaway arrives because fail() flushes first. In
  // sb_inside_sb the inner SB is read again as a new start, so the outer one is dropped and 80 by
  // 24 still gets through.
  const guard_case cases[] = {
      {"naws", IAC + SB + NAWS + "\x00\x50\x00\x18"s + IAC + SE + "ok\r\n", {"ok"}, 0, false, 80, 24},
      {"naws_with_escaped_255s", naws_255 + "ok\r\n", {"ok"}, 0, false, 255, 255},
      {"naws_all_255", IAC + SB + NAWS + IAC + IAC + IAC + IAC + IAC + IAC + IAC + IAC + IAC + SE, {}, 0, false,
       65535, 65535},
      {"naws_wrong_size", IAC + SB + NAWS + "\x00\x50\x00"s + IAC + SE + "ok\r\n", {"ok"}, 1},
      {"oversized", IAC + SB + NAWS + std::string(300, 'x') + IAC + SE + "ok\r\n", {"ok"}, 1},
      {"oversized_with_escapes", IAC + SB + TTYPE + "\0"s + std::string(600, '\xff') + IAC + SE + "ok\r\n", {"ok"},
       1},
      {"never_ended", IAC + SB + NAWS + std::string(5000, 'x') + "lost\r\n", {}, 1, true},
      {"never_ended_after_a_line", "kept\r\n" + IAC + SB + NAWS + std::string(5000, 'x'), {"kept"}, 1, true},
      {"ended_by_another_command", IAC + SB + NAWS + "\x00\x50"s + IAC + "\xf1" + "ok\r\n", {"ok"}, 1},
      {"sb_inside_sb", IAC + SB + NAWS + "ab" + IAC + SB + NAWS + "\x00\x50\x00\x18"s + IAC + SE + "ok\r\n", {"ok"},
       1, false, 80, 24},
      {"no_option", IAC + SB + IAC + SE + "ok\r\n", {"ok"}, 1},
      {"option_not_asked_for", IAC + SB + "\x27\x00\x00USER"s + IAC + SE + "ok\r\n", {"ok"}, 1},
      {"zmp_not_parsed", IAC + SB + "\x5d" + "a\0b"s + IAC + SE + "ok\r\n", {"ok"}, 1},
      {"ttype_send_from_client", IAC + SB + TTYPE + "\x01" + IAC + SE + "ok\r\n", {"ok"}, 1},
      {"ttype_empty", IAC + SB + TTYPE + IAC + SE + "ok\r\n", {"ok"}, 1},
      {"line_around_subnegotiation", "o" + naws_255 + "k\r\n", {"ok"}, 0, false, 255, 255},
  };
  for (const auto& c : cases) {
    for (bool byte_by_byte : {false, true}) {
      session s;
      s.feed(c.input, byte_by_byte);
      std::string how = std::string(c.name) + (byte_by_byte ? " (bytewise)" : "");
      EXPECT_EQ(s.listener.lines, c.lines) << how;
      EXPECT_EQ(s.codec.dropped_subnegotiations(), c.dropped) << how;
      EXPECT_EQ(s.codec.fatal(), c.fatal) << how;
      EXPECT_EQ(s.listener.width, c.width) << how;
      EXPECT_EQ(s.listener.height, c.height) << how;
    }
  }
}

TEST(telnet_codec, fatal_codec_ignores_everything_after) {
  session s;
  s.feed(IAC + SB + NAWS + std::string(5000, 'x'), false);
  ASSERT_TRUE(s.codec.fatal());
  // IAC SE would end the discarding if the guard still ran, but receive() returns at once when the
  // codec is fatal, so even well-formed input stays unread.
  s.feed(IAC + SE + "hello\r\n", false);
  EXPECT_TRUE(s.listener.lines.empty());
}

TEST(telnet_codec, encodes_output) {
  // NULs in the text are dropped by the output encoding; the one after a bare CR on the wire is
  // put there by the codec. For CP437, a character with no equivalent becomes one "?", and so does
  // a broken run such as "\xe2\x82".
  struct {
    std::string text, wire;
    charset caller = charset::utf8;
  } cases[] = {
      {"a\nb\n", "a\r\nb\r\n"},
      {"bare\rcr", "bare\r\0cr"s},
      {"x\xffy", "x\xff\xffy"},
      {"nul\0gone"s, "nulgone"},
      {"", ""},
      {"\xe2\x95\x9d" + euro + "\n", "\xe2\x95\x9d" + euro + "\r\n"},  // UTF-8 passes as it is
      {"\xe2\x95\x94\xe2\x95\x90\xe2\x95\x97 caf\xc3\xa9\n", "\xc9\xcd\xbb caf\x82\r\n", charset::cp437},
      {euro + " \xe2\x80\x9cq\xe2\x80\x9d", "EUR \"q\"", charset::cp437},  // look-alikes
      {"\xe6\x97\xa5 \xe2\x82x\xff", "? ?x?", charset::cp437},     // none, and broken bytes
      {"\xc2\xa0", IAC + IAC, charset::cp437},                        // NBSP is CP437's 255
      {"\x1b[1;33mnul\0gone\n"s, "\x1b[1;33mnulgone\r\n", charset::cp437},
  };
  for (const auto& c : cases) {
    session s(c.caller);
    s.codec.send_text(c.text);
    EXPECT_EQ(s.listener.sent, c.wire) << c.text;
  }
  session big;
  big.codec.send_text(std::string(200000, '\n'));
  // Each LF becomes CR LF, exactly two bytes. If a piece boundary parted a CR from its LF, the
  // codec would take it for a bare CR and add a NUL, and the total would exceed 400000.
  EXPECT_EQ(big.listener.sent.size(), 400000u);
}

TEST(telnet_codec, sends_long_text_with_nuls_anywhere) {
  // NULs at, around and between the codec's pieces, and runs of them.
  std::string text, wire;
  for (size_t i = 0; i < 300000; ++i) {
    // Multiples of 997 drift across the codec's pieces of 1000 bytes, the next two tests hit both
    // sides of each multiple of 1000, and the last makes unbroken runs of 5000, the first from
    // 15000 to 19999.
    bool nul = i % 997 == 0 || i % 1000 == 999 || i % 1000 == 0 || (i / 5000) % 7 == 3;
    char c = nul ? '\0' : static_cast<char>('a' + i % 26);
    text.push_back(c);
    // The text has no CR, LF or 255, so what should arrive is the text without its NULs and
    // nothing added.
    if (!nul) wire.push_back(c);
  }
  session s;
  s.codec.send_text(text);
  EXPECT_EQ(s.listener.sent, wire);
}

TEST(telnet_codec, stops_sending_when_the_peer_is_gone) {
  // The listener closes the codec once the peer has taken this much, as the
  // connection does when its output cap is reached.
  struct closing_listener : recorder {
    size_t cap = 0;
    void on_send(std::string_view bytes) override {
      recorder::on_send(bytes);
      // Closing from inside the callback is allowed, as it just sets a flag; destroying the codec
      // here is not. send() looks at the flag before it starts its next piece.
      if (sent.size() > cap) codec->close();
    }
  };
  for (charset caller : {charset::utf8, charset::cp437}) {
    closing_listener listener;
    listener.cap = 5000;
    telnet_terminal codec(listener);
    listener.codec = &codec;
    codec.set_charset(caller);
    std::string text;
    // A line is 28 bytes on the wire in both charsets, since the euro sign is three bytes in UTF-8
    // and "EUR" in CP437. That makes 2,800,000 bytes, far past the cap.
    for (int i = 0; i < 100000; ++i) text += "Line of a long listing " + euro + "\n";
    codec.send_text(text);
    EXPECT_TRUE(codec.closed());
    // The cap can be overrun by about one piece: at most 1000 bytes, or 1001 when an LF goes with
    // its CR. The margin of 2000 covers that.
    EXPECT_LT(listener.sent.size(), listener.cap + 2000) << charset_name(caller);
    size_t after_close = listener.sent.size();
    // After close() neither direction does anything: no text goes out, and typed input yields
    // neither a line nor an echo.
    codec.send_text("more\n");
    codec.receive("typed\r\n");
    EXPECT_EQ(listener.sent.size(), after_close);
    EXPECT_TRUE(listener.lines.empty());
  }
}

TEST(telnet_codec, a_character_split_between_two_sends_arrives_whole) {
  const std::string text = "\xe2\x95\x9a\xe2\x95\x90\xe2\x95\x9d " + euro + "\xf0\x9f\x98\x80.";
  for (charset caller : {charset::utf8, charset::cp437}) {
    session whole(caller);
    whole.codec.send_text(text);
    // Splits fall at each byte offset, inside characters too, and at both ends, where one of the
    // two sends is empty. The output encoding must therefore hold an unfinished character until
    // the next call.
    for (size_t split = 0; split <= text.size(); ++split) {
      session s(caller);
      s.codec.send_text(text.substr(0, split));
      s.codec.send_text(text.substr(split));
      EXPECT_EQ(s.listener.sent, whole.listener.sent) << charset_name(caller) << " split at " << split;
    }
  }
  // The loop above just compares split output with whole output, so an error common to both would
  // pass. This pins the real bytes: three box characters of three bytes each become one CP437 byte
  // each.
  session cp437(charset::cp437);
  cp437.codec.send_text("\xe2\x95\x9a\xe2\x95\x90\xe2\x95\x9d");
  EXPECT_EQ(cp437.listener.sent, "\xc8\xcd\xbc");
}

}  // namespace
}  // namespace korvane
