#include "patch/setting_text.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdlib>

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads at most two digits; false when a third follows.
bool ReadTwoDigits(const char** p, uint32_t* number) {
  *number = 0;
  for (int i = 0; i < 2 && IsDigit(**p); ++i) *number = *number * 10 + static_cast<uint32_t>(*(*p)++ - '0');
  return !IsDigit(**p);
}

// One conversion of a format text, from the character after its '%'.
struct Conversion {
  bool alternate = false;  // the '#' flag
  uint32_t width = 0;
  bool hasPrecision = false;
  uint32_t precision = 0;
  char type = 0;            // '%' for "%%"
};

// Reads the conversion at *p (just after a '%') and moves past it; false when it is not one that
// IsNumberFormatText accepts.
bool ReadConversion(const char** p, Conversion* c) {
  if (**p == '%') {
    c->type = *(*p)++;
    return true;
  }
  for (; IsFlag(**p); ++*p) c->alternate = c->alternate || **p == '#';
  if (!ReadTwoDigits(p, &c->width)) return false;
  if (**p == '.') {
    ++*p;
    c->hasPrecision = true;
    if (!ReadTwoDigits(p, &c->precision)) return false;
  }
  if (**p == '\0' || std::strchr("diuoxXc", **p) == nullptr) return false;
  c->type = *(*p)++;
  return true;
}

// The widest text a conversion prints for any 32-bit value, before its width.
uint32_t WidestValue(const Conversion& c) {
  const uint32_t precision = c.hasPrecision ? c.precision : 0;
  switch (c.type) {
    case 'd':
    case 'i': return std::max<uint32_t>(precision, 10) + 1;  // a sign and 10 digits
    case 'u': return std::max<uint32_t>(precision, 10);
    case 'o': return std::max<uint32_t>(precision, c.alternate ? 12 : 11);
    case 'x':
    case 'X': return std::max<uint32_t>(precision, 8) + (c.alternate ? 2 : 0);
    default: return 1;  // 'c' and "%%"
  }
}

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

bool IsNumberFormatText(const char* text) {
  for (const char* p = text; *p != '\0';) {
    if (*p++ != '%') continue;
    Conversion c;
    if (!ReadConversion(&p, &c)) return false;
  }
  return true;
}

uint32_t LongestFormatOutput(const char* text) {
  uint32_t total = 0;
  for (const char* p = text; *p != '\0';) {
    if (*p++ != '%') {
      ++total;
      continue;
    }
    Conversion c;
    if (!ReadConversion(&p, &c)) break;
    total += c.type == '%' ? 1 : std::max(c.width, WidestValue(c));
  }
  return total;
}
