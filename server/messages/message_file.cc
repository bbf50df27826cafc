// Message files: the source parser, the check against what a module uses,
// the compiler to .mcv, the loader and the formatter. The parser, the check
// and the formatter read directives through one function (read_directive),
// and the check and the formatter agree on which value fits which directive
// through another (directive_takes), so a file that passes the check formats
// every value as the sysop wrote it. A compiled file is written beside its
// target and renamed over it: a reader sees the old file or the new one,
// never half of one.
#include "server/messages/message_file.h"

#include "server/charset/charset.h"
#include "server/text/utf8.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "server/crypto/sodium.h"

namespace korvane {

namespace {

// ---- directives ----------------------------------------------------------

constexpr int widest_directive = 999;

// What read_directive found. The callers step over length characters whatever the status is, so
// length is at least 1 even for a lone % at the end.
struct directive {
  enum status_type { ok, percent, bad_conversion, no_conversion } status = ok;
  bool left = false;   // the - flag
  // The least number of characters to show, 0 when none is given. Any width above 999 is held as
  // 1000, which marks it as too large.
  int width = 0;
  char conversion = 0; // s d u c
  size_t length = 0;   // characters of the format it spans, from the %
};

// Reads the directive whose % is at format[at].
directive read_directive(std::string_view format, size_t at) {
  // Reads left to right: the flag, the width, one l, the conversion. For %-5ld that gives left,
  // width 5, conversion d and length 5. It reports a fault only in status; what to do about it is
  // left to the caller.
  directive d;
  size_t i = at + 1;
  if (i < format.size() && format[i] == '%') {
    d.status = directive::percent;
    d.length = 2;
    return d;
  }
  // Only one - is taken; a second one is read as the conversion and refused.
  if (i < format.size() && format[i] == '-') {
    d.left = true;
    ++i;
  }
  // A leading zero is just a digit of the width, so %05d is width 5, and format_values pads it
  // with blanks. The cap inside the loop keeps a long run of digits from overflowing the int: the
  // largest value reached is 1000 * 10 + 9.
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
    d.width = d.width * 10 + (format[i] - '0');
    if (d.width > widest_directive) d.width = widest_directive + 1;
    ++i;
  }
  // One l is passed over and changes nothing, so %ld is %d.
  if (i < format.size() && format[i] == 'l') ++i;
  if (i >= format.size()) {
    d.status = directive::no_conversion;
    d.length = i - at;
    return d;
  }
  // length takes in the character that is not a conversion too, so that an error can show it and
  // the formatter can copy the whole piece.
  char c = format[i];
  d.length = i + 1 - at;
  if (c == 's' || c == 'd' || c == 'u' || c == 'c') {
    d.conversion = c;
    if (d.width > widest_directive) d.status = directive::bad_conversion;
  } else {
    d.status = directive::bad_conversion;
  }
  return d;
}

// True when a directive of conversion (s d u c) shows a value of kind as it
// is; any other pairing is converted and reported as a mismatch.
bool directive_takes(char conversion, host_value::kind_type kind) {
  // Signed and unsigned numbers are alike here: d and u both show a number with the sign it has. A
  // change to these pairs has to be made in directives_for and conversion_words too, or the errors
  // would advise the wrong directive.
  switch (kind) {
    case host_value::text: return conversion == 's';
    case host_value::signed_number:
    case host_value::unsigned_number: return conversion == 'd' || conversion == 'u';
    case host_value::character: return conversion == 'c';
  }
  return false;
}

// Shows a piece of a text in an error: printable ASCII as it is, the rest as
// \xHH.
std::string shown(std::string_view text) {
  std::string out;
  // unsigned char keeps the bytes from 0x80 up positive, so that they print as two hex digits and
  // fit the buffer.
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// ---- the source parser ---------------------------------------------------

constexpr int highest_number = 32767;

// A single pass over the text with one position, pos_, and the line it is on, line_. parse begins
// each entry and hands it to the parse_ method of its keyword, which fills catalog_ with the
// contents and lines_ with where they stand. The first fault throws, so no half-read result gets
// out. The text and the name are referred to, not copied, and must outlive the parser.
class source_parser {
 public:
  source_parser(std::string_view text, const std::string& name) : text_(text), name_(name) {}

  message_source parse() {
    for (;;) {
      skip_space_and_comments();
      if (at_end()) break;
      // Counted before anything of the entry is read, so that a failure in its keyword already
      // counts as one in the entry after a suspect.
      ++entry_;
      // Kept from before the entry is read, because its text may run over several lines and errors
      // name the line it starts on.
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
      // Each kind of entry must end on the line where its last part ends, so two entries cannot
      // share a line.
      end_of_entry(keyword);
    }
    size_t breaks = static_cast<size_t>(std::count(text_.begin(), text_.end(), '\n'));
    bool open_last_line = !text_.empty() && text_.back() != '\n';
    lines_.last_line = std::max<int>(1, static_cast<int>(breaks + (open_last_line ? 1 : 0)));
    return message_source{std::move(catalog_), std::move(lines_)};
  }

 private:
  // A text whose closing quote is missing runs on into the entries after it
  // and ends at the next entry's opening quote; what follows is then read
  // wrongly and fails there. A text that took in a line beginning like an
  // entry is kept as the suspect, and a failure in its own entry or the next
  // one is reported as the suspect's unterminated text, at its own line.
  struct unterminated_suspect {
    // 0 means no suspect, since the first entry is number 1.
    int entry = 0;
    int line = 0;
    int inner_entry_line = 0;
    std::string owner;
  };

  [[noreturn]] void fail(int line, const std::string& what) const {
    // With a suspect in entry 4, a failure in entry 4 or 5 is reported as the missing quote of
    // entry 4. From entry 6 on the suspect is taken to have been a proper text, and failures are
    // reported as they are.
    if (suspect_.entry != 0 && entry_ <= suspect_.entry + 1)
      throw message_file_error(name_ + ":" + std::to_string(suspect_.line) + ": " + suspect_.owner +
                               ": unterminated text (no closing \" before the entry at line " +
                               std::to_string(suspect_.inner_entry_line) + ")");
    throw message_file_error(name_ + ":" + std::to_string(line) + ": " + what);
  }

  // True when the source at pos_ (the start of a line) reads like the start
  // of an entry: blanks, "message" or "option", blanks, a digit.
  bool entry_starts_here() const {
    // Looks ahead with a position of its own and leaves pos_ and line_ alone, so the text being
    // read goes on undisturbed.
    size_t at = pos_;
    while (at < text_.size() && is_blank(text_[at])) ++at;
    for (std::string_view keyword : {std::string_view("message"), std::string_view("option")}) {
      if (text_.substr(at, keyword.size()) != keyword) continue;
      size_t after = at + keyword.size();
      // The keyword must be a word by itself and a digit must follow the blanks, so a line of
      // prose such as "message for you" does not raise suspicion.
      if (after >= text_.size() || !is_blank(text_[after])) continue;
      while (after < text_.size() && is_blank(text_[after])) ++after;
      if (after < text_.size() && text_[after] >= '0' && text_[after] <= '9') return true;
    }
    return false;
  }

  bool at_end() const { return pos_ >= text_.size(); }
  // The NUL given at the end spares most callers a test of at_end, but a NUL byte in the source
  // looks the same. read_text therefore asks at_end first.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  // The only place that moves pos_, so that line_ stays right. Not to be called at the end of the
  // text.
  void advance() {
    if (text_[pos_] == '\n') ++line_;
    ++pos_;
  }
  // The carriage return is a blank, so that files with CR LF line ends parse. The line feed is
  // not, because it ends an entry.
  static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

  // Stops before the line break and leaves it for the caller. end_of_entry also uses it to run
  // over the rest of a line that is no comment.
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
    // Without this step the word would be empty and the error could not show what stands there.
    if (pos_ == start && !at_end() && peek() == '"') advance();  // a stray quote is its own word
    return std::string(text_.substr(start, pos_ - start));
  }

  int read_number(const std::string& keyword) {
    // Blanks do not include the line break, so the number must be on the same line as its keyword.
    skip_blanks();
    int line = line_;
    std::string word = read_word();
    if (word.empty()) fail(line, "bad number: " + keyword + " needs a number");
    int value = 0;
    for (char c : word) {
      if (c < '0' || c > '9') fail(line, "bad number \"" + shown(word) + "\" after " + keyword);
      value = value * 10 + (c - '0');
      // Tested after each digit, so that value is at most 32767 * 10 + 9 before it is refused and
      // cannot overflow.
      if (value > highest_number) fail(line, "bad number " + word + " (1 to 32767)");
    }
    // Catches 0 in any spelling; other leading zeros are accepted, so 007 is 7.
    if (value < 1) fail(line, "bad number " + word + " (1 to 32767)");
    return value;
  }

  void parse_option(int line) {
    int number = read_number("option");
    // The number is claimed before the rest is read, so a duplicate is reported even when its
    // contents are wrong as well.
    check_unique(lines_.options, number, "option", line);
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
    // The line number doubles as the mark that an encoding was given; 0 is no line.
    if (encoding_line_ != 0)
      fail(line, "a second encoding (the first is at line " + std::to_string(encoding_line_) + ")");
    // A text is converted as soon as it is read, so an encoding that came later would leave the
    // earlier texts read in another one.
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
    // Makes an entry in directives even for a message without any, which then holds an empty list.
    catalog_.messages[number] = read_text("message " + std::to_string(number), &lines_.directives[number]);
  }

  void check_unique(std::map<int, int>& lines, int number, const char* what, int line) {
    // emplace both tests and records: a new number is stored with its line, while a known one
    // leaves the map as it is and gives the line of the first.
    auto [it, added] = lines.emplace(number, line);
    if (!added)
      fail(line, std::string("duplicate ") + what + " number " + std::to_string(number) + " (first at line " +
                     std::to_string(it->second) + ")");
  }

  // A quoted text starting on the current line; checks its directives and
  // gives the line of each one that takes a value.
  std::string read_text(const std::string& owner, std::vector<int>* directive_lines = nullptr) {
    // Decodes the escapes up to the closing quote, then checks the directives and only then
    // converts to UTF-8. The conversion can change the length, and until it is done line_of
    // matches text byte for byte. owner begins the errors about the text itself.
    skip_blanks();
    int start_line = line_;
    if (peek() != '"') fail(start_line, owner + ": expected a text in double quotes");
    advance();
    std::string text;
    std::vector<int> line_of;  // source line of each character of text
    int inner_entry_line = 0;
    for (;;) {
      if (at_end()) fail(start_line, owner + ": unterminated text (no closing \")");
      char c = peek();
      int line = line_;
      advance();
      if (c == '"') break;
      // advance has already passed the line break, so entry_starts_here looks at the start of the
      // next line. Only the first such line is kept, as it is the one closest to where the quote
      // should be.
      if (c == '\n' && inner_entry_line == 0 && entry_starts_here()) inner_entry_line = line_;
      // The lines of a text are joined with nothing between them: ab on one line and cd on the
      // next give abcd. A break that is to be shown is written \n, and because escapes are decoded
      // further down it is not dropped here.
      if (c == '\n' || c == '\r') continue;  // a line break in the source is not part of the text
      if (c == '\0') fail(line, owner + ": a NUL byte in the text (a text cannot hold a NUL)");
      if (c != '\\') {
        text += c;
        line_of.push_back(line);
        continue;
      }
      // A backslash as the very last character; reading on would go past the end.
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
        // The x is already consumed, so read_hex_escape starts at the first digit.
        case 'x': decoded = read_hex_escape(line); break;
        default:
          fail(line, "bad escape \"\\" + shown(std::string_view(&e, 1)) + "\" (use \\n \\r \\t \\e \\\\ \\\" or \\xHH)");
      }
      text += decoded;
      // One line for each byte added to text, or the lines given in later errors would shift.
      line_of.push_back(line);
    }
    // Set before the checks below, so that a bad directive in what this text swallowed is already
    // blamed on the missing quote.
    if (inner_entry_line != 0) suspect_ = {entry_, start_line, inner_entry_line, owner};
    std::vector<int> lines = check_directives(text, line_of);
    if (directive_lines) *directive_lines = std::move(lines);
    return in_utf8(text, line_of, owner);
  }

