// Colour codes as sysops of boards type them into notices, category headers
// and messages: a bar and two digits. |00 to |15 are the sixteen foreground
// colours in the order of the PC's text screen (black, blue, green, cyan,
// red, magenta, brown, light grey, then the bright eight, up to white), |16
// to |23 the eight background colours in that order; || is the bar itself.
// A bar followed by anything else stays as it is. The codes become ANSI
// colour sequences; a caller whose terminal takes no ANSI has those dropped
// on the way out like every other escape sequence, so it sees the text
// without the codes.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

// text with its colour codes made ANSI colour sequences. A text that set a
// colour ends with a reset, so that the colour does not run on into what
// follows. A text without a bar comes back unchanged, byte for byte.
std::string expand_colour_codes(std::string_view text);

}  // namespace korvane
