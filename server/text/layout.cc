// Wrapping and table columns for a window. Text is walked as runs of
// characters and ANSI escape sequences: a run is measured and cut with
// columns.h, an escape is kept whole and takes no room.
#include "server/text/layout.h"

#include <algorithm>

#include "server/text/columns.h"

namespace korvane {
namespace {

// Bytes of the escape sequence that starts text (text[0] is ESC), as the
// channel's ANSI stripping reads them.
size_t escape_length(std::string_view text) {
  if (text.size() > 1 && text[1] == '[') {
    size_t j = 2;
    while (j < text.size() && !(text[j] >= 0x40 && text[j] <= 0x7E)) ++j;
    return std::min(j + 1, text.size());
  }
  return std::min<size_t>(2, text.size());
}

// The longest start of text that takes at most columns on screen, without
// cutting a glyph or an escape; escapes right after it go with it.
std::string_view first_shown_columns(std::string_view text, size_t columns) {
  size_t at = 0, taken = 0;
  while (at < text.size()) {
    if (text[at] == '\x1b') {
      at += escape_length(text.substr(at));
      continue;
    }
    size_t run_end = text.find('\x1b', at);
    if (run_end == std::string_view::npos) run_end = text.size();
    std::string_view run = text.substr(at, run_end - at);
    std::string_view fits = first_columns(run, columns - taken);
    taken += text_columns(fits);
    at += fits.size();
    if (fits.size() < run.size()) break;
  }
  return text.substr(0, at);
}

// The first glyph of text (with any escapes before it), for a room too
// narrow to take even that: each line still moves on.
std::string_view first_glyph(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && text[at] == '\x1b') at += escape_length(text.substr(at));
  if (at == text.size()) return text;
  std::string_view rest = text.substr(at);
  // The widest glyph takes two columns: a start of at most two that holds
  // more than escapes is one glyph or more.
  std::string_view one = first_columns(rest, 1);
  if (one.empty()) one = first_columns(rest, 2);
  if (one.empty()) one = rest.substr(0, 1);
  return text.substr(0, at + one.size());
}

struct line_builder {
  size_t room;
  std::string indent;
  size_t indent_columns;
  std::string out;
  size_t column;      // where the line being built has got to
  bool empty = true;  // nothing but the indent on it yet
  // Where the blanks before the last word placed begin, and where the word
  // does; npos when that word began its row or was cut.
  size_t last_break = std::string::npos, last_word = std::string::npos;

  void new_line() {
    out += '\n';
    out += indent;
    column = indent_columns;
    empty = true;
  }

  // Places word (its own trailing blanks included), after blanks when the
  // line has something on it already.
  void place(std::string_view blanks, std::string_view word) {
    size_t width = shown_columns(word);
    if (!empty && column + blanks.size() + width > room) new_line();
    last_break = empty ? std::string::npos : out.size();
    if (!empty) {
      out += blanks;
      column += blanks.size();
    }
    last_word = out.size();
    // A word wider than a whole line is cut where the line ends.
    while (column + width > room) {
      std::string_view part = first_shown_columns(word, room > column ? room - column : 0);
      if (part.empty() && empty) part = first_glyph(word);
      if (!part.empty()) {
        out += part;
        word.remove_prefix(part.size());
        width = shown_columns(word);
      }
      if (word.empty()) break;
      new_line();
      last_break = std::string::npos;
    }
    out += word;
    column += width;
    empty = false;
  }
};

// Where the lines a broken line goes on to start: under its text when it
// begins with a label set off by two blanks or more ("  M  Your mailbox"),
// else at its own indent. An indent that would leave less than half the
// room is not kept: those lines start at the window's edge.
size_t hanging_indent(std::string_view line, size_t lead, size_t room) {
  size_t label_end = line.find(' ', lead);
  if (label_end != std::string_view::npos) {
    size_t text = line.find_first_not_of(' ', label_end);
    if (text != std::string_view::npos && text - label_end >= 2) {
      size_t hang = lead + shown_columns(line.substr(lead, label_end - lead)) + (text - label_end);
      if (hang <= room / 2) return hang;
    }
  }
  return lead <= room / 2 ? lead : 0;
}

// One line of text (no '\n'), from column start; its last row leaves
// answer columns free when it can.
void wrap_line(std::string_view line, size_t room, size_t start, size_t answer, std::string& out) {
  if (start + shown_columns(line) + answer <= room) {
    out += line;
    return;
  }
  size_t lead = line.find_first_not_of(' ');
  if (lead == std::string_view::npos) lead = line.size();
  std::string indent(hanging_indent(line, lead, room), ' ');
  // Text before start is on the line already: a first word that does not
  // fit goes to the next line rather than being cut.
  line_builder b{room, indent, indent.size(), {}, start, start == 0};
  b.out += line.substr(0, lead);
  b.column += lead;
  if (b.column > room) b.new_line();
  size_t at = lead;
  std::string_view blanks;
  while (at < line.size()) {
    size_t word_end = line.find(' ', at);
    if (word_end == std::string_view::npos) word_end = line.size();
    size_t next = line.find_first_not_of(' ', word_end);
    // The blanks after the last word stay with it.
    if (next == std::string_view::npos) word_end = next = line.size();
    b.place(blanks, line.substr(at, word_end - at));
    blanks = line.substr(word_end, next - word_end);
    at = next;
  }
  // A prompt that ends too near the edge for its answer: its last word goes
  // on to a row of its own.
  if (answer > 0 && b.column + answer > room && b.last_break != std::string::npos) {
    std::string word = b.out.substr(b.last_word);
    b.out.resize(b.last_break);
    b.new_line();
    b.out += word;
  }
  out += b.out;
}

}  // namespace

