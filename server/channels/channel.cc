// Channel output and the line scanner behind the host's input operations.
//
// The scanner holds the line being handled (one line per input-routine call):
// a scan position, whether the current pass took a command character, and the
// words of the part of the line last split. input_words points into a copy
// of the line in which each word is NUL-terminated.
#include "server/channels/channel.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "server/editor/line_editor.h"
#include "server/runtime/runtime.h"

namespace {

constexpr size_t max_words = 256;

struct scanner_state {
  std::string line;            // the line as typed
  size_t position = 0;         // first character not yet handled
  bool took_character = false; // in this pass
  std::string word_text;       // NUL-separated words
  size_t segment_begin = 0;    // the part of line the words came from
  size_t segment_end = 0;
  std::string rejoined;
};

scanner_state& scanner() {
  static scanner_state state;
  return state;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Splits line[begin, end) into input_words.
void split_words(size_t begin, size_t end);

}  // namespace

extern "C" {
int16_t input_word_count = 0;
char* input_words[max_words + 1];
}

namespace {

char empty_word[1] = {0};

void split_words(size_t begin, size_t end) {
  scanner_state& s = scanner();
  s.segment_begin = begin;
  s.segment_end = end;
  s.word_text.assign(s.line, begin, end - begin);
  s.word_text.push_back('\0');
  input_word_count = 0;
  size_t i = 0;
  size_t n = s.word_text.size() - 1;
  while (i < n && input_word_count < static_cast<int16_t>(max_words)) {
    while (i < n && is_blank(s.word_text[i])) s.word_text[i++] = '\0';
    if (i >= n) break;
    input_words[input_word_count++] = &s.word_text[i];
    while (i < n && !is_blank(s.word_text[i])) ++i;
  }
  for (size_t k = 0; k < n; ++k)
    if (is_blank(s.word_text[k])) s.word_text[k] = '\0';
  for (int w = input_word_count; w <= static_cast<int>(max_words); ++w) input_words[w] = empty_word;
}

}  // namespace

namespace korvane {

channel::~channel() = default;

void channel::flush() {
  if (output.empty()) return;
  std::string text = ansi() ? std::move(output) : strip_ansi(output);
  output.clear();
  if (sink) sink(text);
}

std::string strip_ansi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\x1b') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '[') {
      // CSI: parameters and intermediates up to a final byte 0x40-0x7E.
      size_t j = i + 2;
      while (j < text.size() && !(text[j] >= 0x40 && text[j] <= 0x7E)) ++j;
      i = j;
    } else if (i + 1 < text.size()) {
      ++i;  // a two-byte escape
    }
  }
  return out;
}

namespace input_scanner {

void load_line(std::string_view line) {
  scanner_state& s = scanner();
  s.line.assign(line);
  s.position = 0;
  s.took_character = false;
  split_words(0, s.line.size());
}

}  // namespace input_scanner
}  // namespace korvane

using korvane::host_runtime;

extern "C" {

void host_emit_text(const char* text) {
  if (text && host_runtime().serving) host_runtime().serving->emit(text);
}

void host_flush_output(int channel_number) {
  auto& channels = host_runtime().channels;
  auto it = channels.find(channel_number);
  if (it != channels.end()) it->second->flush();
}

void host_set_input_limit(int channel_number, int limit) {
  auto& channels = host_runtime().channels;
  auto it = channels.find(channel_number);
  if (it == channels.end()) return;
  it->second->input_limit = static_cast<unsigned>(std::clamp(limit, 1, 255));
}

void host_begin_command_scan() { scanner().took_character = false; }

int host_next_command_char() {
  scanner_state& s = scanner();
  while (s.position < s.line.size() && is_blank(s.line[s.position])) ++s.position;
  if (s.position >= s.line.size()) return 0;
  s.took_character = true;
  unsigned char c = static_cast<unsigned char>(s.line[s.position++]);
  return std::toupper(c);
}

void host_reparse_input() {
  scanner_state& s = scanner();
  size_t begin = std::min(s.position, s.line.size());
  split_words(begin, s.line.size());
  s.position = s.line.size();
}

void host_rejoin_input() {
  scanner_state& s = scanner();
  std::string_view segment = std::string_view(s.line).substr(s.segment_begin, s.segment_end - s.segment_begin);
  size_t first = 0;
  while (first < segment.size() && is_blank(segment[first])) ++first;
  size_t last = segment.size();
  while (last > first && is_blank(segment[last - 1])) --last;
  s.rejoined.assign(segment.substr(first, last - first));
  input_words[0] = s.rejoined.data();
  input_word_count = s.rejoined.empty() ? 0 : 1;
  for (size_t w = 1; w <= max_words; ++w) input_words[w] = empty_word;
}

int host_command_scan_done() {
  scanner_state& s = scanner();
  if (!s.took_character) return 1;
  size_t p = s.position;
  while (p < s.line.size() && is_blank(s.line[p])) ++p;
  return p >= s.line.size() ? 1 : 0;
}

}  // extern "C"
