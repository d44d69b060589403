#include "crash.h"

#include "../hooks/hooks.h"
#include "../patch/patch.h"
#include "crash_report.h"

namespace {

constexpr char kCaption[] = "Ridgemark";
constexpr char kReportFile[] = "errordump.txt";

// Static, not on the stack: the faulting thread may have little of it left.
char szErrorString[kCrashReportSize];
char textModeChunk[2 * 128];

// Looked up afresh each time: a top-level window with an empty caption.
HWND ForegroundCandidate() { return FindWindowA(nullptr, ""); }

// The report as a file written in text mode gets it. The file is opened through the system's own
// code (the trampoline once the file detour is in place): a crashed process reads no settings.
void WriteReportFile(uint32_t length) {
  HANDLE file = TrueCreateFileA(kReportFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  for (uint32_t from = 0; from < length; from += 128) {
    const uint32_t to = length - from < 128 ? length : from + 128;
    const uint32_t bytes = TextModeBytes(szErrorString, from, to, textModeChunk);
    DWORD written = 0;
    if (!WriteFile(file, textModeChunk, bytes, &written, nullptr)) break;
  }
  CloseHandle(file);
}

}  // namespace

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* info) {
  const CONTEXT* c = info->ContextRecord;
  const CrashRegisters registers = {c->Eip, c->Eax, c->Ebx, c->Ecx, c->Edx,
                                    c->Esi, c->Edi, c->Ebp, c->Esp};
  const uint32_t length =
      FormatCrashReport(szErrorString, GameVersion, LastFileLoaded, LastLibraryLoaded,
                        info->ExceptionRecord->ExceptionCode, registers);
  if (registers.eip < kMessageBoxBound) {
    ShowCursor(TRUE);
    const HWND owner = ForegroundCandidate();
    SetForegroundWindow(owner);
    ShowCursor(TRUE);
    MessageBoxA(owner, szErrorString, kCaption, MB_OK);
    SetForegroundWindow(ForegroundCandidate());
  }
  WriteReportFile(length);
  ExitProcess(0);
}

void InstallCrashFilter() { SetUnhandledExceptionFilter(CrashFilter); }
