// The line scanner behind the host's input operations: the host loads each
// line before calling a module's input routine; the module then takes command
// characters, or re-splits the rest of the line into words. One per channel.
//
// The scanner keeps the line as typed, a scan position, whether the current
// pass took a command character, and the words of the part of the line last
// split. The words point into a copy of that part in which each word is
// NUL-terminated; they stay valid until the next load, reparse or rejoin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class input_scanner {
 public:
  // A line gives at most this many words; the rest of it is not split.
  static constexpr size_t max_words = 256;

  input_scanner() = default;
  input_scanner(const input_scanner&) = delete;
  input_scanner& operator=(const input_scanner&) = delete;

  // Loads line (already cut to the channel's input limit) and splits it.
  void load_line(std::string_view line);
  // Starts a pass (host_begin_command_scan).
  void begin_pass();
  // The next character not yet handled, blanks skipped, letters in upper
  // case; 0 when none is left.
  int next_command_char();
  // Splits the rest of the line into words; the line is then used up.
  void reparse();
  // Makes the part last split one word, without its outer blanks (count 0
  // when that is empty).
  void rejoin();
  // True when this pass took no character, or only blanks remain.
  bool done() const;

  int16_t word_count() const { return static_cast<int16_t>(words_.size()); }
  // Word i, counted from 0; "" from word_count() on.
  char* word(size_t i) const { return i < words_.size() ? words_[i] : empty_word_; }

 private:
  void split_words(size_t begin, size_t end);

  std::string line_;
  size_t position_ = 0;          // first character not yet handled
  bool took_character_ = false;  // in this pass
  std::string word_text_;        // NUL-separated words
  size_t segment_begin_ = 0;     // the part of line_ the words came from
  size_t segment_end_ = 0;
  std::string rejoined_;
  std::vector<char*> words_;     // into word_text_ or rejoined_
  mutable char empty_word_[1] = {0};
};

}  // namespace korvane
