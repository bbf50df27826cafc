// Small text helpers the host's services share. They know bytes only: ASCII
// letters change case, every other byte stays as it is, and nothing here
// knows of the board.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

// s without the blanks and tabs at either end.
std::string trim_blanks(std::string_view s);

// True when a and b hold the same bytes once ASCII letters are compared
// without case.
bool equal_ignoring_case(std::string_view a, std::string_view b);

// s with its ASCII capitals made small.
std::string ascii_lower(std::string_view s);
// s with its small ASCII letters made capitals.
std::string ascii_upper(std::string_view s);

}  // namespace korvane
