// Paging of one caller's output to the height of the caller's window: after
// each page a More prompt waits for a key (Enter or space: the next page; Q,
// Ctrl-C or Ctrl-D: the rest of that output is dropped up to the prompt that
// ends it; C: the rest without stopping). Nothing waits inside the pager: it
// holds what is not yet shown and lets it out when the key comes, so the
// board goes on serving every other channel meanwhile.
//
// A page is the window's height less the row of the More prompt, counted in
// rows: each line end, and each time a line runs past the window's width.
// Escape sequences take no room. A new page begins whenever the caller types
// a line. The last row may take the end of the output without a prompt (the
// question the caller answers next), so the pager holds back a row that
// starts below a full page until it knows whether a line end follows or the
// output is over (turn_over).
//
// The output it is given comes in pieces (each text the host emits); the
// last piece before the host waits for input is the prompt, and dropping
// never takes it: Q shows it at once. Output held past the pager's limit is
// dropped too, up to the prompt, with a line that says so; dropping() tells
// whoever produces output that the rest goes nowhere.
//
// The pager only decides: what it gives to send is UTF-8 for the channel's
// sink, and whether it wants keys one at a time (waiting()) is for the door.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane {

class pager {
 public:
  static constexpr size_t no_piece = std::string::npos;
  static constexpr unsigned default_height = 24;
  static constexpr unsigned default_width = 80;

  // Paging on or off; off, everything held goes to out and the pager only
  // passes output on.
  void set_paging(bool on, std::string& out);
  bool paging() const { return on_; }
  // The window in character cells; 0 is not known (24 rows, 80 columns).
  void set_window(unsigned width, unsigned height);
  // Whether the More prompt may use escape sequences.
  void set_ansi(bool ansi) { ansi_ = ansi; }
  // Bytes held at most before the rest is dropped (see above).
  void set_hold_limit(size_t bytes) { hold_limit_ = bytes; }

  // Output to page; piece_start is where in text the latest piece begins
  // (no_piece: text goes on with the piece before). What may be shown now is
  // appended to out.
  void write(std::string_view text, size_t piece_start, std::string& out);
  // Output to page ahead of more in the same turn (none of it is the
  // prompt): held as write would hold it, with nothing shown before the
  // rest comes, so that dropping() tells at once whether the rest goes
  // nowhere. Off, it passes straight to out as write does.
  void write_ahead(std::string_view text, std::string& out);
  // The host has done with the caller's line and waits for the next one: a
  // last row held back goes out, and dropping ends.
  void turn_over(std::string& out);
  // The caller typed a line: a new page begins, and non-stop ends.
  void line_typed();

  // True while a More prompt waits for its key.
  bool waiting() const { return at_more_; }
  // A key at the More prompt (UTF-8, "\r" for Enter, "\x03" for Ctrl-C).
  // Returns whether the key had a use there; keys it has no use for change
  // nothing (and neither does any key while no More prompt waits).
  bool take_key(std::string_view key, std::string& out);
  // A line typed at the More prompt, by a door that sends lines only: its
  // first character is the key, an empty line is Enter.
  void take_line(std::string_view line, std::string& out);

  // True while output given to write goes nowhere until the next prompt.
  bool dropping() const { return dropping_; }
  // Sends everything held, at once, and forgets the page (the visit ends).
  void release(std::string& out);

 private:
  struct position {
    unsigned rows = 0;    // rows this page has filled
    unsigned column = 0;  // columns filled on the row being written
    bool in_escape = false;
    bool in_csi = false;
  };

  unsigned page_rows() const;
  // Walks text from at: where the row below a full page begins (npos when
  // the page does not fill), leaving at there.
  size_t page_end(std::string_view text, position& at) const;
  // True when text, written from the start of a row, ends that row.
  bool ends_a_row(std::string_view text) const;
  void advance(std::string_view text, position& at) const;
  // Walks the one unit text starts with (a byte of an escape sequence or a
  // control, or a character); returns its length in bytes.
  size_t step(std::string_view text, position& at) const;
  void pump(std::string& out);
  void send(size_t bytes, std::string& out);
  void show_more(std::string& out);
  void leave_more(std::string& out);
  void drop_to_prompt(std::string& out);
  void hold(std::string_view text, size_t piece_start);

  bool on_ = false;
  bool ansi_ = false;
  unsigned width_ = default_width;
  unsigned height_ = default_height;
  size_t hold_limit_ = 1 << 20;

  position page_;
  std::string held_;             // output not shown yet
  size_t prompt_at_ = no_piece;  // where in held_ the latest piece begins
  size_t kept_from_ = 0;         // while dropping: what of held_ stays
  bool at_more_ = false;
  bool non_stop_ = false;
  bool dropping_ = false;
  bool more_shown_wide_ = false;
};

}  // namespace korvane
