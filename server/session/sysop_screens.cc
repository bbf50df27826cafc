// Reading the sysop's screens: the whole file, its charset converted by the
// board's iconv conversions, and a log line per file only when its trouble
// is new, so a board without a welcome file does not log every call.
#include "server/session/sysop_screens.h"

#include <spdlog/spdlog.h>

#include <map>
#include <system_error>

#include "server/charset/charset.h"
#include "server/files/whole_file.h"

namespace korvane {
namespace {

// The file each screen's trouble was last logged for: a file that could not
// be read is logged once, and again only after a good read.
std::map<std::string, bool>& logged_trouble() {
  static std::map<std::string, bool> logged;
  return logged;
}

void note_trouble(const std::filesystem::path& file, const std::string& why) {
  auto [it, first] = logged_trouble().emplace(file.string(), true);
  if (first) spdlog::warn("{}: {}; it is not shown", file.string(), why);
}

std::string without_carriage_returns_before_line_ends(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

}  // namespace

const char* sysop_screen_file(sysop_screen which) {
  return which == sysop_screen::welcome ? "welcome.txt" : "goodbye.txt";
}

std::string sysop_screen_text(const std::filesystem::path& data_dir, sysop_screen which, bool cp437) {
  const std::filesystem::path file = data_dir / sysop_screen_file(which);
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(file, error);
  if (status.type() == std::filesystem::file_type::not_found) {
    note_trouble(file, "no such file");
    return {};
  }
  if (error || status.type() != std::filesystem::file_type::regular) {
    note_trouble(file, error ? "cannot be read: " + error.message() : std::string("not a file"));
    return {};
  }
  std::string bytes;
  try {
    bytes = read_whole_file(file);
  } catch (const whole_file_error& e) {
    note_trouble(file, "cannot be read: " + e.why);
    return {};
  }
  logged_trouble().erase(file.string());
  if (cp437) {
    size_t end_of_file = bytes.find('\x1A');
    if (end_of_file != std::string::npos) bytes.resize(end_of_file);
  }
  return without_carriage_returns_before_line_ends(utf8_from(cp437 ? charset::cp437 : charset::utf8, bytes));
}

}  // namespace korvane