  // The board keeps its texts in UTF-8: a CP437 file's text is converted,
  // and a text of a UTF-8 file must be UTF-8 (after its escapes), or every
  // caller would be shown broken bytes.
  std::string in_utf8(const std::string& text, const std::vector<int>& line_of, const std::string& owner) const {
    // Nothing is checked here for CP437: the bytes are handed to the conversion as they are, those
    // from \xHH escapes included.
    if (encoding_ == charset::cp437) return utf8_from_cp437(text);
    // Goes character by character, not byte by byte, and stops at the first unit that is not a
    // complete character. at is a byte position in text, which is what line_of is indexed by.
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
    // Exactly two digits are read: for \x1B value goes 0, 1, 27. A third digit belongs to the text
    // after the escape. At the end of the source peek gives NUL, which is no digit, so the failure
    // comes before advance could run past the end.
    int value = 0;
    for (int digit = 0; digit < 2; ++digit) {
      char h = peek();
      int v = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
      if (v < 0) fail(line, "bad escape: \\x needs two hex digits");
      advance();
      value = value * 16 + v;
    }
    // A NUL is refused here as well as in its raw form in read_text, so neither way gets one into
    // a text.
    if (value == 0) fail(line, "bad escape \\x00: a text cannot hold a NUL");
    return static_cast<char>(value);
  }

