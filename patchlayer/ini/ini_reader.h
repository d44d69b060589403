// Reading a key of an INI text by the rules of the system's profile reader: sections in square
// brackets, lines of a key, an equals sign and a value; section and key names match without regard
// to case, and blanks around names and values do not count.
#pragma once

#include <string_view>

// The value of key in the first section named section, as the profile reader returns it: the
// first line of that key in that section, without the blanks around it and without one pair of
// enclosing quotes (double or single). Empty when the section or the key is missing.
//
// The text may begin with a UTF-8 byte order mark and may end its lines in "\r\n" or "\n". A line
// that opens a bracket without closing it starts no section; it is a line of the section it stands
// in. Only the first section of a name is searched. A line that begins with ';' is a comment.
std::string_view IniValue(std::string_view text, std::string_view section, std::string_view key);
