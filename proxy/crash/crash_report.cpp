/*
 * Turns the state of a crashed process into a readable report in a buffer of fixed size owned by
 * the caller. FormatCrashReport looks up texts for the version, the fault address and the
 * exception code, puts them in one argument list with the registers, and has BoundedFormat fill in
 * the template. The exception code is formatted first, into a buffer of its own, because the
 * template takes it as a text. TextModeBytes is a separate last step that expands line ends piece
 * by piece for writing to a file.
 */
#include "crash_report.h"

namespace {

// Its 14 conversions are matched with the arguments in FormatCrashReport by position alone, so a
// change of order or number has to be made in both places.
constexpr char kReportFormat[] =
    "GTA:SA Crashed, Debug Info Follows:\r\n\r\nGTA Info:\r\n\r\nVersion: %s\r\nLast File Loaded: "
    "%s\r\nLast Library Loaded: %s\r\nError: %s\r\n\r\nAssembly Info:\r\n\r\nException At "
    "Address: 0x%08X\r\nException Code: %s\r\nRegisters:\r\nEAX: 0x%08X\tEBX: 0x%08X\r\nECX: "
    "0x%08X\tEDX: 0x%08X\r\nESI: 0x%08X\tEDI: 0x%08X\r\nEBP: 0x%08X\tESP: 0x%08X\r\n";

struct CodeName {
  uint32_t code;
  const char* format;
};
// Each text ends in a line break and the template adds another, so a blank line follows the code
// in the report.
constexpr CodeName kCodeNames[] = {
    {0xC0000005, "0x%x (EXCEPTION_ACCESS_VIOLATION)\r\n"},
    {0xC000001D, "0x%x (EXCEPTION_ILLEGAL_INSTRUCTION)\r\n"},
    {0xC000008F, "0x%x (EXCEPTION_FLT_INEXACT_RESULT)\r\n"},
    {0xC0000093, "0x%x (EXCEPTION_FLT_UNDERFLOW)\r\n"},
    {0xC0000094, "0x%x (EXCEPTION_INT_DIVIDE_BY_ZERO)\r\n"},
    {0xC0000095, "0x%x (EXCEPTION_INT_OVERFLOW)\r\n"},
};
constexpr char kUnknownCodeFormat[] = "0x%x (UNKNOWN)\r\n";

struct FaultSite {
  uint32_t eip;
  const char* diagnosis;
};
// Matched by the exact address of the faulting instruction: a fault one byte further on gets
// "Unknown".
constexpr FaultSite kFaultSites[] = {
    {0x4C666A, "Car Mod Limit Breached\r\nRecomendation: Increase CarMod value in brevanth.ini"},
    {0x534134, "ID Limit Breached"},
    {0x552A07, "IPL Limit Breached"},
    {0x405CA4,
     "Invalid IDE Reference\r\nRecomendation: Input the IDE References used in your Binary IPL"},
    {0x544BC8, "SCM Object Limit Breached\r\nRecomendation: Increase Objects value in brevanth.ini"},
};
constexpr char kUnknownDiagnosis[] = "Unknown";

// One argument of BoundedFormat: a text for %s, a number for %x, %X and %08X.
struct Arg {
  // The conversion decides which member is read; the other one is left null or 0.
  const char* text;
  uint32_t number;
};

// A small printf of its own for %s, %x, %X and %08X: fills at most size - 1 characters and always
// ends the text with a zero. Nothing is allocated and no locale is consulted.
uint32_t BoundedFormat(char* out, uint32_t size, const char* format, const Arg* args,
                       uint32_t argCount) {
  uint32_t length = 0;
  uint32_t next = 0;
  auto put = [&](char c) {
    // Once the buffer is full, further characters are dropped. Writing length + 1 < size rather
    // than length < size - 1 also holds for a size of 0, where the subtraction would wrap around.
    if (length + 1 < size) out[length++] = c;
  };
  for (const char* f = format; *f != '\0'; ++f) {
    if (*f != '%') {
      put(*f);
      continue;
    }
    ++f;
    uint32_t width = 0;
    if (f[0] == '0' && f[1] == '8') {
      width = 8;
      f += 2;
    }
    // When the arguments run out, an empty text or 0 stands in, so nothing past the array is read.
    const Arg arg = next < argCount ? args[next++] : Arg{"", 0};
    if (*f == 's') {
      for (const char* s = arg.text != nullptr ? arg.text : ""; *s != '\0'; ++s) put(*s);
    } else if (*f == 'x' || *f == 'X') {
      const char* digits = *f == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
      // Eight digits are enough for any 32-bit number.
      char reversed[8];
      uint32_t count = 0;
      uint32_t value = arg.number;
      // The body runs at least once, so 0 prints as one digit. Digits come out lowest first: 0x1A
      // is stored as A, 1, gets six zeros in front under %08X and is then read backwards, giving
      // 0000001A.
      do {
        reversed[count++] = digits[value & 0xF];
        value >>= 4;
      } while (value != 0);
      for (uint32_t pad = count; pad < width; ++pad) put('0');
      while (count > 0) put(reversed[--count]);
    } else {
      return length;  // not a form the reports use; never reached with the formats above
    }
  }
  if (size > 0) out[length] = '\0';
  // The number of characters stored, without the closing zero; for a text that was cut this is the
  // cut length, unlike snprintf's result.
  return length;
}

}  // namespace