  // Returns the line of each directive that takes a value, in the order of the text. The n-th line
  // therefore belongs to the n-th value, which directive_line in catalog_check relies on.
  std::vector<int> check_directives(const std::string& text, const std::vector<int>& line_of) {
    std::vector<int> value_lines;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '%') continue;
      directive d = read_directive(text, i);
      std::string piece = shown(std::string_view(text).substr(i, d.length));
      if (d.status == directive::no_conversion) {
        // A length of 1 is the % alone; a longer one also has a flag, a width or an l that nothing
        // follows.
        if (d.length == 1) fail(line_of[i], "bad directive: a % ends the text (write %% for a percent sign)");
        fail(line_of[i], "bad directive \"" + piece + "\": a width without a directive");
      }
      if (d.status == directive::bad_conversion) {
        // A bad conversion has two causes, and only too large a width leaves width above 999 with
        // a conversion that may be right. The width is asked first, so a directive with both
        // faults is reported for its width.
        if (d.width > widest_directive) fail(line_of[i], "bad directive \"" + piece + "\": width above 999");
        fail(line_of[i], "bad directive \"" + piece + "\" (use %s %d %u %c or %%, with - and a width)");
      }
      if (d.status == directive::ok) value_lines.push_back(line_of[i]);
      // The loop adds the last step itself. For %%d, i goes from 0 to 1 and then to 2, so the
      // second % is not taken as the start of %d.
      i += d.length - 1;
    }
    return value_lines;
  }

  // After an entry only blanks and a comment may follow on its line.
  void end_of_entry(const std::string& keyword) {
    // Leaves the line break for skip_space_and_comments, which the next round of parse starts
    // with.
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
  charset encoding_ = charset::utf8;
  int encoding_line_ = 0;
  size_t pos_ = 0;
  int line_ = 1;
  int entry_ = 0;  // entries begun so far
  // Holds only the latest suspect; a later one replaces it.
  unterminated_suspect suspect_;
  message_catalog catalog_;
  message_source_lines lines_;
};

// ---- the compiled form ---------------------------------------------------

constexpr std::array<unsigned char, 8> magic = {'K', 'O', 'R', 'V', 'M', 'C', 'V', 0x1A};
// decode accepts this number alone, so any change to the layout that encode writes needs a new
// one. Files compiled before are then refused with the advice to compile again.
constexpr uint32_t format_version = 1;
// The 8 bytes of magic and four 32-bit numbers: the version, how many options, how many messages,
// and the bytes of text.
constexpr size_t header_size = 24;
// The number (4), the kind (1), the answer (1), two zero bytes and the length of the key name (4).
constexpr size_t option_entry_size = 12;
// The number and the length of the text, 4 bytes each.
constexpr size_t message_entry_size = 8;
constexpr size_t digest_size = 16;

