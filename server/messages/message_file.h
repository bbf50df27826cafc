// Message files: the sysop's source (korvane.msg), its compiler and the check
// against what a module uses, the compiled form (korvane.mcv) and the
// type-safe formatter behind host_format and host_emit_message. One job a
// file: directives.cc, source_parser.cc, compiled_form.cc (with the compile
// and its atomic write), catalog_check.cc and formatter.cc, sharing
// message_parts.h.
//
// Source format, one entry per number, after an optional encoding:
//     # a comment runs to the end of the line (outside quotes)
//     encoding cp437               # or utf-8, the default; before any entry
//     option 1 key "SYSOP"
//     option 4 yesno no
//     message 6 "Text of message 6.\n"
// Texts are double-quoted, may span lines, and know the escapes \n \r \t \e
// \\ \" and \xHH (not \x00). A line break inside the quotes is not part of
// the text: write \n where the user should see one. Directives: %s %d %u %c %%
// with an optional - flag and a width (at most 999), and an l length modifier
// that changes nothing. The texts of a file in CP437 (its ANSI art, say) are
// converted to UTF-8, escapes included (\xC9 is a corner of a double box);
// those of a UTF-8 file must be UTF-8. The compiled form holds UTF-8 only,
// so it knows no encoding.
//
// Compiled form (.mcv), all numbers little-endian:
//   OFFSET  SIZE  FIELD
//        0     8  magic "KORVMCV" and 0x1A
//        8     4  format version (1)
//       12     4  option count O
//       16     4  message count M
//       20     4  text bytes T (the sum of every length below)
//       24  12*O  options, ascending number: number (4), kind (1: 0 key, 1
//                 yes/no), yes (1), zero (2), key name length (4)
//         +  8*M  messages, ascending number: number (4), text length (4)
//         +    T  the key names, then the message texts, in table order
//         +   16  BLAKE2b digest of every byte before it
// A file whose size, digest, order or counts do not agree is refused whole.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace korvane {

class message_file_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;  // "FILE:LINE: what is wrong"
};

struct message_option {
  enum kind_type { key, yes_no } kind = yes_no;
  std::string key_name;  // kind key
  bool yes = false;      // kind yes_no
  bool operator==(const message_option&) const = default;
};

struct message_catalog {
  std::map<int, message_option> options;
  std::map<int, std::string> messages;
  bool operator==(const message_catalog&) const = default;
};

// One finding of a compile or a check: "FILE:LINE: what is wrong" for an
// error, "FILE:LINE: warning: what" for a warning (no LINE where the file is
// a compiled one).
struct message_diagnostic {
  bool error = true;
  std::string text;
  int line = 0;  // the line it is about; 0: the whole file
};

// Where the entries of a source stand, for the check's errors.
struct message_source_lines {
  std::map<int, int> options;                    // option number -> line of its keyword
  std::map<int, int> messages;                   // message number -> line of its keyword
  std::map<int, std::vector<int>> directives;    // message number -> line of each directive that takes a value
  int last_line = 1;                             // the file's last line
  // Entries that had a fault of their own: the check says no more of them.
  std::set<int> faulty_options, faulty_messages;
};

struct message_source {
  message_catalog catalog;
  message_source_lines lines;
};

// Parses a source text; source_name is used in error texts. Without faults,
// throws message_file_error naming source_name and the line of the first
// fault. With faults, every fault is added there ("FILE:LINE: what", in line
// order) and the parse goes on at the next line that begins an entry; what
// parsed is returned, the faulty entries left out of the catalog when their
// text could not be read.
message_source read_message_source(std::string_view text, const std::string& source_name,
                                   std::vector<message_diagnostic>* faults = nullptr);
message_catalog parse_message_source(std::string_view text, const std::string& source_name);

// What a module shows and reads (a copy of its exported module_messages):
// each message with the values passed into it in order, each option with its
// kind. The words are for the sysop.
struct message_value_use {
  host_value::kind_type kind;
  std::string name;
};
struct message_use {
  int number = 0;
  std::string shown_for;
  std::vector<message_value_use> values;
  size_t optional = 0;  // how many of the last values a file may leave out
  bool added_later = false;  // a file may lack it: the shipped text stands in
};
struct option_use {
  int number = 0;
  message_option::kind_type kind = message_option::yes_no;
  std::string read_for;
};
struct message_uses {
  std::vector<message_use> messages;
  std::vector<option_use> options;
  // The texts of the module's shipped message file, for the messages added
  // later that a sysop's file lacks (see read_shipped_texts); empty when
  // there is no shipped file to take them from.
  std::map<int, std::string> shipped;
  std::string shipped_name;  // the shipped file, for the warnings
};

