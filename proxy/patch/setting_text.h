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

// True when text is a format text the game may be given in place of one of its own: literal
// characters, "%%", and whole-number conversions (d, i, u, o, x, X, c) with flags and at most two
// digits each of width and precision.
bool IsNumberFormatText(const char* text);

// The most characters a text that IsNumberFormatText accepts can print with 32-bit values: each
// literal character and "%%" one, each conversion the larger of its width and the widest value it
// can print ("-2147483648" for d and i, "4294967295" for u, "037777777777" for o with '#',
// "0xffffffff" for x with '#', one character for c), precision included.
uint32_t LongestFormatOutput(const char* text);

// Most characters a HUD format text may print: the game's buffer holds 64 with the terminating zero.
constexpr uint32_t kLongestHudText = 63;
