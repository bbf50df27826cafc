// libFuzzer target over the telnet codec, with the line assembler and the
// output encoding above it as the telnet door's terminal session has them:
// the same input is fed to one codec whole and to another one byte per
// receive(). Both must agree on every line
// and every byte sent, and no line may break the input limit, carry a line
// end or control character, or be anything but valid UTF-8. Lines switch the
// modes as the logon dialogue does (and the caller's charset as an account
// would, word wrap as the editor does, single keys as a More prompt does), so
// mode changes in the middle of a packet are covered too. Keys are whole
// characters of valid UTF-8 or one control byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "server/charset/charset.h"
#include "server/telnet/telnet_codec.h"
#include "server/terminal/line_assembler.h"
#include "server/terminal/terminal_output.h"
#include "server/text/utf8.h"

namespace {

struct checking_listener : korvane::telnet_listener, korvane::line_listener {
  korvane::telnet_codec* codec = nullptr;
  korvane::line_assembler* assembler = nullptr;
  korvane::terminal_output* output = nullptr;
  std::vector<std::string> lines;
  std::string keys;
  std::string sent;

  void on_line(std::string_view line) override {
    if (line.size() > assembler->input_limit()) std::abort();
    for (char c : line) {
      auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b == 0x7F) std::abort();
    }
    if (!korvane::is_valid_utf8(line)) std::abort();
    // No C1 controls (C2 80 to C2 9F).
    for (size_t at = line.find('\xc2'); at != std::string_view::npos; at = line.find('\xc2', at + 1))
      if (static_cast<unsigned char>(line[at + 1]) < 0xA0) std::abort();
    lines.emplace_back(line);
    // A line starting with 'p' asks for a password next; its length picks
    // the next limit.
    assembler->set_password_mode(!line.empty() && line[0] == 'p');
    assembler->set_input_limit(static_cast<unsigned>(line.size() % 7 == 0 ? 255 : line.size() % 40));
    // A line starting with 'c' makes the caller a CP437 one, 'u' a UTF-8 one.
    if (!line.empty() && line[0] == 'c') set_charset(korvane::charset::cp437);
    if (!line.empty() && line[0] == 'u') set_charset(korvane::charset::utf8);
    // 'w' wraps at a width its length picks, 'n' ends the wrap; 'k' reads
    // single keys until Enter.
    if (!line.empty() && line[0] == 'w') assembler->set_word_wrap(static_cast<unsigned>(line.size() % 30 + 1));
    if (!line.empty() && line[0] == 'n') assembler->set_word_wrap(0);
    if (!line.empty() && line[0] == 'k') assembler->set_single_keys(true);
  }
  void on_key(std::string_view key) override {
    if (key.empty()) std::abort();
    if (key.size() == 1 && (static_cast<unsigned char>(key[0]) < 0x20 || key[0] == 0x7F)) {
      keys.push_back(key[0]);
      if (key[0] == '\r') assembler->set_single_keys(false);
      return;
    }
    if (!korvane::is_valid_utf8(key) || korvane::utf8_width(key) != 1) std::abort();
    keys.append(key);
  }
  void on_send(std::string_view bytes) override { sent.append(bytes); }
  void on_data(std::string_view bytes) override {
    for (char c : bytes) assembler->take(static_cast<unsigned char>(c));
  }
  void on_interrupt() override { on_key("\x03"); }
  void on_echo(std::string_view bytes) override { codec->send(bytes); }
  void set_charset(korvane::charset c) {
    assembler->set_charset(c);
    output->set_charset(c);
  }
  void send_text(std::string_view text) { codec->send(output->encode(text)); }
};

struct fuzzed_session {
  checking_listener listener;
  korvane::telnet_codec codec{listener, korvane::telnet_codec_limits{64, 512}};
  korvane::line_assembler assembler{listener};
  korvane::terminal_output output;
  explicit fuzzed_session(unsigned limit) {
    listener.codec = &codec;
    listener.assembler = &assembler;
    listener.output = &output;
    assembler.set_input_limit(limit);
    codec.start();
  }
};

// What a text sent puts on the wire for text already in the caller's charset.
std::string telnet_encoded(std::string_view text) {
  std::string wire;
  for (char c : text) {
    if (c == '\0') continue;
    if (c == '\n') {
      wire += "\r\n";
    } else if (c == '\r') {
      wire += std::string("\r\0", 2);
    } else {
      wire.push_back(c);
      if (c == '\xff') wire.push_back(c);
    }
  }
  return wire;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  unsigned limit = data[0] % 64;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  fuzzed_session whole(limit);
  whole.codec.receive(input);

  fuzzed_session bytewise(limit);
  for (char c : input) bytewise.codec.receive(std::string_view(&c, 1));

  if (whole.listener.lines != bytewise.listener.lines) std::abort();
  if (whole.listener.keys != bytewise.listener.keys) std::abort();
  if (whole.listener.sent != bytewise.listener.sent) std::abort();
  if (whole.assembler.partial_line() != bytewise.assembler.partial_line()) std::abort();
  if (whole.assembler.partial_line().size() > whole.assembler.input_limit()) std::abort();
  if (whole.codec.dropped_subnegotiations() != bytewise.codec.dropped_subnegotiations()) std::abort();

  // Output: every 255 of the text goes out doubled, every '\n' as CR LF.
  whole.listener.set_charset(korvane::charset::utf8);
  whole.listener.sent.clear();
  whole.listener.send_text(input);
  size_t expected = 0;
  for (char c : input) {
    if (c == '\0') continue;
    expected += (c == '\xff' || c == '\n' || c == '\r') ? 2 : 1;
  }
  if (whole.listener.sent.size() != expected) std::abort();
  if (whole.listener.sent != telnet_encoded(input)) std::abort();

  // To a CP437 caller, in pieces split where the input's first byte says; a
  // last line end gives up a character left unfinished.
  bytewise.listener.set_charset(korvane::charset::cp437);
  bytewise.listener.sent.clear();
  size_t split = data[0] % (input.size() + 1);
  bytewise.listener.send_text(input.substr(0, split));
  bytewise.listener.send_text(input.substr(split));
  bytewise.listener.send_text("\n");
  if (bytewise.listener.sent != telnet_encoded(korvane::cp437_from_utf8(std::string(input) + "\n"))) std::abort();
  return 0;
}
