// Reading a whole file at once: the message files, and the page, font and
// TLS files the browser door serves. One function, so that every caller
// reads the same way and says the same about a file it cannot read.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

namespace korvane {

// A file that could not be read; what() is "PREFIXFILE: cannot be read" and,
// when the opening failed, ": " and why.
class whole_file_error : public std::runtime_error {
 public:
  whole_file_error(const std::string& text, bool was_opened, std::string system_words)
      : std::runtime_error(text), opened(was_opened), why(std::move(system_words)) {}
  const bool opened;      // false: it could not be opened; true: a read after the opening failed
  const std::string why;  // the system's words
};

// The bytes of file, all of them. Throws whole_file_error, whose text names
// the file after prefix.
std::string read_whole_file(const std::filesystem::path& file, const std::string& prefix = {});

}  // namespace korvane
