// Message files: the sysop's source (korvane.msg), its compiler, the compiled
// form (korvane.mcv) and the type-safe formatter behind host_format and
// host_emit_message.
//
// Source format, one entry per number:
//     # a comment runs to the end of the line (outside quotes)
//     option 1 key "SYSOP"
//     option 4 yesno no
//     message 6 "Text of message 6.\n"
// Texts are double-quoted, may span lines, and know the escapes \n \r \t \e
// \\ \" and \xHH (not \x00). A line break inside the quotes is not part of
// the text: write \n where the user should see one. Directives: %s %d %u %c %%
// with an optional - flag and a width (at most 999), and an l length modifier
// that changes nothing.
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
#include <stdexcept>
#include <string>
#include <string_view>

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

// Parses a source text; source_name is used in error texts. Throws
// message_file_error naming source_name and the line.
message_catalog parse_message_source(std::string_view text, const std::string& source_name);

// The compiled form of a catalog, byte for byte what compile_message_file
// writes.
std::string encode_message_catalog(const message_catalog& catalog);

// Reads a compiled form held in memory; name is used in error texts. Throws
// message_file_error as message_file::load does.
message_catalog decode_message_catalog(const std::string& bytes, const std::string& name);

// Compiles source into output (written to a temporary file and renamed, so a
// failed compile leaves no output behind). Throws message_file_error.
void compile_message_file(const std::filesystem::path& source, const std::filesystem::path& output);

// Compiles when output is missing or older than source. Throws message_file_error.
void compile_if_stale(const std::filesystem::path& source, const std::filesystem::path& output);

class message_file {
 public:
  // Loads a compiled file. Throws message_file_error.
  static std::unique_ptr<message_file> load(const std::filesystem::path& compiled);

  const std::string* message(int number) const;
  const message_option* option(int number) const;
  const std::filesystem::path& path() const { return path_; }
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
