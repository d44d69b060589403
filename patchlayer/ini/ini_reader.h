// Reading a key of an INI text by the rules of the system's profile reader: sections in square
// brackets, lines of a key, an equals sign and a value; section and key names match without regard
// to case, and blanks around names and values do not count.
#pragma once

#include <string_view>
#include <vector>

// The value of key in the first section named section, as the profile reader returns it: the
// first line of that key in that section, without the blanks around it and without one pair of
// enclosing quotes (double or single). Empty when the section or the key is missing.
//
// The text may begin with a UTF-8 byte order mark and may end its lines in "\r\n" or "\n". A line
// that opens a bracket without closing it starts no section; it is a line of the section it stands
// in. Only the first section of a name is searched. A line that begins with ';' is a comment.
std::string_view IniValue(std::string_view text, std::string_view section, std::string_view key);

// One line of an INI text that names a key, with the section it stands in, read by the same rules:
// names and value without their blanks, the value without one pair of enclosing quotes. Lines
// before the first section have an empty section and sectionLine 0.
struct IniEntry {
  std::string_view section;  // as written in its brackets, without the blanks
  std::string_view key;
  std::string_view value;
  unsigned line;             // 1 for the first line of the text
  unsigned sectionLine;      // the line of the section's heading
  bool firstOfName;          // the first section of its name: the one IniValue reads
};
// Every key line of the text in order. A section heading with no key line below it is listed as
// an entry with an empty key (and line = sectionLine), so that a caller sees every section.
std::vector<IniEntry> IniEntries(std::string_view text);

// True when two section or key names are the same to the profile reader (ASCII case ignored).
bool IniSameName(std::string_view a, std::string_view b);
