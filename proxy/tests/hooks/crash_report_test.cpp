// The crash report's text: its tables, the whole template, the cut at 1023 characters, and the
// bytes a text-mode file gets.
#include <gtest/gtest.h>

#include <string>

#include "crash/crash_report.h"

namespace {

// The fields run EIP, EAX, EBX, ECX, EDX, ESI, EDI, EBP, ESP, as the expected report below shows.
// No two values are equal, so a swapped pair of registers fails the comparison, and 0x33 shows the
// padding to eight digits.
const CrashRegisters kRegisters = {0x544BC8, 0x11111111, 0x22222222, 0x00000033, 0xABCDEF01,
                                   0x55555555, 0x66666666, 0x0019FF70, 0x0019FF40};

// Formats into a buffer of the full report size and checks that the returned length leaves out the
// terminator. The check is an EXPECT because gtest's ASSERT macros need a function that returns
// void.
std::string Report(uint32_t version, const char* file, const char* library, uint32_t code,
                   const CrashRegisters& registers) {
  char report[kCrashReportSize];
  const uint32_t length = FormatCrashReport(report, version, file, library, code, registers);
  EXPECT_EQ(length, std::string(report).size());
  return report;
}

TEST(CrashReport, FillsTheWholeTemplateInOrder) {
  // The first register value, 0x544BC8, also picks the Error text. Register values print in
  // upper-case hex, the exception code in lower case.
  EXPECT_EQ(Report(1, "models\\gta3.img", "d3d9.dll", 0xC0000005, kRegisters),
            "GTA:SA Crashed, Debug Info Follows:\r\n\r\nGTA Info:\r\n\r\nVersion: US 1.0\r\n"
            "Last File Loaded: models\\gta3.img\r\nLast Library Loaded: d3d9.dll\r\n"
            "Error: SCM Object Limit Breached\r\nRecomendation: Increase Objects value in "
            "brevanth.ini\r\n\r\nAssembly Info:\r\n\r\nException At Address: 0x00544BC8\r\n"
            "Exception Code: 0xc0000005 (EXCEPTION_ACCESS_VIOLATION)\r\n\r\nRegisters:\r\n"
            "EAX: 0x11111111\tEBX: 0x22222222\r\nECX: 0x00000033\tEDX: 0xABCDEF01\r\n"
            "ESI: 0x55555555\tEDI: 0x66666666\r\nEBP: 0x0019FF70\tESP: 0x0019FF40\r\n");
}

TEST(CrashReport, VersionAndDiagnosisTables) {
  // 0 and 3 lie just outside the two known versions and get the fallback text.
  const std::pair<uint32_t, const char*> versions[] = {
      {0, "Unknown Version"}, {1, "US 1.0"}, {2, "EU 1.0"}, {3, "Unknown Version"}};
  for (auto [version, text] : versions) EXPECT_STREQ(VersionText(version), text) << version;

  // Addresses match exactly, not by range: 0x544BC9 is one past a known site and 0x4C6669 one
  // before another, and both give "Unknown".
  const std::pair<uint32_t, const char*> sites[] = {
      {0x4C666A, "Car Mod Limit Breached\r\nRecomendation: Increase CarMod value in brevanth.ini"},
      {0x534134, "ID Limit Breached"},
      {0x552A07, "IPL Limit Breached"},
      {0x405CA4,
       "Invalid IDE Reference\r\nRecomendation: Input the IDE References used in your Binary IPL"},
      {0x544BC8,
       "SCM Object Limit Breached\r\nRecomendation: Increase Objects value in brevanth.ini"},
      {0x544BC9, "Unknown"},
      {0x4C6669, "Unknown"},
      {0, "Unknown"},
      {0xFFFFFFFF, "Unknown"},
  };
  for (auto [eip, text] : sites) EXPECT_STREQ(DiagnosisText(eip), text) << std::hex << eip;
}

TEST(CrashReport, ExceptionCodeLines) {
  // The code is printed without padding, so 0x1F gives "0x1f", and a code without a name still
  // gets a full line.
  const std::pair<uint32_t, const char*> codes[] = {
      {0xC0000005, "0xc0000005 (EXCEPTION_ACCESS_VIOLATION)\r\n"},
      {0xC000001D, "0xc000001d (EXCEPTION_ILLEGAL_INSTRUCTION)\r\n"},
      {0xC000008F, "0xc000008f (EXCEPTION_FLT_INEXACT_RESULT)\r\n"},
      {0xC0000093, "0xc0000093 (EXCEPTION_FLT_UNDERFLOW)\r\n"},
      {0xC0000094, "0xc0000094 (EXCEPTION_INT_DIVIDE_BY_ZERO)\r\n"},
      {0xC0000095, "0xc0000095 (EXCEPTION_INT_OVERFLOW)\r\n"},
      {0x80000003, "0x80000003 (UNKNOWN)\r\n"},
      {0xC00000FD, "0xc00000fd (UNKNOWN)\r\n"},
      {0x0, "0x0 (UNKNOWN)\r\n"},
      {0x1F, "0x1f (UNKNOWN)\r\n"},
  };
  for (auto [code, text] : codes) {
    char line[kExceptionCodeSize];
    FormatExceptionCode(line, code);
    EXPECT_STREQ(line, text);
  }
}

TEST(CrashReport, LongNamesCutTheReportTo1023Characters) {
  // The text before the library name takes 110 characters plus the 900 of the file name, 1010 in
  // all, so the cut leaves 13 of the 99 library letters.
  const std::string file(900, 'f');
  const std::string library(99, 'l');
  const std::string report = Report(2, file.c_str(), library.c_str(), 0x80000003,
                                    {0x1576B68, 1, 2, 3, 4, 5, 6, 7, 8});
  // Stops the test here on a wrong size, since substr below throws when the report is shorter than
  // head.
  ASSERT_EQ(report.size(), 1023u);
  const std::string head =
      "GTA:SA Crashed, Debug Info Follows:\r\n\r\nGTA Info:\r\n\r\nVersion: EU 1.0\r\n"
      "Last File Loaded: " + file + "\r\nLast Library Loaded: ";
  EXPECT_EQ(report.substr(0, head.size()), head);
  EXPECT_EQ(report.substr(head.size()), library.substr(0, 1023 - head.size()));

  // Empty names (a crash before the detours are in place) leave their lines empty.
  const std::string empty = Report(0, "", "", 0xC0000005, kRegisters);
  EXPECT_NE(empty.find("Version: Unknown Version\r\nLast File Loaded: \r\nLast Library Loaded: "
                       "\r\nError: SCM"),
            std::string::npos);
}

TEST(CrashReport, TextModeWritesEachLineFeedAfterACarriageReturn) {
  const char text[] = "a\r\nb\n\tc\r\n";
  // Twice the input is enough even if each byte were a line feed, which becomes two bytes.
  char out[2 * sizeof text];
  const uint32_t n = TextModeBytes(text, 0, sizeof text - 1, out);
  // A carriage return already there is not merged: "\r\n" comes out as "\r\r\n". The 9 input bytes
  // hold three line feeds and give 12.
  EXPECT_EQ(std::string(out, n), "a\r\r\nb\r\n\tc\r\r\n");
  // The third argument is an end offset, not a count: offsets 3 and 4 hold "b\n", which grows to
  // three bytes.
  EXPECT_EQ(TextModeBytes(text, 3, 5, out), 3u);
  EXPECT_EQ(std::string(out, 3), "b\r\n");
}

}  // namespace