const char* VersionText(uint32_t gameVersion) {
  switch (gameVersion) {
    case 1: return "US 1.0";
    case 2: return "EU 1.0";
    default: return "Unknown Version";
  }
}

const char* DiagnosisText(uint32_t eip) {
  for (const FaultSite& site : kFaultSites) {
    if (site.eip == eip) return site.diagnosis;
  }
  return kUnknownDiagnosis;
}

void FormatExceptionCode(char (&code)[kExceptionCodeSize], uint32_t exceptionCode) {
  const char* format = kUnknownCodeFormat;
  for (const CodeName& name : kCodeNames) {
    if (name.code == exceptionCode) format = name.format;
  }
  code[0] = '\0';
  const Arg arg = {nullptr, exceptionCode};
  BoundedFormat(code, kExceptionCodeSize, format, &arg, 1);
}

uint32_t FormatCrashReport(char (&report)[kCrashReportSize], uint32_t gameVersion,
                           const char* lastFile, const char* lastLibrary, uint32_t exceptionCode,
                           const CrashRegisters& r) {
  char code[kExceptionCodeSize];
  // Has to come before the argument list is used, which holds a pointer to this local buffer.
  FormatExceptionCode(code, exceptionCode);
  const Arg args[] = {
      {VersionText(gameVersion), 0}, {lastFile, 0}, {lastLibrary, 0}, {DiagnosisText(r.eip), 0},
      {nullptr, r.eip}, {code, 0}, {nullptr, r.eax}, {nullptr, r.ebx}, {nullptr, r.ecx},
      {nullptr, r.edx}, {nullptr, r.esi}, {nullptr, r.edi}, {nullptr, r.ebp}, {nullptr, r.esp},
  };
  return BoundedFormat(report, kCrashReportSize, kReportFormat, args, sizeof args / sizeof args[0]);
}

// The output can be twice as long as the input, so `out` needs room for 2 * (to - from)
// characters; no closing zero is added. Each character is handled on its own, so a text may be
// split anywhere, even between \r and \n. An existing \r is kept: "a\r\n" becomes "a\r\r\n".
uint32_t TextModeBytes(const char* text, uint32_t from, uint32_t to, char* out) {
  uint32_t n = 0;
  for (uint32_t i = from; i < to; ++i) {
    if (text[i] == '\n') out[n++] = '\r';
    out[n++] = text[i];
  }
  return n;
}