// Lowest byte first, whatever the machine's own order is, so a compiled file reads the same
// everywhere: 258 is written as 2, 1, 0, 0.
void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
uint32_t get32(const unsigned char* p) {
  // Each byte is widened before the shift; as an int, a byte from 0x80 up shifted by 24 would not
  // fit.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::array<unsigned char, digest_size> digest_of(const unsigned char* data, size_t size) {
  // Asked before each digest, because libsodium has to be initialised before its functions are
  // used.
  if (!sodium_ready()) throw message_file_error("message files: libsodium could not start");
  std::array<unsigned char, digest_size> digest{};
  crypto_generichash(digest.data(), digest.size(), data, size, nullptr, 0);
  return digest;
}

// Writes the header, the option entries, the message entries, the texts and last the digest.
// decode refuses numbers that do not rise, so this relies on the catalog's maps giving their
// entries in number order.
std::string encode(const message_catalog& catalog) {
  std::string out(magic.begin(), magic.end());
  put32(out, format_version);
  put32(out, static_cast<uint32_t>(catalog.options.size()));
  put32(out, static_cast<uint32_t>(catalog.messages.size()));
  size_t text_bytes = 0;
  // Counts key_name for a yes/no option too, although its entry says length 0 and no name is
  // written. The name of such an option must therefore be empty, as the parser and decode leave
  // it, or decode would find the size wrong.
  for (const auto& [number, option] : catalog.options) text_bytes += option.key_name.size();
  for (const auto& [number, text] : catalog.messages) text_bytes += text.size();
  put32(out, static_cast<uint32_t>(text_bytes));
  for (const auto& [number, option] : catalog.options) {
    bool is_key = option.kind == message_option::key;
    put32(out, static_cast<uint32_t>(number));
    out += static_cast<char>(is_key ? 0 : 1);
    // Written as 0 for a key, so that equal catalogs give equal bytes.
    out += static_cast<char>(!is_key && option.yes ? 1 : 0);
    out += std::string(2, '\0');
    put32(out, static_cast<uint32_t>(is_key ? option.key_name.size() : 0));
  }
  for (const auto& [number, text] : catalog.messages) {
    put32(out, static_cast<uint32_t>(number));
    put32(out, static_cast<uint32_t>(text.size()));
  }
  // The texts follow in exactly the order of their entries, with nothing between them. No offsets
  // are stored: decode finds each text by adding up the lengths.
  for (const auto& [number, option] : catalog.options)
    if (option.kind == message_option::key) out += option.key_name;
  for (const auto& [number, text] : catalog.messages) out += text;
  // Taken over all that is written so far, header included, and so it has to come last.
  auto digest = digest_of(reinterpret_cast<const unsigned char*>(out.data()), out.size());
  out.append(digest.begin(), digest.end());
  return out;
}

// Each check makes the next reading possible: the magic, the least size, the version, the
// announced size, the digest, and only then the entries. Any fault throws, so a catalog is
// returned only when the whole file was right.
message_catalog decode(const std::string& bytes, const std::string& name) {
  auto fail = [&](const std::string& what) -> void { throw message_file_error(name + ": " + what); };
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < magic.size() || std::memcmp(data, magic.data(), magic.size()) != 0)
    fail("not a compiled message file (compile the .msg source)");
  if (bytes.size() < header_size + digest_size)
    fail("truncated: " + std::to_string(bytes.size()) + " bytes, too short for a compiled message file");
  uint32_t version = get32(data + 8);
  // Checked before the sizes and the digest, so that a file in another format is told to be
  // compiled again and not called corrupt.
  if (version != format_version)
    fail("compiled format " + std::to_string(version) + ", this host reads " + std::to_string(format_version) +
         " (compile the .msg source again)");
  // Held in 64 bits, so that the largest 32-bit counts times the entry sizes still add up without
  // wrapping. Wrapped, a false header could match the size of a short file.
  uint64_t options = get32(data + 12), messages = get32(data + 16), text_bytes = get32(data + 20);
  uint64_t expected = header_size + options * option_entry_size + messages * message_entry_size + text_bytes + digest_size;
  if (bytes.size() < expected)
    fail("truncated: " + std::to_string(bytes.size()) + " bytes, the header announces " + std::to_string(expected));
  if (bytes.size() > expected)
    fail("corrupt: " + std::to_string(bytes.size() - expected) + " bytes after the end of the announced contents");
  size_t body = bytes.size() - digest_size;
  auto digest = digest_of(data, body);
  // The digest itself is not part of what it covers: body ends where the digest begins.
  if (std::memcmp(digest.data(), data + body, digest_size) != 0)
    fail("corrupt: the contents do not match their digest");

  message_catalog catalog;
  const unsigned char* entry = data + header_size;
  // The texts begin after both tables. From here on, entry moves through the tables and text_at
  // through the texts, side by side.
  size_t text_at = header_size + options * option_entry_size + messages * message_entry_size;
  size_t text_end = text_at + text_bytes;
  auto take_text = [&](uint32_t length) {
    // Compared with what is left and not by adding to text_at, which therefore cannot pass
    // text_end.
    if (length > text_end - text_at) fail("corrupt: text lengths exceed the text area");
    std::string text = bytes.substr(text_at, length);
    text_at += length;
    return text;
  };
  // Starting from 0, the test below demands that numbers rise, which refuses 0 and duplicates too.
  // The 64-bit type keeps a number above 2147483647 from turning negative and passing as small.
  int64_t previous = 0;
  for (uint64_t i = 0; i < options; ++i, entry += option_entry_size) {
    int64_t number = get32(entry);
    if (number <= previous || number > highest_number) fail("corrupt: option numbers out of order");
    previous = number;
    message_option option;
    if (entry[4] == 0) {
      option.kind = message_option::key;
      option.key_name = take_text(get32(entry + 8));
    } else if (entry[4] == 1 && entry[5] <= 1 && get32(entry + 8) == 0) {
      option.kind = message_option::yes_no;
      option.yes = entry[5] == 1;
    } else {
      fail("corrupt: option " + std::to_string(number) + " has an unknown kind");
    }
    catalog.options.emplace(static_cast<int>(number), std::move(option));
  }
  previous = 0;
  // entry is not set again: after the last option it already stands at the first message.
  for (uint64_t i = 0; i < messages; ++i, entry += message_entry_size) {
    int64_t number = get32(entry);
    if (number <= previous || number > highest_number) fail("corrupt: message numbers out of order");
    previous = number;
    catalog.messages.emplace(static_cast<int>(number), take_text(get32(entry + 4)));
  }
  // Lengths that add up to less than the header says would leave bytes that belong to no entry.
  if (text_at != text_end) fail("corrupt: text lengths do not fill the text area");
  return catalog;
}

