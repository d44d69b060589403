#include "patch/setting_text.h"

#include <cctype>
#include <cstdlib>

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

bool ScanSettingInteger(const char* text, int base, uint32_t* result, bool* overflow) {
  const char* p = text;
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  uint32_t value = 0;
  bool digits = false;
  bool wide = false;
  if (*p == '0') {
    digits = true;  // "0" alone, or "0x" with no hexadecimal digit after it, is zero
    ++p;
    if ((*p == 'x' || *p == 'X') && (base == 0 || base == 16)) {
      if (DigitValue(p[1]) < 16) {
        base = 16;
        ++p;
      }
    } else if (base == 0) {
      base = 8;
    }
  }
  if (base == 0) base = 10;
  for (; DigitValue(*p) < base; ++p) {
    const uint64_t next = uint64_t{value} * static_cast<uint32_t>(base) + static_cast<uint32_t>(DigitValue(*p));
    wide = wide || next > UINT32_MAX;
    value = static_cast<uint32_t>(next);
    digits = true;
  }
  if (!digits) return false;
  *result = negative ? 0u - value : value;
  if (overflow != nullptr) *overflow = wide;
  return true;
}

bool ScanSettingFloat(const char* text, float* result) {
  char* end = nullptr;
  float value = std::strtof(text, &end);
  if (end == text) return false;
  *result = value;
  return true;
}
