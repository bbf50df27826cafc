// What a dialogue needs of the connection that carries a caller: a door's
// terminal session (telnet, SSH, the browser: server/doors/terminal_session.h)
// or a scripted caller. The transport moves bytes; what is said is the
// dialogue's.
//
// Text goes out as UTF-8 with '\n' line ends, and the transport encodes it
// for its wire and the caller's charset. Lines come in through
// dialogue::take_line, without their line end and cut to the input limit;
// keys through dialogue::take_key (Ctrl-C and Ctrl-D always, every key while
// single keys are asked for), and a terminal's cursor position report
// through dialogue::cursor_position. None of these calls may destroy the
// dialogue: a transport lets go of its dialogue later, outside any call into
// it.
#pragma once

#include <string>
#include <string_view>

#include "server/charset/charset.h"

namespace korvane {

class transport {
 public:
  virtual ~transport() = default;

  virtual void send(std::string_view text) = 0;
  // Off while a password (or what may be one) is typed: typed characters are
  // not shown back.
  virtual void set_echo(bool on) = 0;
  // Lines delivered after this hold at most limit bytes of UTF-8.
  virtual void set_input_limit(unsigned limit) = 0;
  // Lines typed after this wrap at this many characters, the word being
  // typed moving on to the next line, and a tab becomes blanks (0: no wrap,
  // tabs are dropped). A transport that gets whole lines may ignore it.
  virtual void set_word_wrap(unsigned columns) = 0;
  // While on, every key goes to dialogue::take_key at once, unechoed, and no
  // line is made; the line typed so far waits. One line is one answer: when
  // take_key says a key answered the More prompt, the rest of the bytes that
  // came with it, up to and including a line end, is dropped; when it says
  // the key had no use there, what is typed is dropped up to and including
  // the next line end, however it comes. What was typed ahead before the
  // mode came on is dropped too: it was not typed at the More prompt. A
  // transport that gets whole lines only may ignore it: a line then answers
  // as its first key.
  virtual void set_single_keys(bool on) = 0;
  // The caller's terminal speaks c from the next byte typed and the next
  // text sent on.
  virtual void set_charset(charset c) = 0;
  // What the caller's terminal says it is; empty when it said nothing.
  virtual std::string terminal_type() const = 0;
  // The caller's address, for the log and for the slowing of failed logons.
  virtual std::string peer_address() const = 0;
  // The door the caller came in by ("telnet", "ssh", "web", "script").
  virtual std::string_view door() const = 0;
  // Ends the connection once what was sent has gone out; no line is
  // delivered after this.
  virtual void close_after_output() = 0;
};

}  // namespace korvane