// what completes the error "cannot ...", so it is a verb with its object, such as "read the
// source".
std::string read_whole_file(const std::filesystem::path& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw message_file_error(path.string() + ": cannot " + what + ": " + std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw message_file_error(path.string() + ": read error: " + std::strerror(errno));
  return bytes;
}

// A temporary file beside the target, removed unless committed.
class temporary_file {
 public:
  // Made in the target's own folder because rename cannot move a file to another file system. When
  // the constructor throws, there is no file yet and so nothing to remove.
  explicit temporary_file(const std::filesystem::path& target) : target_(target) {
    std::filesystem::path folder = target.parent_path();
    // A target given as a bare name has an empty parent, which stands for the current folder.
    if (folder.empty()) folder = ".";
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    // mkstemp writes the name it chose over the X's, so it needs a buffer it may change, ended by
    // a NUL.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = mkstemp(name.data());
    if (fd_ < 0) fail("cannot create a temporary file in " + folder.string());
    path_ = name.data();
  }
  // Also runs when write_all or commit throws, and then takes the unfinished file away. After a
  // commit path_ no longer names the file, so nothing is unlinked.
  ~temporary_file() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
  }
  // A copy would close the same descriptor and unlink the same file a second time.
  temporary_file(const temporary_file&) = delete;
  temporary_file& operator=(const temporary_file&) = delete;

  void write_all(const std::string& bytes) {
    size_t done = 0;
    // write may take only part of the bytes, so the rest is offered again until all are written. A
    // call interrupted by a signal is simply repeated.
    while (done < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail("cannot write");
      done += static_cast<size_t>(n);
    }
  }
  // Makes the file durable and renames it over the target. The owner's
  // alone, as everything in a data directory is.
  void commit() {
    if (::fchmod(fd_, 0600) != 0) fail("cannot set permissions");
    // Synced before the rename, or after a crash the target's name could stand for a file whose
    // contents did not reach the disk.
    if (::fsync(fd_) != 0) fail("cannot sync");
    int fd = fd_;
    // Given up before close is called, so that the destructor does not close the descriptor again
    // when close fails.
    fd_ = -1;
    if (::close(fd) != 0) fail("cannot close");
    if (::rename(path_.c_str(), target_.c_str()) != 0) fail("cannot rename into place");
    // Set only after the rename: a failure in any step above leaves the old target alone and lets
    // the destructor remove the temporary file.
    committed_ = true;
  }

 private:
  // Adds the reason from errno, so it is only for use straight after a system call that failed.
  [[noreturn]] void fail(const std::string& what) {
    throw message_file_error(target_.string() + ": " + what + ": " + std::strerror(errno));
  }
  std::filesystem::path target_;
  std::string path_;
  int fd_ = -1;
  bool committed_ = false;
};

// ---- formatting ----------------------------------------------------------

// The text a value gives for conversion; fits is cleared when the kind does
// not suit the conversion.
std::string value_text(char conversion, const host_value& v, bool& fits) {
  // fits is only ever cleared here, so one value that does not suit marks the whole format. The
  // value is still converted as well as it can be, and the caller gets something to show.
  if (!directive_takes(conversion, v.kind)) fits = false;
  switch (v.kind) {
    case host_value::text: {
      // A null text is shown as an empty one. For %c only its first character is taken, or nothing
      // when it is empty.
      std::string_view t = v.text_value ? v.text_value : "";
      if (conversion == 'c') return std::string(t.substr(0, 1));
      return std::string(t);
    }
    case host_value::signed_number:
      // Only the low byte counts as the character: 321 is 0x141, which leaves 0x41, an A.
      if (conversion == 'c') return std::string(1, static_cast<char>(v.signed_value & 0xFF));
      // The conversion is not looked at: -1 is shown as -1 for %u as well as for %d.
      return std::to_string(v.signed_value);
    case host_value::unsigned_number:
      if (conversion == 'c') return std::string(1, static_cast<char>(v.unsigned_value & 0xFF));
      return std::to_string(v.unsigned_value);
    case host_value::character:
      if (conversion == 'c' || conversion == 's') return std::string(1, v.character_value);
      // For %d and %u the character's code is shown, through unsigned char so that a byte of 0xE9
      // gives 233 and not a negative number.
      return std::to_string(static_cast<unsigned char>(v.character_value));
  }
  fits = false;  // a kind no front end makes
  return {};
}

