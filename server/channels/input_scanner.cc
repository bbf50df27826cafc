// The line scanner; see input_scanner.h.
#include "server/channels/input_scanner.h"

#include <algorithm>
#include <cctype>

namespace korvane {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void input_scanner::load_line(std::string_view line) {
  line_.assign(line);
  position_ = 0;
  took_character_ = false;
  // Split at once, so the words are there before any pass; position_ stays at 0, so command
  // characters still start from the first one.
  split_words(0, line_.size());
}

void input_scanner::begin_pass() { took_character_ = false; }

int input_scanner::next_command_char() {
  while (position_ < line_.size() && is_blank(line_[position_])) ++position_;
  if (position_ >= line_.size()) return 0;
  took_character_ = true;
  // Through unsigned char, because toupper is undefined for negative values other than EOF.
  unsigned char c = static_cast<unsigned char>(line_[position_++]);
  return std::toupper(c);
}

void input_scanner::reparse() {
  size_t begin = std::min(position_, line_.size());
  split_words(begin, line_.size());
  // With the position at the end, next_command_char() returns 0 and done() is true even if this
  // pass took a character.
  position_ = line_.size();
}

void input_scanner::rejoin() {
  // Cut from line_, since split_words has turned the blanks in word_text_ into NULs.
  std::string_view segment = std::string_view(line_).substr(segment_begin_, segment_end_ - segment_begin_);
  size_t first = 0;
  while (first < segment.size() && is_blank(segment[first])) ++first;
  size_t last = segment.size();
  while (last > first && is_blank(segment[last - 1])) --last;
  rejoined_.assign(segment.substr(first, last - first));
  words_.clear();
  if (!rejoined_.empty()) words_.push_back(rejoined_.data());
}

bool input_scanner::done() const {
  if (!took_character_) return true;
  size_t p = position_;
  while (p < line_.size() && is_blank(line_[p])) ++p;
  return p >= line_.size();
}

void input_scanner::split_words(size_t begin, size_t end) {
  segment_begin_ = begin;
  segment_end_ = end;
  word_text_.assign(line_, begin, end - begin);
  // Ends the last word; added before pointers are taken, because growing the string could move its
  // buffer.
  word_text_.push_back('\0');
  words_.clear();
  size_t i = 0;
  size_t n = word_text_.size() - 1;
  while (i < n && words_.size() < max_words) {
    while (i < n && is_blank(word_text_[i])) word_text_[i++] = '\0';
    if (i >= n) break;
    words_.push_back(&word_text_[i]);
    while (i < n && !is_blank(word_text_[i])) ++i;
  }
  // A split that stops at max_words leaves the blank after the last word in place; here it becomes
  // that word's NUL.
  for (size_t k = 0; k < n; ++k)
    if (is_blank(word_text_[k])) word_text_[k] = '\0';
}

}  // namespace korvane
