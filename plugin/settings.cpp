/*
 * Turns the text that IniValue returns for a key into a 32-bit integer. ReadIniInteger passes it
 * to ParseIniInteger, and any refusal there, including empty text, yields the fallback.
 */
#include "settings.h"

#include "ini/ini_reader.h"

namespace tolvane {

namespace {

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
  // The negative limit is one larger, so -2147483648 is accepted while 2147483648 is refused.
  std::uint64_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    limit = 0xFFFFFFFFu;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  std::uint64_t magnitude = 0;
  for (char c : text) {
    const int digit = DigitValue(c, base);
    if (digit < 0) return false;
    magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    if (magnitude > limit) return false;
  }
  std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
  // Negating as unsigned is defined for every magnitude, including 0x80000000, which maps to
  // itself.
  if (negative) bits = 0u - bits;
  // The output is written only on success; a refused text leaves the caller's value untouched.
  value = static_cast<std::int32_t>(bits);
  return true;
}

std::int32_t ReadIniInteger(std::string_view text, std::string_view section, std::string_view key,
                            std::int32_t fallback) {
  std::int32_t parsed = 0;
  return ParseIniInteger(IniValue(text, section, key), parsed) ? parsed : fallback;
}

}  // namespace tolvane