// ---- the check against what a module uses --------------------------------

const char* kind_words(host_value::kind_type kind) {
  switch (kind) {
    case host_value::text: return "a text";
    case host_value::signed_number:
    case host_value::unsigned_number: return "a number";
    case host_value::character: return "a character";
  }
  return "a value";
}

// The directives that show a value of kind.
const char* directives_for(host_value::kind_type kind) {
  // Has to name the same pairs as directive_takes, or an error would advise a directive that the
  // next check refuses.
  switch (kind) {
    case host_value::text: return "%s";
    case host_value::signed_number:
    case host_value::unsigned_number: return "%d or %u";
    case host_value::character: return "%c";
  }
  return "none";
}

const char* conversion_words(char conversion) {
  // Called for directives whose status is ok, so what reaches the default is d or u.
  switch (conversion) {
    case 's': return "a text";
    case 'c': return "a character";
    default: return "a number";
  }
}

std::string plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "no values", or "3 values: date posted (%s), time posted (%s), subject (%s)".
std::string values_list(const message_use& use) {
  if (use.values.empty()) return "no values";
  std::string out = plural(use.values.size(), "value", "values") + ":";
  // A blank before the first value, a comma and a blank before the others.
  const char* separator = " ";
  for (const auto& value : use.values) {
    out += separator + value.name + " (" + directives_for(value.kind) + ")";
    separator = ", ";
  }
  return out;
}

// Gathers what is wrong between a catalog and the uses of a module. Faults are collected, not
// thrown, so that one run shows them together; findings then puts them in line order. lines may be
// null for a catalog without its source, and the findings then name no line. name is referred to
// and must outlive the check.
class catalog_check {
 public:
  catalog_check(const message_source_lines* lines, const std::string& name) : lines_(lines), name_(name) {}

  void message(const message_use& use, const std::string* text) {
    std::string what = "message " + std::to_string(use.number) + " (" + use.shown_for + ")";
    // A missing entry has no line of its own, so the error points to the end of the source.
    if (!text) {
      error(last_line(), what + " is missing; the module shows it with " + values_list(use));
      return;
    }
    // The line of the entry itself, which also serves where the line of a single directive is not
    // known.
    int line = entry_line(lines_ ? &lines_->messages : nullptr, use.number);
    struct found_directive {
      std::string piece;
      char conversion;
    };
    std::vector<found_directive> found;
    for (size_t i = 0; i < text->size(); ++i) {
      if ((*text)[i] != '%') continue;
      directive d = read_directive(*text, i);
      std::string piece = shown(std::string_view(*text).substr(i, d.length));
      if (d.status == directive::ok) found.push_back({piece, d.conversion});
      if (d.status == directive::bad_conversion || d.status == directive::no_conversion) {
        // The check of this message ends here: after a directive that cannot be read, it is
        // uncertain which value the later ones take.
        error(line, what + ": bad directive \"" + piece + "\"");
        return;
      }
      i += d.length - 1;
    }
    // Values are matched to directives by position. The pairs that both sides have are compared
    // first, and a difference in number is reported after that, once, so a message can get errors
    // of both sorts.
    const size_t passed = use.values.size();
    for (size_t i = 0; i < found.size() && i < passed; ++i) {
      const message_value_use& value = use.values[i];
      if (directive_takes(found[i].conversion, value.kind)) continue;
      error(directive_line(use.number, i, line),
            what + ": directive " + std::to_string(i + 1) + " \"" + found[i].piece + "\" takes " +
                conversion_words(found[i].conversion) + ", but value " + std::to_string(i + 1) + " (" + value.name +
                ") is " + kind_words(value.kind) + ": use " + directives_for(value.kind));
    }
    if (found.size() < passed) {
      error(line, what + " has " + plural(found.size(), "directive", "directives") + ", but the module passes " +
                      values_list(use));
    } else if (found.size() > passed) {
      // Points at the first directive without a value: when 2 values are passed and 3 directives
      // found, that is directive 3, at index 2. An unescaped percent sign in the text can be the
      // cause, hence the advice.
      error(directive_line(use.number, passed, line),
            what + ": directive " + std::to_string(passed + 1) + " \"" + found[passed].piece +
                "\" has no value; the module passes " + values_list(use) + " (write %% for a percent sign)");
    }
  }

  void option(const option_use& use, const message_option* option) {
    bool key = use.kind == message_option::key;
    std::string what = "option " + std::to_string(use.number) + " (" + use.read_for + ")";
    std::string form = key ? "option " + std::to_string(use.number) + " key \"NAME\""
                           : "option " + std::to_string(use.number) + " yesno yes (or no)";
    if (!option) {
      error(last_line(), what + " is missing; write " + form);
    } else if (option->kind != use.kind) {
      // The kind decides how the option is read, so a wrong one is an error like a missing one.
      error(entry_line(lines_ ? &lines_->options : nullptr, use.number),
            what + " must be " + (key ? "a key" : "yes or no") + ": write " + form);
    }
  }

  // Only a warning: an entry too many does not keep the file from being compiled.
  void unused_message(int number) {
    warning(entry_line(lines_ ? &lines_->messages : nullptr, number),
            "message " + std::to_string(number) + " is not shown by the module");
  }
  void unused_option(int number) {
    warning(entry_line(lines_ ? &lines_->options : nullptr, number),
            "option " + std::to_string(number) + " is not read by the module");
  }

