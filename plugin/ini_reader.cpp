/*
 * Looks up one integer in INI text by narrowing views over the caller's buffer, without copying
 * it. ReadIniInteger takes the text line by line and hands the first matching key's value to
 * ParseIniInteger. That key settles the result: if its value is refused, the fallback is returned
 * and later duplicates are not tried.
 */
#include "ini_reader.h"

namespace tolvane {

namespace {

// Carriage return counts as a blank, so lines ending in CR LF match although the text is cut at
// the line feed alone.
std::string_view Trim(std::string_view s) {
  const char* blanks = " \t\r\f\v";
  const std::size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// A digit too large for the base gives -1 just like a non-digit: 'a' is 10 in base 16 but refused
// in base 10.
int DigitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v < base ? v : -1;
}

}  // namespace

bool ParseIniInteger(std::string_view text, std::int32_t& value) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  std::uint64_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    // This limit holds with either sign, so 0xFFFFFFFF is accepted and becomes -1.
    limit = 0xFFFFFFFFu;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  std::uint64_t magnitude = 0;
  for (char c : text) {
    const int digit = DigitValue(c, base);
    if (digit < 0) return false;
    magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    // Checking after each digit keeps the magnitude within 32 bits, so the next 64-bit
    // multiplication cannot overflow.
    if (magnitude > limit) return false;
  }
  std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
  if (negative) bits = 0u - bits;
  value = static_cast<std::int32_t>(bits);
  return true;
}

std::int32_t ReadIniInteger(std::string_view text, std::string_view section, std::string_view key,
                            std::int32_t fallback) {
  // A UTF-8 byte order mark would otherwise hide the bracket of a section on the first line.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  bool inSection = false, sectionSeen = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line[0] == ';') continue;
    // A line that opens a bracket without closing it starts no section: like the system's
    // reader, it is taken as a line of the section it stands in.
    const std::size_t close = line[0] == '[' ? line.find(']') : std::string_view::npos;
    if (close != std::string_view::npos) {
      if (sectionSeen) break;  // only the first section of that name counts
      inSection = SameName(Trim(line.substr(1, close - 1)), section);
      sectionSeen = inSection;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!inSection || equals == std::string_view::npos || !SameName(Trim(line.substr(0, equals)), key))
      continue;
    std::string_view v = Trim(line.substr(equals + 1));
    // The size test keeps a lone quote from serving as both ends. Blanks inside the quotes stay
    // and make the number invalid.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
      v = v.substr(1, v.size() - 2);
    std::int32_t parsed = 0;
    return ParseIniInteger(v, parsed) ? parsed : fallback;
  }
  return fallback;
}

}  // namespace tolvane
