// The pager's page arithmetic and its More prompt. Rows are counted the way a
// terminal fills them: a character written past the last column starts a
// new row, a line end ends one, a carriage return goes back to the first
// column; a line exactly as wide as the window and its line end take one row.
// A character takes the columns a terminal draws it in: a wide one that
// does not fit in the row's last column starts the next row, a combining
// mark takes none.
#include "server/channels/pager.h"

#include <algorithm>

#include "server/text/columns.h"
#include "server/text/utf8.h"

namespace korvane {
namespace {

constexpr std::string_view more_wide = "-- More -- Enter or space: next page, Q: stop, C: non-stop ";
constexpr std::string_view more_narrow = "-- More -- ";
constexpr std::string_view left_out =
    "\n[The rest of this is left out: it was more than the board holds for one caller at a time.]\n";
constexpr unsigned tab_stop = 8;

}  // namespace

void pager::set_paging(bool on, std::string& out) {
  if (!on) release(out);
  on_ = on;
}

void pager::set_window(unsigned width, unsigned height) {
  width_ = width ? width : default_width;
  height_ = height ? height : default_height;
}

unsigned pager::page_rows() const { return height_ > 1 ? height_ - 1 : 1; }

void pager::advance(std::string_view text, position& at) const {
  while (!text.empty()) text.remove_prefix(step(text, at));
}

size_t pager::step(std::string_view text, position& at) const {
  auto c = static_cast<unsigned char>(text.front());
  if (at.in_csi) {
    if (c >= 0x40 && c <= 0x7E) at.in_csi = false;
    return 1;
  }
  if (at.in_escape) {
    at.in_escape = false;
    at.in_csi = c == '[';
    return 1;
  }
  switch (c) {
    case 0x1B: at.in_escape = true; return 1;
    case '\n': ++at.rows; at.column = 0; return 1;
    case '\r': at.column = 0; return 1;
    case '\b': if (at.column > 0) --at.column; return 1;
    case '\t': at.column = std::min(width_, (at.column / tab_stop + 1) * tab_stop); return 1;
    default: break;
  }
  if (c < 0x20 || c == 0x7F) return 1;
  size_t length = 1;
  unsigned columns = 1;
  if (c >= 0x80 && c < 0xC0) {
    columns = 0;  // the rest of a character begun in an earlier piece
  } else if (c >= 0x80) {
    utf8_unit u = next_utf8(text);
    length = u.length;
    if (u.status == utf8_status::character) columns = static_cast<unsigned>(text_columns(text.substr(0, length)));
  }
  if (columns == 0) return length;
  if (at.column + columns > width_) {
    ++at.rows;
    at.column = 0;
  }
  at.column += columns;
  return length;
}

size_t pager::page_end(std::string_view text, position& at) const {
  const unsigned rows = page_rows();
  if (at.rows >= rows) return 0;
  for (size_t i = 0; i < text.size();) {
    position before = at;
    size_t length = step(text.substr(i), at);
    if (at.rows < rows) {
      i += length;
      continue;
    }
    // A line end closes the last row of the page; a wrap starts the row
    // below with this very character.
    if (text[i] == '\n') return i + 1;
    at = before;
    return i;
  }
  return std::string::npos;
}

bool pager::ends_a_row(std::string_view text) const {
  position at = page_;
  const unsigned limit = std::max(at.rows, page_rows());
  advance(text, at);
  return at.rows > limit;
}

void pager::send(size_t bytes, std::string& out) {
  bytes = std::min(bytes, held_.size());
  std::string_view sent(held_.data(), bytes);
  out.append(sent);
  advance(sent, page_);
  held_.erase(0, bytes);
  if (prompt_at_ != no_piece) prompt_at_ = prompt_at_ >= bytes ? prompt_at_ - bytes : no_piece;
  kept_from_ = kept_from_ >= bytes ? kept_from_ - bytes : 0;
}

void pager::pump(std::string& out) {
  if (at_more_ || held_.empty()) return;
  if (!on_ || non_stop_) return send(held_.size(), out);
  position at = page_;
  size_t end = page_end(held_, at);
  if (end == std::string::npos) return send(held_.size(), out);
  send(end, out);
  // What is left starts below a full page: a row that ends the output may
  // stand on the last row, anything longer waits for the key.
  if (!held_.empty() && ends_a_row(held_)) show_more(out);
}

void pager::show_more(std::string& out) {
  at_more_ = true;
  if (page_.column > 0) out += '\n';
  more_shown_wide_ = width_ > more_wide.size();
  std::string_view prompt = more_shown_wide_ ? more_wide : more_narrow;
  if (ansi_) {
    out += "\x1b[7m";
    out += prompt;
    out += "\x1b[0m";
  } else {
    out += prompt;
  }
}

void pager::leave_more(std::string& out) {
  if (!at_more_) return;
  at_more_ = false;
  if (ansi_) {
    out += "\r\x1b[K";
  } else {
    out += '\r';
    out.append((more_shown_wide_ ? more_wide : more_narrow).size(), ' ');
    out += '\r';
  }
  page_ = position{};
}

void pager::drop_to_prompt(std::string& out) {
  if (ansi_) out += "\x1b[0m";  // what was dropped may have left a colour on
  if (prompt_at_ != no_piece) held_.erase(0, prompt_at_);
  prompt_at_ = no_piece;
  kept_from_ = 0;
  non_stop_ = true;
  pump(out);
}

void pager::hold(std::string_view text, size_t piece_start) {
  if (dropping_) {
    // Only the latest piece is kept: it may be the prompt.
    if (piece_start != no_piece) {
      held_.resize(kept_from_);
      text.remove_prefix(piece_start);
      prompt_at_ = kept_from_;
    }
    size_t room = hold_limit_ - std::min(hold_limit_, held_.size() - kept_from_);
    held_.append(text.substr(0, room));
    return;
  }
  size_t before = held_.size();
  held_.append(text);
  if (piece_start != no_piece) prompt_at_ = before + piece_start;
  if (held_.size() <= hold_limit_) return;

  // Past the limit: keep what fits, at a line end, and the latest piece.
  size_t cut = hold_limit_;
  if (prompt_at_ != no_piece) cut = std::min(cut, prompt_at_);
  size_t line_end = held_.rfind('\n', cut == 0 ? 0 : cut - 1);
  if (line_end != std::string::npos) cut = line_end + 1;
  std::string latest;
  if (prompt_at_ != no_piece && prompt_at_ >= cut) latest = held_.substr(prompt_at_, hold_limit_);
  held_.resize(cut);
  held_ += left_out;
  kept_from_ = held_.size();
  held_ += latest;
  prompt_at_ = kept_from_;
  dropping_ = true;
}

void pager::write(std::string_view text, size_t piece_start, std::string& out) {
  if (text.empty()) return;
  if (!on_ && held_.empty()) {
    out.append(text);
    return;
  }
  hold(text, piece_start);
  pump(out);
}

void pager::write_ahead(std::string_view text, std::string& out) {
  if (text.empty()) return;
  if (!on_ && held_.empty()) {
    out.append(text);
    return;
  }
  hold(text, text.size());
}

void pager::turn_over(std::string& out) {
  dropping_ = false;
  kept_from_ = 0;
  if (!at_more_) send(held_.size(), out);
}

void pager::line_typed() {
  if (at_more_) return;
  page_ = position{};
  non_stop_ = false;
}

bool pager::take_key(std::string_view key, std::string& out) {
  if (!at_more_) return false;
  if (key == "\r" || key == " ") {
    leave_more(out);
    pump(out);
  } else if (key == "q" || key == "Q" || key == "\x03" || key == "\x04") {
    leave_more(out);
    drop_to_prompt(out);
  } else if (key == "c" || key == "C") {
    leave_more(out);
    non_stop_ = true;
    pump(out);
  } else {
    return false;
  }
  return true;
}

void pager::take_line(std::string_view line, std::string& out) {
  if (line.empty()) {
    take_key("\r", out);
    return;
  }
  size_t first = 1;
  while (first < line.size() && (static_cast<unsigned char>(line[first]) & 0xC0) == 0x80) ++first;
  take_key(line.substr(0, first), out);
}

void pager::release(std::string& out) {
  leave_more(out);
  send(held_.size(), out);
  page_ = position{};
  prompt_at_ = no_piece;
  kept_from_ = 0;
  non_stop_ = false;
  dropping_ = false;
}

}  // namespace korvane