  std::vector<message_diagnostic> findings() {
    std::stable_sort(findings_.begin(), findings_.end(),
                     [](const located& a, const located& b) { return a.line < b.line; });
    std::vector<message_diagnostic> out;
    for (auto& f : findings_) {
      std::string place = f.line > 0 ? name_ + ":" + std::to_string(f.line) + ": " : name_ + ": ";
      out.push_back({f.error, place + (f.error ? "" : "warning: ") + f.text});
    }
    return out;
  }

 private:
  struct located {
    int line;
    bool error;
    std::string text;
  };

  int last_line() const { return lines_ ? lines_->last_line : 0; }
  static int entry_line(const std::map<int, int>* lines, int number) {
    if (!lines) return 0;
    auto it = lines->find(number);
    // 0 means that the line is unknown, and findings then leaves it out of the text.
    return it == lines->end() ? 0 : it->second;
  }
  // index counts the directives that take a value, from 0, just as check_directives listed them.
  int directive_line(int number, size_t index, int fallback) const {
    if (!lines_) return 0;
    auto it = lines_->directives.find(number);
    if (it == lines_->directives.end() || index >= it->second.size()) return fallback;
    return it->second[index];
  }
  void error(int line, std::string text) { findings_.push_back({line, true, std::move(text)}); }
  void warning(int line, std::string text) { findings_.push_back({line, false, std::move(text)}); }

  const message_source_lines* lines_;
  const std::string& name_;
  std::vector<located> findings_;
};

bool is_stale(const std::filesystem::path& source, const std::filesystem::path& output) {
  std::error_code error;
  auto source_time = std::filesystem::last_write_time(source, error);
  if (error) throw message_file_error(source.string() + ": cannot read the source: " + error.message());
  auto output_time = std::filesystem::last_write_time(output, error);
  // An output that is missing or cannot be looked at counts as stale. Equal times do not: the
  // output is then taken to be current.
  return error || output_time < source_time;
}

}  // namespace

message_source read_message_source(std::string_view text, const std::string& source_name) {
  return source_parser(text, source_name).parse();
}

message_catalog parse_message_source(std::string_view text, const std::string& source_name) {
  return read_message_source(text, source_name).catalog;
}

// Copies a module's table, which consists of bare pointers and counts, into types that own their
// strings. Each count, pointer and kind is checked before it is relied on, and any fault refuses
// the whole table.
message_uses message_uses_from(const module_messages& table, const std::string& module_name) {
  auto fail = [&](const std::string& what) -> void {
    throw message_file_error(module_name + ": malformed message table: " + what);
  };
  constexpr uint32_t most_rows = highest_number;
  // A number may occur once in each table, so a sound table has no more rows than there are
  // numbers. This also bounds the loops below.
  if (table.message_count > most_rows || table.option_count > most_rows) fail("more rows than numbers");
  // A null pointer is accepted only together with a count of 0.
  if ((table.message_count && !table.messages) || (table.option_count && !table.options)) fail("rows missing");
  auto words = [](const char* text) { return std::string(text ? text : ""); };
  message_uses uses;
  std::map<int, bool> seen_messages, seen_options;
  for (uint32_t i = 0; i < table.message_count; ++i) {
    const module_message_use& row = table.messages[i];
    if (row.number < 1) fail("message number " + std::to_string(row.number));
    if (!seen_messages.emplace(row.number, true).second) fail("message " + std::to_string(row.number) + " twice");
    // Has to come before the loop over the values, which uses the count to index row.values.
    if (row.value_count > module_message_most_values)
      fail("message " + std::to_string(row.number) + " passes " + std::to_string(row.value_count) + " values");
    message_use use{row.number, words(row.shown_for), {}};
    for (uint8_t v = 0; v < row.value_count; ++v) {
      // The kind comes from the module and may hold any number, so it is compared with the known
      // ones before the rest of the code switches on it.
      auto kind = row.values[v].kind;
      if (kind != host_value::text && kind != host_value::signed_number && kind != host_value::unsigned_number &&
          kind != host_value::character)
        fail("message " + std::to_string(row.number) + " value " + std::to_string(v + 1) + " of no known kind");
      use.values.push_back({kind, words(row.values[v].name)});
    }
    uses.messages.push_back(std::move(use));
  }
  for (uint32_t i = 0; i < table.option_count; ++i) {
    const module_option_use& row = table.options[i];
    if (row.number < 1) fail("option number " + std::to_string(row.number));
    if (!seen_options.emplace(row.number, true).second) fail("option " + std::to_string(row.number) + " twice");
    if (row.kind != module_option_key && row.kind != module_option_yes_no)
      fail("option " + std::to_string(row.number) + " of no known kind");
    uses.options.push_back({row.number, row.kind == module_option_key ? message_option::key : message_option::yes_no,
                            words(row.read_for)});
  }
  return uses;
}

std::vector<message_diagnostic> check_message_catalog(const message_catalog& catalog,
                                                      const message_source_lines* lines, const message_uses& uses,
                                                      const std::string& name) {
  catalog_check check(lines, name);
  // The numbers that the module uses, kept so that the loops at the end can find the entries
  // nobody asks for. Within this function shown hides the function of that name.
  std::map<int, bool> shown, read;
  for (const message_use& use : uses.messages) {
    shown[use.number] = true;
    auto it = catalog.messages.find(use.number);
    // A null pointer tells the check that the catalog lacks the entry.
    check.message(use, it == catalog.messages.end() ? nullptr : &it->second);
  }
  for (const option_use& use : uses.options) {
    read[use.number] = true;
    auto it = catalog.options.find(use.number);
    check.option(use, it == catalog.options.end() ? nullptr : &it->second);
  }
  for (const auto& [number, text] : catalog.messages)
    if (!shown.count(number)) check.unused_message(number);
  for (const auto& [number, option] : catalog.options)
    if (!read.count(number)) check.unused_option(number);
  return check.findings();
}

