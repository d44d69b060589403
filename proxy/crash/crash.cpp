#include "crash.h"

#include <dbghelp.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "../hooks/hooks.h"
#include "../patch/patch.h"
#include "../patch/report.h"
#include "../pools/pools.h"
#include "crash_report.h"

namespace {

constexpr char kCaption[] = "Ridgemark";
constexpr char kReportFile[] = "errordump.txt";
constexpr char kDumpFile[] = "errordump.dmp";

// Static, not on the stack: the faulting thread may have little of it left.
char szErrorString[kCrashReportSize];
char textModeChunk[2 * 128];
char logText[kPoolSectionSize + 8192];
char pathText[MAX_PATH + 32];
constexpr DWORD kMaxModules = 1024;
HMODULE modules[kMaxModules];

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

// Appends to a fixed text, cutting what does not fit.
uint32_t logLength = 0;
void Add(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Add(const char* format, ...) {
  if (logLength + 1 >= sizeof logText) return;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(logText + logLength, sizeof logText - logLength, format, args);
  va_end(args);
  if (n > 0) logLength = logLength + uint32_t(n) < sizeof logText ? logLength + uint32_t(n) : sizeof logText - 1;
}

void AppendToLog() {
  const char* path = LogPath().c_str();
  if (path[0] == '\0' || logLength == 0) return;
  HANDLE file = TrueCreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, logText, logLength, &written, nullptr);
  CloseHandle(file);
  logLength = 0;
}

// A function of a system library, the library loaded by its full path in the system folder.
FARPROC SystemFunction(const char* library, const char* function) {
  const UINT length = GetSystemDirectoryA(pathText, MAX_PATH);
  const size_t name = std::strlen(library);
  if (length == 0 || length + 2 + name > MAX_PATH) return nullptr;
  pathText[length] = '\\';
  std::memcpy(pathText + length + 1, library, name + 1);
  HMODULE module = TrueLoadLibraryA(pathText);
  return module != nullptr ? GetProcAddress(module, function) : nullptr;
}

using EnumModulesFunction = BOOL(WINAPI*)(HANDLE, HMODULE*, DWORD, LPDWORD);

// The modules loaded: kernel32's own list where it has one (Windows 7 on), else psapi's.
DWORD LoadedModules() {
  auto list = reinterpret_cast<EnumModulesFunction>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "K32EnumProcessModules")));
  if (list == nullptr)
    list = reinterpret_cast<EnumModulesFunction>(reinterpret_cast<void*>(SystemFunction("psapi.dll", "EnumProcessModules")));
  DWORD bytes = 0;
  if (list == nullptr || !list(GetCurrentProcess(), modules, sizeof modules, &bytes)) return 0;
  return bytes / sizeof(HMODULE) < kMaxModules ? bytes / sizeof(HMODULE) : kMaxModules;
}

const char* FilePart(const char* path) {
  const char* slash = std::strrchr(path, '\\');
  return slash != nullptr ? slash + 1 : path;
}

// The module the fault lies in, and the offset into it; the modules loaded, with their bases; the
// pools full at this moment and the peaks so far.
void AddCrashSection(uint32_t eip) {
  Add("\r\nThe game crashed.\r\n");
  HMODULE module = nullptr;
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(eip)), &module) &&
      GetModuleFileNameA(module, pathText, MAX_PATH) > 0) {
    pathText[MAX_PATH] = '\0';
    Add("Crashed in: %s+0x%X (address 0x%08X)\r\n", FilePart(pathText),
        static_cast<unsigned>(eip - reinterpret_cast<uintptr_t>(module)), eip);
  } else {
    Add("Crashed in: no loaded module (address 0x%08X)\r\n", eip);
  }
  Add("Modules loaded at the crash (base address, file):\r\n");
  const DWORD count = LoadedModules();
  for (DWORD i = 0; i < count; ++i) {
    if (GetModuleFileNameA(modules[i], pathText, MAX_PATH) == 0) continue;
    pathText[MAX_PATH] = '\0';
    Add("  0x%08X %s\r\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(modules[i])), FilePart(pathText));
  }
  SamplePools(GetTickCount());
  char full[1024];
  FormatFullPools(full, sizeof full);
  Add("Pools full at the crash: %s\r\n", full);
  logLength += FormatPoolSection(logText + logLength, sizeof logText - logLength);
}

using MiniDumpWriteDumpFunction = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                                PMINIDUMP_EXCEPTION_INFORMATION,
                                                PMINIDUMP_USER_STREAM_INFORMATION,
                                                PMINIDUMP_CALLBACK_INFORMATION);

// errordump.dmp through the system's dbghelp.dll, loaded now by its full path.
bool WriteMinidump(EXCEPTION_POINTERS* info) {
  auto write = reinterpret_cast<MiniDumpWriteDumpFunction>(
      reinterpret_cast<void*>(SystemFunction("dbghelp.dll", "MiniDumpWriteDump")));
  if (write == nullptr) return false;
  HANDLE file = TrueCreateFileA(kDumpFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  MINIDUMP_EXCEPTION_INFORMATION exception;
  exception.ThreadId = GetCurrentThreadId();
  exception.ExceptionPointers = info;
  exception.ClientPointers = FALSE;
  const BOOL written = write(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal,
                             &exception, nullptr, nullptr);
  CloseHandle(file);
  if (!written) DeleteFileA(kDumpFile);  // no half-written dump
  return written != FALSE;
}

}  // namespace

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* info) {
  const CONTEXT* c = info->ContextRecord;
  const CrashRegisters registers = {c->Eip, c->Eax, c->Ebx, c->Ecx, c->Edx,
                                    c->Esi, c->Edi, c->Ebp, c->Esp};
  const uint32_t length =
      FormatCrashReport(szErrorString, GameVersion, LastFileLoaded, LastLibraryLoaded,
                        info->ExceptionRecord->ExceptionCode, registers);
  // The text report first, before anything that could hang or fail: a box behind a full-screen
  // game, or a heap the fault left broken.
  WriteReportFile(length);
  AddCrashSection(registers.eip);
  AppendToLog();
  Add(WriteMinidump(info) ? "errordump.dmp written, for the author of the module that crashed.\r\n"
                          : "errordump.dmp could not be written.\r\n");
  AppendToLog();
  if (registers.eip < kMessageBoxBound) {
    ShowCursor(TRUE);
    const HWND owner = ForegroundCandidate();
    SetForegroundWindow(owner);
    ShowCursor(TRUE);
    MessageBoxA(owner, szErrorString, kCaption, MB_OK);
    SetForegroundWindow(ForegroundCandidate());
  }
  // No other module's shutdown code runs inside the crashed process.
  TerminateProcess(GetCurrentProcess(), 0);
  return EXCEPTION_EXECUTE_HANDLER;
}

void InstallCrashFilter() { SetUnhandledExceptionFilter(CrashFilter); }
