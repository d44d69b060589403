/*
 * Splits INI text held in memory into sections and key lines and returns views into the caller's
 * text, so that text must outlive the results. Both public readers hand a callback to ForEachLine,
 * which supplies trimmed, numbered lines, and let Heading tell section headings from the rest.
 * IniValue stops as soon as its answer is settled, while IniEntries walks to the end.
 */
#include "ini/ini_reader.h"

namespace {

std::string_view Trim(std::string_view s) {
  // The '\r' here lets ForEachLine split at '\n' alone and still drop the whole of a "\r\n"
  // ending.
  const char* blanks = " \t\r\f\v";
  const size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool IniSameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

namespace {

bool SameName(std::string_view a, std::string_view b) { return IniSameName(a, b); }

std::string_view Unquoted(std::string_view value) {
  // The size test keeps a lone quote from serving as both ends. Only one pair goes: ""a"" becomes
  // "a", and quotes of two kinds stay.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

// Calls line(number, text) for each line of an INI text, blanks trimmed, after a byte order mark;
// stops when it returns false.
template <typename Line>
void ForEachLine(std::string_view text, Line line) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  for (unsigned number = 1; !text.empty(); ++number) {
    const size_t end = text.find('\n');
    const std::string_view trimmed = Trim(text.substr(0, end));
    // Without a further '\n' the rest of the text is the last line, and removing all of it ends
    // the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line(number, trimmed)) return;
  }
}

// The name inside a section heading, or false when the line is no heading.
bool Heading(std::string_view line, std::string_view* name) {
  const size_t close = !line.empty() && line[0] == '[' ? line.find(']') : std::string_view::npos;
  if (close == std::string_view::npos) return false;
  *name = Trim(line.substr(1, close - 1));
  return true;
}

}  // namespace

std::string_view IniValue(std::string_view text, std::string_view section, std::string_view key) {
  bool inSection = false;
  bool sectionSeen = false;
  std::string_view found;
  ForEachLine(text, [&](unsigned, std::string_view line) {
    if (line.empty() || line[0] == ';') return true;
    std::string_view name;
    if (Heading(line, &name)) {
      if (sectionSeen) return false;  // only the first section of that name counts
      inSection = SameName(name, section);
      sectionSeen = inSection;
      return true;
    }
    // The first equals sign splits the line, so a value may hold more of them: a=b=c gives key a
    // and value b=c.
    const size_t equals = line.find('=');
    if (!inSection || equals == std::string_view::npos || !SameName(Trim(line.substr(0, equals)), key))
      return true;
    found = Unquoted(Trim(line.substr(equals + 1)));
    return false;
  });
  return found;
}

std::vector<IniEntry> IniEntries(std::string_view text) {
  std::vector<IniEntry> entries;
  std::vector<std::string_view> seen;  // section names met so far
  // The model for the entries that follow: each key line copies it and fills in its own key, value
  // and line.
  IniEntry section{};
  section.firstOfName = true;
  bool sectionHasKeys = true;  // the part before any heading is listed only when it has keys
  ForEachLine(text, [&](unsigned number, std::string_view line) {
    if (line.empty() || line[0] == ';') return true;
    std::string_view name;
    if (Heading(line, &name)) {
      // A keyless section is listed only now, when the next heading shows that it had none; the
      // last one is caught after the loop.
      if (!sectionHasKeys) entries.push_back(section);
      section = IniEntry{};
      section.section = name;
      section.line = section.sectionLine = number;
      section.firstOfName = true;
      for (std::string_view other : seen) section.firstOfName = section.firstOfName && !SameName(other, name);
      seen.push_back(name);
      sectionHasKeys = false;
      return true;
    }
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) return true;
    IniEntry entry = section;
    entry.key = Trim(line.substr(0, equals));
    entry.value = Unquoted(Trim(line.substr(equals + 1)));
    entry.line = number;
    entries.push_back(entry);
    sectionHasKeys = true;
    return true;
  });
  if (!sectionHasKeys) entries.push_back(section);
  return entries;
}
