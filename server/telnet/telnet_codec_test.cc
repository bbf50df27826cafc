// The telnet codec driven with raw client bytes: line ends, editing, the input
// limit, password mode, the subnegotiation guard and output encoding. Every
// input case runs twice, whole and one byte per receive().
#include "server/telnet/telnet_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace korvane {
namespace {

using namespace std::string_literals;

const std::string IAC = "\xff", SB = "\xfa", SE = "\xf0", WILL = "\xfb", DO = "\xfd";
const std::string NAWS = "\x1f", TTYPE = "\x18";

struct recorder : telnet_listener {
  std::vector<std::string> lines;
  std::string sent;
  std::string terminal;
  unsigned width = 0, height = 0;
  int errors = 0;
  telnet_codec* codec = nullptr;
  bool password_after_first_line = false;

  void on_line(std::string_view line) override {
    lines.emplace_back(line);
    if (password_after_first_line && codec) codec->set_password_mode(true);
  }
  void on_send(std::string_view bytes) override { sent.append(bytes); }
  void on_terminal_type(std::string_view name) override { terminal = name; }
  void on_window_size(unsigned w, unsigned h) override {
    width = w;
    height = h;
  }
  void on_protocol_error(std::string_view) override { ++errors; }
};

struct session {
  recorder listener;
  telnet_codec codec{listener};
  session() { listener.codec = &codec; }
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
  std::string partial = "";
};

TEST(telnet_codec, assembles_lines) {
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
      {"iac_iac_is_byte_255", "a" + IAC + IAC + "b\r\n", {"a\xff" "b"}},
      {"high_bytes_kept", "caf\xe9\r\n", {"caf\xe9"}},
      {"unfinished_line_waits", "ab\r\ncd", {"ab"}, "cd"},
      {"commands_between_characters", "a" + IAC + "\xf1" + "b" + IAC + WILL + "\x01" "c\r\n", {"abc"}},
  };
  for (const auto& c : cases) {
    for (bool byte_by_byte : {false, true}) {
      session s;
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
  unsigned limit = 255;
  bool password = false;
};

TEST(telnet_codec, echoes_what_is_typed) {
  const echo_case cases[] = {
      {"characters_and_line_end", "ab\r\n", "ab\r\n"},
      {"backspace_rubs_out", "ab\b\r\n", "ab\b \b\r\n"},
      {"backspace_at_start_sends_nothing", "\b\x7f", ""},
      {"refused_characters_ring", "abcdef\r\n", "abc\a\a\a\r\n", 3},
      {"byte_255_echoed_doubled", IAC + IAC, IAC + IAC},
      {"password_never_echoed", "secret\b\r\n", "\r\n", 255, true},
      {"password_limit_still_rings", "abcd", "\a", 3, true},
      {"zero_limit_refuses_all", "ab", "\a\a", 0},
  };
  for (const auto& c : cases) {
    for (bool byte_by_byte : {false, true}) {
      session s;
      s.codec.set_input_limit(c.limit);
      s.codec.set_password_mode(c.password);
      s.feed(c.input, byte_by_byte);
      EXPECT_EQ(s.listener.sent, c.echo) << c.name;
    }
  }
}

TEST(telnet_codec, line_far_past_the_limit_is_cut_with_bells) {
  session s;
  s.codec.set_input_limit(255);
  s.feed(std::string(10000, 'x') + "\r\n", false);
  ASSERT_EQ(s.listener.lines.size(), 1u);
  EXPECT_EQ(s.listener.lines[0], std::string(255, 'x'));
  EXPECT_EQ(std::count(s.listener.sent.begin(), s.listener.sent.end(), '\a'), 10000 - 255);
}

TEST(telnet_codec, lowering_the_limit_cuts_the_line_being_typed) {
  session s;
  s.feed("abcdef", false);
  s.codec.set_input_limit(2);
  s.feed("\r\n", false);
  EXPECT_EQ(s.listener.lines, std::vector<std::string>{"ab"});
}

TEST(telnet_codec, mode_set_by_a_line_applies_to_the_rest_of_the_same_packet) {
  session s;
  s.listener.password_after_first_line = true;
  s.feed("user\r\nsecret\r\n", false);
  EXPECT_EQ(s.listener.lines, (std::vector<std::string>{"user", "secret"}));
  EXPECT_EQ(s.listener.sent, "user\r\n\r\n");
}

TEST(telnet_codec, opens_with_its_negotiation_and_asks_for_the_terminal_type) {
  session s;
  s.codec.start();
  EXPECT_EQ(s.listener.sent, IAC + WILL + "\x01" + IAC + WILL + "\x03" + IAC + DO + NAWS + IAC + DO + TTYPE);
  s.listener.sent.clear();
  s.feed(IAC + WILL + TTYPE, false);
  EXPECT_EQ(s.listener.sent, IAC + SB + TTYPE + "\x01"s + IAC + SE);
  s.listener.sent.clear();
  s.feed(IAC + SB + TTYPE + "\0xterm-256color"s + IAC + SE, false);
  EXPECT_EQ(s.listener.terminal, "xterm-256color");
  EXPECT_EQ(s.codec.terminal_type(), "xterm-256color");
}

struct guard_case {
  const char* name;
  std::string input;
  std::vector<std::string> lines;
  size_t dropped;
  bool fatal = false;
  unsigned width = 0, height = 0;
};

TEST(telnet_codec, guards_subnegotiations) {
  const std::string naws_255 = IAC + SB + NAWS + "\0"s + IAC + IAC + "\0"s + IAC + IAC + IAC + SE;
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
  s.feed(IAC + SE + "hello\r\n", false);
  EXPECT_TRUE(s.listener.lines.empty());
}

TEST(telnet_codec, encodes_output) {
  struct {
    std::string text, wire;
  } cases[] = {
      {"a\nb\n", "a\r\nb\r\n"},
      {"bare\rcr", "bare\r\0cr"s},
      {"x\xffy", "x\xff\xffy"},
      {"nul\0gone"s, "nulgone"},
      {"", ""},
  };
  for (const auto& c : cases) {
    session s;
    s.codec.send_text(c.text);
    EXPECT_EQ(s.listener.sent, c.wire) << c.text;
  }
  session big;
  big.codec.send_text(std::string(200000, '\n'));
  EXPECT_EQ(big.listener.sent.size(), 400000u);
}

}  // namespace
}  // namespace korvane
