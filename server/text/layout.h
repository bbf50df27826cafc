// Laying the host's own texts out for a caller's window: wrapping them at
// blanks to the window's width, and choosing a table's columns from that
// width so that each row stays one line. Widths are columns as a terminal
// draws them (server/text/columns.h), with ANSI escape sequences taking
// none; a text is never cut inside a character, a glyph or an escape.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// The columns a line of host text may fill in a window window_width wide:
// one less than the width, so that no line ends in the last column (where
// many terminals wrap at once, leaving an empty row after it). A window of
// unknown width (0) is taken as 80 columns.
size_t line_room(unsigned window_width);

// Columns text takes on screen: as text_columns, but an ANSI escape
// sequence (CSI, or ESC and one byte) takes none.
size_t shown_columns(std::string_view text);

// Where the cursor is after text is shown from column start, with no
// wrapping: the columns after the last line end, or start and all of text.
size_t column_after(std::string_view text, size_t start);

// text with each of its lines ('\n' ends one) broken at blanks into lines
// of at most room columns, the first beginning at column start. A line
// that fits comes back byte for byte. The lines a broken line goes on to
// start under its text when it begins with a label set off by two blanks
// or more (a menu's "  M  Your mailbox"), else under its first word; not
// when that would take more than half the room. The blanks where it
// breaks are dropped, and the blanks after its
// last word (the space after a prompt) stay with that word. A word wider
// than the room is cut between glyphs. A text that ends without a line
// end (a prompt) ends at least answer columns before the room's end when
// moving its last word to a row of its own does that, so what is typed
// after it has room. REQUIRES: room > 0.
std::string wrap_text(std::string_view text, size_t room, size_t start = 0, size_t answer = 0);

// The columns a prompt leaves free for its answer in a room: a quarter of
// it, at most 12.
size_t answer_room(size_t room);

// One column of a table the host shows.
struct table_column {
  std::string heading;
  // Narrowest it is made before columns are left out; its cells are cut
  // to it. 0: the heading's width.
  size_t least = 0;
  // Widest it is ever shown; 0: as wide as its widest cell.
  size_t most = 0;
  // When even the least widths do not fit, columns are left out, the
  // lowest keep first (among equals, the rightmost). The column with the
  // highest keep is never left out.
  unsigned keep = 0;
};

// The widths chosen for a table's columns; a row is then always one line.
struct table_layout {
  size_t indent = 2;            // blanks before the first column
  size_t gap = 2;               // blanks between two columns shown
  std::vector<size_t> widths;   // each column's width; 0 for one left out

  // cells (one per column, in the columns' order; missing ones are empty)
  // as one line, each cut or padded to its column, with no blank after the
  // last cell and no line end.
  std::string row(std::span<const std::string> cells) const;
  // The headings of columns as a row.
  std::string heading_row(std::span<const table_column> columns) const;
};

// Chooses the widths of columns for rows so that a row fits in room
// columns: each column as wide as its widest cell (or heading, or most);
// when that is too wide, the widest columns narrow first, down to their
// least; when even that is too wide, columns are left out by keep. A
// table of one column left is cut to the room.
table_layout choose_columns(std::span<const table_column> columns, std::span<const std::vector<std::string>> rows,
                            size_t room, size_t indent = 2, size_t gap = 2);

// The heading row and the rows, each a line ending in '\n', laid out by
// choose_columns for room.
std::string format_table(std::span<const table_column> columns, std::span<const std::vector<std::string>> rows,
                         size_t room);

}  // namespace korvane
