// The source parser: a message file's source (korvane.msg) read into a
// catalog, with the line of each entry and of each directive that takes a
// value, for the check's findings. A fault names the file and the line; a
// text whose closing quote is missing is reported where it begins, not where
// the parse stumbles over what it swallowed. The first fault throws, or, when
// the faults are collected, the parse takes up again at the next entry: after
// an unterminated text at the first entry it swallowed, else at the next
// line that begins like an entry.
#include <algorithm>
#include <optional>
#include <set>

#include "server/charset/charset.h"
#include "server/messages/message_file.h"
#include "server/messages/message_parts.h"
#include "server/text/utf8.h"

namespace korvane {
namespace {

using namespace message_parts;

class source_parser {
 public:
  source_parser(std::string_view text, const std::string& name, std::vector<message_diagnostic>* faults)
      : text_(text), name_(name), faults_(faults) {}

  message_source parse() {
    for (;;) {
      skip_space_and_comments();
      if (at_end()) break;
      if (!faults_) {
        parse_entry();
        continue;
      }
      try {
        parse_entry();
      } catch (const message_file_error& e) {
        faults_->push_back({true, e.what(), fault_line_});
        recover();
      }
    }
    size_t breaks = static_cast<size_t>(std::count(text_.begin(), text_.end(), '\n'));
    bool open_last_line = !text_.empty() && text_.back() != '\n';
    lines_.last_line = std::max<int>(1, static_cast<int>(breaks + (open_last_line ? 1 : 0)));
    return message_source{std::move(catalog_), std::move(lines_)};
  }

 private:
  void parse_entry() {
    ++entry_;
    entry_number_ = 0;
    entry_faults_ = nullptr;
    blamed_suspect_ = false;
    int line = line_;
    std::string keyword = read_word();
    if (keyword == "option") {
      parse_option(line);
    } else if (keyword == "message") {
      parse_message(line);
    } else if (keyword == "encoding") {
      parse_encoding(line);
    } else {
      fail(line, "unknown keyword \"" + shown(keyword) + "\" (expected encoding, option or message)");
    }
    end_of_entry(keyword);
  }

  // After a fault: an unterminated text gives back the entries it swallowed,
  // and is itself left out; any other faulty entry is marked so that the
  // check says no more of it, and the rest of its lines are skipped.
  void recover() {
    if (blamed_suspect_) {
      drop_entries_from(suspect_.line);
      suspect_.faulty->insert(suspect_.number);
      pos_ = suspect_.inner_entry_pos;
      line_ = suspect_.inner_entry_line;
      suspect_ = {};
      return;
    }
    if (entry_faults_) entry_faults_->insert(entry_number_);
    skip_comment();
    while (!at_end()) {
      advance();  // the line end
      if (entry_starts_here()) return;
      skip_comment();
    }
  }

  // Forgets every entry whose keyword is at line or below it.
  void drop_entries_from(int line) {
    auto drop = [line](std::map<int, int>& lines, auto&& forget) {
      for (auto it = lines.begin(); it != lines.end();) {
        if (it->second < line) {
          ++it;
          continue;
        }
        forget(it->first);
        it = lines.erase(it);
      }
    };
    drop(lines_.options, [&](int number) { catalog_.options.erase(number); });
    drop(lines_.messages, [&](int number) {
      catalog_.messages.erase(number);
      lines_.directives.erase(number);
    });
  }

  // A text whose closing quote is missing runs on into the entries after it
  // and ends at the next entry's opening quote; what follows is then read
  // wrongly and fails there. A text that took in a line beginning like an
  // entry is kept as the suspect, and a failure in its own entry or the next
  // one is reported as the suspect's unterminated text, at its own line.
  struct unterminated_suspect {
    int entry = 0;
    int line = 0;
    int inner_entry_line = 0;
    size_t inner_entry_pos = 0;  // where that entry's line begins
    std::string owner;
    std::set<int>* faulty = nullptr;  // the suspect's kind of entry, and its number
    int number = 0;
  };

  [[noreturn]] void fail(int line, const std::string& what) {
    if (suspect_.entry != 0 && entry_ <= suspect_.entry + 1) {
      blamed_suspect_ = true;
      fault_line_ = suspect_.line;
      throw message_file_error(name_ + ":" + std::to_string(suspect_.line) + ": " + suspect_.owner +
                               ": unterminated text (no closing \" before the entry at line " +
                               std::to_string(suspect_.inner_entry_line) + ")");
    }
    fault_line_ = line;
    throw message_file_error(name_ + ":" + std::to_string(line) + ": " + what);
  }

