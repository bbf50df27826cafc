// Reading a whole file: opened in binary, read to its end, every failure
// thrown as whole_file_error with the system's words, taken at once.
#include "server/files/whole_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace korvane {

std::string read_whole_file(const std::filesystem::path& file, const std::string& prefix) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::string why = std::strerror(errno);
    throw whole_file_error(prefix + file.string() + ": cannot be read: " + why, false, why);
  }
  std::string bytes;
  bool read = true;
  try {
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    // The stream's buffer throws when a read fails (a directory opens, and
    // its first read fails); errno still says why.
    read = false;
  }
  if (!read || in.bad()) {
    std::string why = std::strerror(errno);
    throw whole_file_error(prefix + file.string() + ": cannot be read", true, why);
  }
  return bytes;
}

}  // namespace korvane
