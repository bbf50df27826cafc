// The sysop's own screens: welcome.txt, which every caller sees before the
// user id prompt (or the visit, when a door logged the caller on), and
// goodbye.txt, which a user sees after saying goodbye. Both are files of the
// data directory, read at each showing so an edit shows at the next call,
// in UTF-8 or, when art_charset says so, CP437. A file that is missing or
// cannot be read shows nothing: the board logs it once and goes on.
#pragma once

#include <filesystem>
#include <string>

namespace korvane {

enum class sysop_screen { welcome, goodbye };

// "welcome.txt" or "goodbye.txt".
const char* sysop_screen_file(sysop_screen which);

// The screen's text as the board's UTF-8 with '\n' line ends (a CR before a
// line end is dropped), ready to send; empty when the file is empty,
// missing or unreadable. In CP437 the text ends at the first Ctrl-Z, where
// art editors begin their own record of the file; in UTF-8, bytes that form
// no character become U+FFFD. A file that cannot be read is logged the first
// time, and again only after it was read well in between.
std::string sysop_screen_text(const std::filesystem::path& data_dir, sysop_screen which, bool cp437);

}  // namespace korvane