  // True when the source at pos_ (the start of a line) reads like the start
  // of an entry: blanks, "message" or "option", blanks, a digit.
  bool entry_starts_here() const {
    size_t at = pos_;
    while (at < text_.size() && is_blank(text_[at])) ++at;
    for (std::string_view keyword : {std::string_view("message"), std::string_view("option")}) {
      if (text_.substr(at, keyword.size()) != keyword) continue;
      size_t after = at + keyword.size();
      if (after >= text_.size() || !is_blank(text_[after])) continue;
      while (after < text_.size() && is_blank(text_[after])) ++after;
      if (after < text_.size() && text_[after] >= '0' && text_[after] <= '9') return true;
    }
    return false;
  }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  void advance() {
    if (text_[pos_] == '\n') ++line_;
    ++pos_;
  }
  static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

  void skip_comment() {
    while (!at_end() && peek() != '\n') advance();
  }
  void skip_space_and_comments() {
    while (!at_end()) {
      if (is_blank(peek()) || peek() == '\n') {
        advance();
      } else if (peek() == '#') {
        skip_comment();
      } else {
        break;
      }
    }
  }
  void skip_blanks() {
    while (!at_end() && is_blank(peek())) advance();
  }

  // A run of characters up to a blank, a line end, a quote or a comment.
  std::string read_word() {
    size_t start = pos_;
    while (!at_end() && !is_blank(peek()) && peek() != '\n' && peek() != '"' && peek() != '#') advance();
    if (pos_ == start && !at_end() && peek() == '"') advance();  // a stray quote is its own word
    return std::string(text_.substr(start, pos_ - start));
  }

  int read_number(const std::string& keyword) {
    skip_blanks();
    int line = line_;
    std::string word = read_word();
    if (word.empty()) fail(line, "bad number: " + keyword + " needs a number");
    int value = 0;
    for (char c : word) {
      if (c < '0' || c > '9') fail(line, "bad number \"" + shown(word) + "\" after " + keyword);
      value = value * 10 + (c - '0');
      if (value > highest_number) fail(line, "bad number " + word + " (1 to 32767)");
    }
    if (value < 1) fail(line, "bad number " + word + " (1 to 32767)");
    return value;
  }

  void parse_option(int line) {
    int number = read_number("option");
    check_unique(lines_.options, number, "option", line);
    entry_number_ = number;
    entry_faults_ = &lines_.faulty_options;
    skip_blanks();
    std::string kind = read_word();
    message_option option;
    if (kind == "key") {
      option.kind = message_option::key;
      option.key_name = read_text("option " + std::to_string(number) + " key");
      if (option.key_name.empty()) fail(line, "option " + std::to_string(number) + " key: the key name is empty");
    } else if (kind == "yesno") {
      option.kind = message_option::yes_no;
      skip_blanks();
      std::string answer = read_word();
      if (answer == "yes") {
        option.yes = true;
      } else if (answer == "no") {
        option.yes = false;
      } else {
        fail(line_, "option " + std::to_string(number) + " yesno: expected yes or no, found \"" + shown(answer) + "\"");
      }
    } else {
      fail(line, "option " + std::to_string(number) + ": unknown kind \"" + shown(kind) + "\" (expected key or yesno)");
    }
    catalog_.options[number] = std::move(option);
  }

  // "encoding cp437" or "encoding utf-8": what the texts after it are
  // written in. Once, before the first option or message.
  void parse_encoding(int line) {
    if (encoding_line_ != 0)
      fail(line, "a second encoding (the first is at line " + std::to_string(encoding_line_) + ")");
    if (!lines_.options.empty() || !lines_.messages.empty())
      fail(line, "the encoding comes before the first option or message");
    skip_blanks();
    std::string name = read_word();
    std::optional<charset> named = charset_named(name);
    if (!named) fail(line, "unknown encoding \"" + shown(name) + "\" (expected utf-8 or cp437)");
    encoding_ = *named;
    encoding_line_ = line;
  }

  void parse_message(int line) {
    int number = read_number("message");
    check_unique(lines_.messages, number, "message", line);
    entry_number_ = number;
    entry_faults_ = &lines_.faulty_messages;
    catalog_.messages[number] = read_text("message " + std::to_string(number), &lines_.directives[number]);
  }

  void check_unique(std::map<int, int>& lines, int number, const char* what, int line) {
    auto [it, added] = lines.emplace(number, line);
    if (!added)
      fail(line, std::string("duplicate ") + what + " number " + std::to_string(number) + " (first at line " +
                     std::to_string(it->second) + ")");
  }

