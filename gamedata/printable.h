// Names and texts read from players' files, fit for a terminal or a log.
#pragma once

#include <string>
#include <string_view>

namespace gamedata {

// Bytes below 0x20 and from 0x7F on as \xhh (two lower-case hex digits), every other byte as it
// is: no control character reaches the terminal, and the bytes can be told from what is shown.
std::string Printable(std::string_view text);

}  // namespace gamedata
