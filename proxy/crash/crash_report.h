// The text of the crash report, built into fixed buffers without allocating, so that it can be
// made inside a process that has just faulted.
#pragma once

#include <cstdint>

constexpr uint32_t kExceptionCodeSize = 128;   // the exception code line
constexpr uint32_t kCrashReportSize = 1024;    // the whole report, at most 1023 characters
// Faults at this address and above are reported in the file only.
constexpr uint32_t kMessageBoxBound = 0x1576B68;

struct CrashRegisters {
  uint32_t eip, eax, ebx, ecx, edx, esi, edi, ebp, esp;
};

// "Unknown Version", "US 1.0" or "EU 1.0" for the game build.
const char* VersionText(uint32_t gameVersion);
// The diagnosis of a fault at eip, from the five known fault sites of the game; "Unknown" else.
const char* DiagnosisText(uint32_t eip);
// The exception code line, such as "0xc0000005 (EXCEPTION_ACCESS_VIOLATION)\r\n".
void FormatExceptionCode(char (&code)[kExceptionCodeSize], uint32_t exceptionCode);
// The whole report, cut to 1023 characters. Returns its length.
uint32_t FormatCrashReport(char (&report)[kCrashReportSize], uint32_t gameVersion,
                           const char* lastFile, const char* lastLibrary, uint32_t exceptionCode,
                           const CrashRegisters& registers);

// One piece of a report as a file written in text mode gets it: each line feed of text[from, to)
// preceded by a carriage return. Fills out (2 * (to - from) bytes suffice) and returns the count.
uint32_t TextModeBytes(const char* text, uint32_t from, uint32_t to, char* out);