size_t line_room(unsigned window_width) {
  unsigned width = window_width == 0 ? 80 : window_width;
  return width > 1 ? width - 1 : 1;
}

size_t shown_columns(std::string_view text) {
  size_t columns = 0, at = 0;
  while (at < text.size()) {
    if (text[at] == '\x1b') {
      at += escape_length(text.substr(at));
      continue;
    }
    size_t run_end = text.find('\x1b', at);
    if (run_end == std::string_view::npos) run_end = text.size();
    columns += text_columns(text.substr(at, run_end - at));
    at = run_end;
  }
  return columns;
}

size_t column_after(std::string_view text, size_t start) {
  size_t end = text.rfind('\n');
  if (end == std::string_view::npos) return start + shown_columns(text);
  return shown_columns(text.substr(end + 1));
}

size_t answer_room(size_t room) { return std::min<size_t>(room / 4, 12); }

std::string wrap_text(std::string_view text, size_t room, size_t start, size_t answer) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  size_t at = 0;
  while (true) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
      wrap_line(text.substr(at), room, start, answer, out);
      break;
    }
    wrap_line(text.substr(at, end - at), room, start, 0, out);
    out += '\n';
    at = end + 1;
    start = 0;
  }
  return out;
}

// ---- tables -----------------------------------------------------------------

std::string table_layout::row(std::span<const std::string> cells) const {
  std::string line(indent, ' ');
  bool first = true;
  for (size_t i = 0; i < widths.size(); ++i) {
    if (widths[i] == 0) continue;
    if (!first) line.append(gap, ' ');
    first = false;
    std::string_view cell = i < cells.size() ? std::string_view(cells[i]) : std::string_view();
    line += pad_to_columns(first_shown_columns(cell, widths[i]), widths[i]);
  }
  size_t kept = line.find_last_not_of(' ');
  line.resize(kept == std::string::npos ? 0 : kept + 1);
  return line;
}

std::string table_layout::heading_row(std::span<const table_column> columns) const {
  std::vector<std::string> headings;
  for (const table_column& c : columns) headings.push_back(c.heading);
  return row(headings);
}

table_layout choose_columns(std::span<const table_column> columns, std::span<const std::vector<std::string>> rows,
                            size_t room, size_t indent, size_t gap) {
  const size_t n = columns.size();
  std::vector<size_t> natural(n), least(n);
  for (size_t i = 0; i < n; ++i) {
    size_t widest = shown_columns(columns[i].heading);
    for (const auto& r : rows)
      if (i < r.size()) widest = std::max(widest, shown_columns(r[i]));
    if (columns[i].most > 0) widest = std::min(widest, columns[i].most);
    natural[i] = std::max<size_t>(widest, 1);
    size_t floor = columns[i].least > 0 ? columns[i].least : shown_columns(columns[i].heading);
    least[i] = std::clamp<size_t>(floor, 1, natural[i]);
  }
  std::vector<bool> shown(n, true);
  size_t shown_count = n;
  table_layout layout{indent, gap, {}};
  while (true) {
    layout.widths.assign(n, 0);
    size_t total = indent + (shown_count > 0 ? gap * (shown_count - 1) : 0);
    for (size_t i = 0; i < n; ++i)
      if (shown[i]) total += layout.widths[i] = natural[i];
    // The widest column gives a column first: the table narrows evenly.
    while (total > room) {
      size_t widest = n;
      for (size_t i = 0; i < n; ++i)
        if (shown[i] && layout.widths[i] > least[i] && (widest == n || layout.widths[i] >= layout.widths[widest]))
          widest = i;
      if (widest == n) break;
      --layout.widths[widest];
      --total;
    }
    if (total <= room || shown_count <= 1) break;
    size_t dropped = n;
    for (size_t i = 0; i < n; ++i)
      if (shown[i] && (dropped == n || columns[i].keep <= columns[dropped].keep)) dropped = i;
    shown[dropped] = false;
    --shown_count;
  }
  // One column left and still too wide: it takes what room there is.
  if (shown_count == 1) {
    for (size_t i = 0; i < n; ++i)
      if (shown[i] && indent + layout.widths[i] > room) layout.widths[i] = room > indent ? room - indent : 1;
  }
  return layout;
}

std::string format_table(std::span<const table_column> columns, std::span<const std::vector<std::string>> rows,
                         size_t room) {
  table_layout layout = choose_columns(columns, rows, room);
  std::string out = layout.heading_row(columns) + "\n";
  for (const auto& r : rows) out += layout.row(r) + "\n";
  return out;
}

}  // namespace korvane