// Copies a module's table; module_name is used in error texts. Throws
// message_file_error when the table is malformed (a count beyond its limit,
// a number out of range, a kind no module may pass).
message_uses message_uses_from(const module_messages& table, const std::string& module_name);

// Reads the module's shipped source (the same name in the shipped defaults)
// into uses.shipped, keeping the messages marked added_later only. A shipped
// file that is missing or does not parse leaves it empty and gives why, for
// the log; "" when it was read.
std::string read_shipped_texts(message_uses& uses, const std::filesystem::path& shipped_source);

// Checks a catalog against what a module uses. lines, when given, places each
// finding (an entry that is missing is placed at the file's last line);
// name is the file named in the findings. Returns them in line order.
// A directive fits a value as format_values prints it: %s a text, %d and %u
// a number of either sign (the host prints each number by its own kind, so
// neither can misprint one), %c a character.
std::vector<message_diagnostic> check_message_catalog(const message_catalog& catalog,
                                                      const message_source_lines* lines, const message_uses& uses,
                                                      const std::string& name);

// Puts into catalog the shipped text of each message added later that it
// lacks, and gives a warning for each (placed at the file's last line when
// lines are given). A message without a shipped text is left out, for the
// check to call missing.
std::vector<message_diagnostic> use_shipped_texts(message_catalog& catalog, const message_source_lines* lines,
                                                  const message_uses& uses, const std::string& name);

// The compiled form of a catalog, byte for byte what compile_message_file
// writes.
std::string encode_message_catalog(const message_catalog& catalog);

// Reads a compiled form held in memory; name is used in error texts. Throws
// message_file_error as message_file::load does.
message_catalog decode_message_catalog(const std::string& bytes, const std::string& name);

// When a compile writes its output: always, only when the output is missing
// or older than the source, or never (a check).
enum class compile_output { always, when_stale, never };

struct compile_report {
  std::vector<message_diagnostic> diagnostics;  // in line order
  size_t errors = 0;
  bool written = false;
  // With errors: "SOURCE: N errors; OUTPUT is left as it was" (or "was not
  // written" when there was none).
  std::string failure;
  // The errors and the failure line, one a line.
  std::string error_text() const;
};

// Reads source, parses it and checks it against uses (when given); writes
// output as when says, and only when there is no error. The output is
// written to a temporary file and renamed over the target, so a compile
// never leaves a half-written or a bad output, and a good one stays until a
// good compile replaces it. A fault of the source is a diagnostic of the
// report; a file that cannot be read or written throws message_file_error.
compile_report compile_message_file(const std::filesystem::path& source, const std::filesystem::path& output,
                                    const message_uses* uses = nullptr,
                                    compile_output when = compile_output::always);

class message_file {
 public:
  // Loads a compiled file. Throws message_file_error.
  static std::unique_ptr<message_file> load(const std::filesystem::path& compiled);

  const std::string* message(int number) const;
  const message_option* option(int number) const;
  const message_catalog& catalog() const { return catalog_; }
  const std::filesystem::path& path() const { return path_; }
  // For a compiled file loaded without its source: the shipped texts of the
  // messages added later that it lacks (see use_shipped_texts).
  std::vector<message_diagnostic> use_shipped_texts(const message_uses& uses);
  // True the first time a missing message number is reported (the host logs it once).
  bool first_report_of_missing(int number);
  // True the first time message number is reported for values that did not
  // fit its directives.
  bool first_report_of_mismatch(int number);

 private:
  std::filesystem::path path_;
  message_catalog catalog_;
  std::map<int, bool> reported_missing_;
  std::map<int, bool> reported_mismatch_;
};

// Formats values into format. A directive without a value prints nothing;
// a value of another kind than the directive is converted (a number for %s
// prints its digits, a text for %d prints the text); nothing is ever read
// beyond the values given. mismatch is set when any directive did not fit
// (a missing value, a value of another kind, a malformed directive, which is
// copied as it stands, or values left over).
std::string format_values(std::string_view format, const host_value* values, size_t count,
                          bool* mismatch = nullptr);

// The number of value-taking directives in a format (%% takes none).
size_t count_directives(std::string_view format);

}  // namespace korvane