  // A quoted text starting on the current line; checks its directives and
  // gives the line of each one that takes a value.
  std::string read_text(const std::string& owner, std::vector<int>* directive_lines = nullptr) {
    skip_blanks();
    int start_line = line_;
    if (peek() != '"') fail(start_line, owner + ": expected a text in double quotes");
    advance();
    std::string text;
    std::vector<int> line_of;  // source line of each character of text
    int inner_entry_line = 0;
    size_t inner_entry_pos = 0;
    for (;;) {
      if (at_end()) fail(start_line, owner + ": unterminated text (no closing \")");
      char c = peek();
      int line = line_;
      advance();
      if (c == '"') break;
      if (c == '\n' && inner_entry_line == 0 && entry_starts_here()) {
        inner_entry_line = line_;
        inner_entry_pos = pos_;
      }
      if (c == '\n' || c == '\r') continue;  // a line break in the source is not part of the text
      if (c == '\0') fail(line, owner + ": a NUL byte in the text (a text cannot hold a NUL)");
      if (c != '\\') {
        text += c;
        line_of.push_back(line);
        continue;
      }
      if (at_end()) fail(start_line, owner + ": unterminated text (no closing \")");
      char e = peek();
      advance();
      char decoded = 0;
      switch (e) {
        case 'n': decoded = '\n'; break;
        case 'r': decoded = '\r'; break;
        case 't': decoded = '\t'; break;
        case 'e': decoded = '\x1B'; break;
        case '\\': decoded = '\\'; break;
        case '"': decoded = '"'; break;
        case 'x': decoded = read_hex_escape(line); break;
        default:
          fail(line, "bad escape \"\\" + shown(std::string_view(&e, 1)) + "\" (use \\n \\r \\t \\e \\\\ \\\" or \\xHH)");
      }
      text += decoded;
      line_of.push_back(line);
    }
    if (inner_entry_line != 0)
      suspect_ = {entry_, start_line, inner_entry_line, inner_entry_pos, owner, entry_faults_, entry_number_};
    std::vector<int> lines = check_directives(text, line_of);
    if (directive_lines) *directive_lines = std::move(lines);
    return in_utf8(text, line_of, owner);
  }

  // The board keeps its texts in UTF-8: a CP437 file's text is converted,
  // and a text of a UTF-8 file must be UTF-8 (after its escapes), or every
  // caller would be shown broken bytes.
  std::string in_utf8(const std::string& text, const std::vector<int>& line_of, const std::string& owner) {
    if (encoding_ == charset::cp437) return utf8_from_cp437(text);
    for (size_t at = 0; at < text.size();) {
      utf8_unit u = next_utf8(std::string_view(text).substr(at));
      if (u.status == utf8_status::character) {
        at += u.length;
        continue;
      }
      fail(line_of[at], owner + ": the bytes " + shown(std::string_view(text).substr(at, u.length)) +
                            " are no UTF-8 (a file written in CP437 says encoding cp437 before its first entry)");
    }
    return text;
  }

  char read_hex_escape(int line) {
    int value = 0;
    for (int digit = 0; digit < 2; ++digit) {
      char h = peek();
      int v = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
      if (v < 0) fail(line, "bad escape: \\x needs two hex digits");
      advance();
      value = value * 16 + v;
    }
    if (value == 0) fail(line, "bad escape \\x00: a text cannot hold a NUL");
    return static_cast<char>(value);
  }

  std::vector<int> check_directives(const std::string& text, const std::vector<int>& line_of) {
    std::vector<int> value_lines;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '%') continue;
      directive d = read_directive(text, i);
      std::string piece = shown(std::string_view(text).substr(i, d.length));
      if (d.status == directive::no_conversion) {
        if (d.length == 1) fail(line_of[i], "bad directive: a % ends the text (write %% for a percent sign)");
        fail(line_of[i], "bad directive \"" + piece + "\": a width without a directive");
      }
      if (d.status == directive::bad_conversion) {
        if (d.width > widest_directive) fail(line_of[i], "bad directive \"" + piece + "\": width above 999");
        fail(line_of[i], "bad directive \"" + piece + "\" (use %s %d %u %c or %%, with - and a width)");
      }
      if (d.status == directive::ok) value_lines.push_back(line_of[i]);
      i += d.length - 1;
    }
    return value_lines;
  }

  // After an entry only blanks and a comment may follow on its line.
  void end_of_entry(const std::string& keyword) {
    skip_blanks();
    if (peek() == '#') skip_comment();
    if (!at_end() && peek() != '\n') {
      int line = line_;
      size_t start = pos_;
      skip_comment();
      fail(line, "trailing junk after the " + keyword + ": \"" + shown(text_.substr(start, pos_ - start)) + "\"");
    }
  }

  std::string_view text_;
  const std::string& name_;
  std::vector<message_diagnostic>* faults_;  // null: the first fault throws
  int entry_number_ = 0;                     // of the entry being read, once known
  std::set<int>* entry_faults_ = nullptr;    // where a fault of it is marked
  bool blamed_suspect_ = false;              // the fault thrown is the suspect's
  int fault_line_ = 0;                       // where the fault thrown is placed
  charset encoding_ = charset::utf8;
  int encoding_line_ = 0;
  size_t pos_ = 0;
  int line_ = 1;
  int entry_ = 0;  // entries begun so far
  unterminated_suspect suspect_;
  message_catalog catalog_;
  message_source_lines lines_;
};

}  // namespace

message_source read_message_source(std::string_view text, const std::string& source_name,
                                   std::vector<message_diagnostic>* faults) {
  return source_parser(text, source_name, faults).parse();
}

message_catalog parse_message_source(std::string_view text, const std::string& source_name) {
  return read_message_source(text, source_name, nullptr).catalog;
}

}  // namespace korvane
