// How the text of a brevanth.ini key becomes a number: the integer and float conversions of
// formatted input, written out so that they read every text the same way in every build. Plain
// code without system calls: the proxy and the offline checker share it.
#pragma once

#include <cstdint>

// How a key's text is read: "%i", "%x", "%f", or kept as text.
enum class SettingValue : uint8_t { Int, Hex, Float, Text };

// base 0 is "%i": a 0x or 0X prefix gives hexadecimal, a leading 0 octal, anything else decimal;
// base 16 is "%x", with or without the prefix. Leading white space and a sign are accepted;
// reading stops at the first character that does not belong to the number. A number too large
// for 32 bits keeps its low 32 bits (*overflow, when given, tells so). Returns false, storing
// nothing, when the text does not begin with a number.
bool ScanSettingInteger(const char* text, int base, uint32_t* result, bool* overflow = nullptr);

// "%f": a decimal or hexadecimal floating-point number, "inf" or "nan". False, storing nothing,
// when the text does not begin with one.
bool ScanSettingFloat(const char* text, float* result);