// One error to a line and the summary in failure last. Warnings are left out, and the text is
// empty when nothing failed.
std::string compile_report::error_text() const {
  std::string out;
  for (const auto& d : diagnostics)
    if (d.error) out += d.text + "\n";
  return out + failure;
}

std::string encode_message_catalog(const message_catalog& catalog) { return encode(catalog); }

message_catalog decode_message_catalog(const std::string& bytes, const std::string& name) {
  return decode(bytes, name);
}

compile_report compile_message_file(const std::filesystem::path& source, const std::filesystem::path& output,
                                    const message_uses* uses, compile_output when) {
  compile_report report;
  // Outside the try on purpose of the result: a source that cannot be read throws to the caller,
  // while a fault in its contents becomes a diagnostic in the report.
  std::string text = read_whole_file(source, "read the source");
  message_source parsed;
  try {
    parsed = read_message_source(text, source.string());
    if (uses) report.diagnostics = check_message_catalog(parsed.catalog, &parsed.lines, *uses, source.string());
  } catch (const message_file_error& e) {
    // The parser stops at its first fault, so this gives a single error and the check against uses
    // does not run. Faults from that check can be many.
    report.diagnostics.push_back({true, e.what()});
  }
  report.errors = static_cast<size_t>(
      std::count_if(report.diagnostics.begin(), report.diagnostics.end(), [](const auto& d) { return d.error; }));
  // Warnings alone do not stop the compiling. With an error the function returns before the output
  // is opened, so an older compiled file stays in use.
  if (report.errors > 0) {
    std::error_code error;
    // With an error code, exists does not throw. An output that cannot be looked at is reported as
    // not written.
    bool kept = std::filesystem::exists(output, error);
    report.failure = source.string() + ": " + plural(report.errors, "error", "errors") + "; " + output.string() +
                     (kept ? " is left as it was" : " was not written");
    return report;
  }
  if (when == compile_output::never) return report;
  // Asked only now, so the source is parsed and checked even when the output is up to date, and
  // its errors still show.
  if (when == compile_output::when_stale && !is_stale(source, output)) return report;
  temporary_file file(output);
  file.write_all(encode(parsed.catalog));
  file.commit();
  // Reached only after commit; a failure to write throws and gives no report.
  report.written = true;
  return report;
}

std::unique_ptr<message_file> message_file::load(const std::filesystem::path& compiled) {
  // A file that cannot be read or decoded throws, so a message_file that is returned holds a
  // complete catalog.
  std::string bytes = read_whole_file(compiled, "open");
  auto file = std::unique_ptr<message_file>(new message_file);
  file->catalog_ = decode(bytes, compiled.string());
  file->path_ = compiled;
  return file;
}

// Null when there is no such message. The pointer leads into catalog_, so it is good only while
// this object lives.
const std::string* message_file::message(int number) const {
  auto it = catalog_.messages.find(number);
  return it == catalog_.messages.end() ? nullptr : &it->second;
}

const message_option* message_file::option(int number) const {
  auto it = catalog_.options.find(number);
  return it == catalog_.options.end() ? nullptr : &it->second;
}

bool message_file::first_report_of_missing(int number) {
  // emplace adds the number only when it is new, so the answer is true once for each number and
  // false from then on.
  return reported_missing_.emplace(number, true).second;
}

bool message_file::first_report_of_mismatch(int number) {
  return reported_mismatch_.emplace(number, true).second;
}

// Faults do not stop the formatting: something is shown in any case, and mismatch tells the caller
// that format and values did not fit. Values are used in order, one for each well-formed
// directive.
std::string format_values(std::string_view format, const host_value* values, size_t count, bool* mismatch) {
  std::string out;
  out.reserve(format.size() + 16 * count);
  bool fits = true;
  size_t next_value = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    directive d = read_directive(format, i);
    if (d.status == directive::percent) {
      out += '%';
      i += 1;
      continue;
    }
    if (d.status != directive::ok) {
      // A malformed directive is shown as it stands and takes no value.
      fits = false;
      out.append(format.substr(i, d.length));
      i += d.length - 1;
      continue;
    }
    i += d.length - 1;
    if (!values || next_value >= count) {
      // With no value left the directive shows nothing, not even the blanks of its width.
      fits = false;
      continue;
    }
    std::string text = value_text(d.conversion, values[next_value++], fits);
    size_t width = static_cast<size_t>(d.width);
    // The width is a minimum and cuts nothing. The text ab becomes three blanks and ab with %5s,
    // and ab and three blanks with %-5s.
    if (text.size() >= width) {
      out += text;
    } else if (d.left) {
      out += text;
      out.append(width - text.size(), ' ');
    } else {
      out.append(width - text.size(), ' ');
      out += text;
    }
  }
  // Values that no directive asked for are a mismatch too, although the text looks complete.
  if (next_value < count) fits = false;
  if (mismatch) *mismatch = !fits;
  return out;
}

size_t count_directives(std::string_view format) {
  size_t n = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    directive d = read_directive(format, i);
    // Counts only directives that use up a value in format_values; %% and malformed ones are
    // stepped over.
    if (d.status == directive::ok) ++n;
    i += d.length - 1;
  }
  return n;
}

}  // namespace korvane
