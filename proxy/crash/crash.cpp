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
#include "platform/platform.h"

// How a crash is reported. The crashed thread does as little as it can: it takes the report for
// itself (the first fault wins; a later fault, of another thread or inside the report, starts no
// second one), copies the exception, moves onto a stack kept for it since start-up and starts a
// thread of the report's own. That thread does the work, in this order: errordump.txt, the log's
// crash section, the minidump, the message box, the end of the process. The crashed thread
// watches it meanwhile and ends the process itself should the files take too long (a dump that
// hangs on a lock a frozen thread holds). Each part of the work runs guarded: a fault inside it
// ends that part only, with a line in the log, and the report goes on with the next.
//
// Where the report's thread cannot start (the crashed thread holds the loader's lock, which a new
// thread needs, or no thread can be made), the crashed thread does the work itself on its kept
// stack, without the minidump: that needs a thread outside the one it describes.

namespace {

constexpr char kCaption[] = "Ridgemark";
constexpr char kReportFile[] = "errordump.txt";
constexpr char kDumpFile[] = "errordump.dmp";

// The report's thread must have begun within this time, and errordump.txt, the log's section and
// the minidump must be on disk within this one (counted from the crash).
constexpr DWORD kStartLimit = 5000;
constexpr DWORD kReportLimit = 20000;
constexpr DWORD kReportStackSize = 256 * 1024;
constexpr DWORD kReserveStackSize = 256 * 1024;

// How far the report got.
enum Phase : LONG {
  kPhaseNone,
  kPhaseStarted,   // someone runs the report
  kPhaseDump,      // errordump.txt and the log's section are on disk; the minidump is being written
  kPhaseBox,       // the minidump is done (or given up); the message box is up
};

// Static, not on the stack: the faulting thread may have little of it left.
char szErrorString[kCrashReportSize];
char textModeChunk[2 * 128];
char logText[kPoolSectionSize + 8192];
char pathText[MAX_PATH + 32];
char fullPools[1024];
constexpr DWORD kMaxModules = 1024;
HMODULE modules[kMaxModules];

// The crash as the crashed thread saw it.
EXCEPTION_RECORD crashRecord;
CONTEXT crashContext;
EXCEPTION_POINTERS crashPointers;
DWORD crashedThread = 0;

volatile LONG reportOwner = 0;   // the thread id of the first fault
volatile LONG reportRunner = 0;  // 1 once the report's thread or the crashed thread runs it
volatile LONG phase = kPhaseNone;
HANDLE reportThread = nullptr;
DWORD reportThreadId = 0;
bool reportThreadTried = false;

// Made at start-up: the stack the crashed thread moves to.
uint8_t* reserveStack = nullptr;

using MiniDumpWriteDumpFunction = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                                PMINIDUMP_EXCEPTION_INFORMATION,
                                                PMINIDUMP_USER_STREAM_INFORMATION,
                                                PMINIDUMP_CALLBACK_INFORMATION);
// Looked up before any crash (PrepareCrashDump): loading a library inside the filter would need
// the loader's lock, which the crashed thread or a frozen one may hold.
MiniDumpWriteDumpFunction writeDump = nullptr;

// ---- the guard around each part of the report ----

// A registration of the system's exception handling on x86: the chain begins at fs:[0].
struct HandlerRecord {
  HandlerRecord* next;
  void* handler;
};

HandlerRecord* FirstHandler() {
  HandlerRecord* first;
  __asm__ volatile("movl %%fs:0, %0" : "=r"(first));
  return first;
}

void SetFirstHandler(HandlerRecord* first) { __asm__ volatile("movl %0, %%fs:0" : : "r"(first) : "memory"); }

void* partJump[5];         // where a part that faulted goes back to (__builtin_setjmp)
uint32_t partFault = 0;    // the address of the fault inside the part
alignas(16) uint8_t recoveryStack[4096];

[[noreturn]] __attribute__((noinline)) void BackFromFault() { __builtin_longjmp(partJump, 1); }

constexpr DWORD kUnwinding = 0x2 | 0x4;  // EXCEPTION_UNWINDING, EXCEPTION_EXIT_UNWIND

// Reached only by a fault that nothing inside the part handled: the thread goes on at
// BackFromFault, on a small stack of its own, which returns to the part's caller.
extern "C" EXCEPTION_DISPOSITION __cdecl PartFaulted(EXCEPTION_RECORD* record, void*, CONTEXT* context, void*) {
  if ((record->ExceptionFlags & kUnwinding) != 0) return ExceptionContinueSearch;
  partFault = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record->ExceptionAddress));
  context->Esp = static_cast<DWORD>(reinterpret_cast<uintptr_t>(recoveryStack + sizeof recoveryStack - 16));
  context->Eip = static_cast<DWORD>(reinterpret_cast<uintptr_t>(&BackFromFault));
  return ExceptionContinueExecution;
}

// Runs one part of the report; false when it faulted (its effects so far stay).
__attribute__((noinline)) bool RunPart(void (*part)()) {
  volatile HandlerRecord record;
  if (__builtin_setjmp(partJump) != 0) {
    SetFirstHandler(record.next);  // the handlers the part registered went with its stack
    return false;
  }
  record.next = FirstHandler();
  record.handler = reinterpret_cast<void*>(&PartFaulted);
  SetFirstHandler(const_cast<HandlerRecord*>(&record));
  part();
  SetFirstHandler(record.next);
  return true;
}

// ---- the parts ----

// The thread that holds the loader's lock (the process block's LoaderLock); 0 when none does.
DWORD LoaderLockOwner() {
  const uint8_t* peb;
  __asm__("movl %%fs:0x30, %0" : "=r"(peb));
  const auto* lock = *reinterpret_cast<RTL_CRITICAL_SECTION* const*>(peb + 0xA0);
  if (lock == nullptr || lock->RecursionCount <= 0) return 0;
  return static_cast<DWORD>(reinterpret_cast<uintptr_t>(lock->OwningThread));
}

// Looked up afresh each time: a top-level window with an empty caption.
HWND ForegroundCandidate() { return FindWindowA(nullptr, ""); }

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

// A line after a part that faulted; what it left of a line is ended first.
void AddLost(const char* what) {
  if (logLength > 0 && logText[logLength - 1] != '\n') Add("\r\n");
  Add("%s (the report faulted at 0x%08X).\r\n", what, partFault);
}

// Runs a part; when it faults, the log says what could not be had.
void Part(void (*part)(), const char* lost) {
  if (!RunPart(part) && lost != nullptr) AddLost(lost);
}

// The report as a file written in text mode gets it. The file is opened through the system's own
// code (the trampoline once the file detour is in place): a crashed process reads no settings.
void WriteReportFile() {
  const CONTEXT& c = crashContext;
  const CrashRegisters registers = {c.Eip, c.Eax, c.Ebx, c.Ecx, c.Edx, c.Esi, c.Edi, c.Ebp, c.Esp};
  const uint32_t length = FormatCrashReport(szErrorString, GameVersion, LastFileLoaded, LastLibraryLoaded,
                                            crashRecord.ExceptionCode, registers);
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

void AppendText(const char* text, DWORD length) {
  const char* path = LogPath().c_str();
  if (path[0] == '\0' || length == 0) return;
  HANDLE file = TrueCreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text, length, &written, nullptr);
  CloseHandle(file);
}

void AppendToLog() {
  AppendText(logText, logLength);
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
EnumModulesFunction enumModules = nullptr;

// The modules loaded: kernel32's own list where it has one (Windows 7 on), else psapi's (looked
// up before any crash).
DWORD LoadedModules() {
  DWORD bytes = 0;
  if (enumModules == nullptr || !enumModules(GetCurrentProcess(), modules, sizeof modules, &bytes)) return 0;
  return bytes / sizeof(HMODULE) < kMaxModules ? bytes / sizeof(HMODULE) : kMaxModules;
}

const char* FilePart(const char* path) {
  const char* slash = std::strrchr(path, '\\');
  return slash != nullptr ? slash + 1 : path;
}

// The module the fault lies in, and the offset into it.
void AddCrashedIn() {
  const uint32_t eip = crashContext.Eip;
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
}

// The modules loaded, with their bases.
void AddModules() {
  Add("Modules loaded at the crash (base address, file):\r\n");
  const DWORD count = LoadedModules();
  for (DWORD i = 0; i < count; ++i) {
    if (GetModuleFileNameA(modules[i], pathText, MAX_PATH) == 0) continue;
    pathText[MAX_PATH] = '\0';
    Add("  0x%08X %s\r\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(modules[i])), FilePart(pathText));
  }
}

// The pools full at this moment and the peaks so far.
void AddPools() {
  SamplePoolsAtCrash(GetTickCount());
  FormatFullPools(fullPools, sizeof fullPools);
  Add("Pools full at the crash: %s\r\n", fullPools);
  logLength += FormatPoolSection(logText + logLength, sizeof logText - logLength);
}

// errordump.dmp through the system's dbghelp.dll, of the crashed thread at the fault. The file may
// be deleted while it is open: should the dump hang, the crashed thread takes it away.
void WriteMinidump() {
  if (writeDump == nullptr) {
    Add("errordump.dmp could not be written: dbghelp.dll was not loaded before the crash.\r\n");
    return;
  }
  HANDLE file = TrueCreateFileA(kDumpFile, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    Add("errordump.dmp could not be written.\r\n");
    return;
  }
  MINIDUMP_EXCEPTION_INFORMATION exception;
  exception.ThreadId = crashedThread;
  exception.ExceptionPointers = &crashPointers;
  exception.ClientPointers = FALSE;
  const BOOL written = writeDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal,
                                 &exception, nullptr, nullptr);
  CloseHandle(file);
  if (!written) DeleteFileA(kDumpFile);  // no half-written dump
  Add(written ? "errordump.dmp written, for the author of the module that crashed.\r\n"
              : "errordump.dmp could not be written.\r\n");
}

// A box without owner: the report's thread owns no window of the game, so the box's wait never
// runs the game's window procedure there.
void ShowBox() {
  ShowCursor(TRUE);
  SetForegroundWindow(ForegroundCandidate());
  ShowCursor(TRUE);
  MessageBoxA(nullptr, szErrorString, kCaption, MB_OK);
  SetForegroundWindow(ForegroundCandidate());
}

// No other module's shutdown code runs inside the crashed process.
[[noreturn]] void EndProcess() {
  for (;;) TerminateProcess(GetCurrentProcess(), 0);
}

bool ClaimReport() { return InterlockedCompareExchange(&reportRunner, 1, 0) == 0; }

// The report's work, on whichever thread claimed it.
[[noreturn]] void RunReport(bool ownThread) {
  InterlockedExchange(&phase, kPhaseStarted);
  Add("\r\nThe game crashed.\r\n");
  // errordump.txt first, before anything that could hang or fail.
  Part(WriteReportFile, "errordump.txt could not be written whole");
  // The module list needs the loader's lock, which the report's thread may have been left
  // holding should it have been stopped while it began (in another module's thread start).
  if (!ownThread && reportThreadId != 0 && LoaderLockOwner() == reportThreadId) {
    Add("Crashed in: and the modules loaded could not be had (the loader's lock is taken).\r\n");
  } else {
    Part(AddCrashedIn, "Crashed in: could not be found");
    Part(AddModules, "The modules loaded could not be listed");
  }
  Part(AddPools, "The pools could not be read");
  Part(AppendToLog, nullptr);
  logLength = 0;
  InterlockedExchange(&phase, kPhaseDump);
  if (ownThread) {
    Part(WriteMinidump, "errordump.dmp could not be written");
  } else {
    Add("errordump.dmp could not be written: the report had no thread of its own.\r\n");
  }
  Part(AppendToLog, nullptr);
  InterlockedExchange(&phase, kPhaseBox);
  if (crashContext.Eip < kMessageBoxBound) Part(ShowBox, nullptr);
  EndProcess();
}

DWORD WINAPI ReportThread(void*) {
  if (ClaimReport()) RunReport(true);
  return 0;  // the crashed thread does the report itself: it waited too long for this one
}

// The crashed thread, on its kept stack: starts the report's thread and watches it.
[[noreturn]] void Supervise() {
  const DWORD start = GetTickCount();
  if (!reportThreadTried) {
    reportThreadTried = true;
    // A thread started now could not begin while this one holds the loader's lock.
    if (LoaderLockOwner() != GetCurrentThreadId()) {
      reportThread = CreateThread(nullptr, kReportStackSize, ReportThread, nullptr,
                                  STACK_SIZE_PARAM_IS_A_RESERVATION, &reportThreadId);
    }
  }
  while (reportThread != nullptr && phase == kPhaseNone && GetTickCount() - start < kStartLimit) Sleep(10);
  if (ClaimReport()) RunReport(false);
  while (phase < kPhaseBox && GetTickCount() - start < kReportLimit) Sleep(10);
  if (phase < kPhaseBox) {
    // errordump.txt went first; the log gets what is known of the rest.
    static const char kLate[] =
        "\r\nThe game crashed.\r\nThe rest of the report took too long and was cut short.\r\n";
    static const char kDumpLate[] = "errordump.dmp could not be written: it took too long.\r\n";
    if (phase == kPhaseDump) {
      DeleteFileA(kDumpFile);
      AppendText(kDumpLate, sizeof kDumpLate - 1);
    } else {
      AppendText(kLate, sizeof kLate - 1);
    }
    EndProcess();
  }
  // The box waits for the player; the report's thread ends the process when it is closed.
  WaitForSingleObject(reportThread, INFINITE);
  EndProcess();
}

// A fault of the crashed thread on its kept stack, outside the parts of the report: where the
// system's own handling is out of reach (its handlers lie on the old stack), the filter is asked
// again, which sends the thread back to watching the report or has it do the report itself.
extern "C" EXCEPTION_DISPOSITION __cdecl FaultWhileWatching(EXCEPTION_RECORD* record, void*, CONTEXT* context, void*) {
  if ((record->ExceptionFlags & kUnwinding) != 0) return ExceptionContinueSearch;
  EXCEPTION_POINTERS pointers = {record, context};
  CrashFilter(&pointers);
  return ExceptionContinueSearch;  // not reached
}

void SuperviseOnKeptStack() {
  volatile HandlerRecord record;
  record.next = FirstHandler();
  record.handler = reinterpret_cast<void*>(&FaultWhileWatching);
  SetFirstHandler(const_cast<HandlerRecord*>(&record));
  Supervise();
}

// Runs fn on the stack [bottom, top), which the thread's block names as its stack meanwhile (the
// system's exception handling looks for handlers there only).
extern "C" void __cdecl RunOnStack(void (*fn)(), void* top, void* bottom);
__asm__(
    ".text\n"
    ".globl _RunOnStack\n"
    "_RunOnStack:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %fs:0\n"
    "  pushl %fs:4\n"
    "  pushl %fs:8\n"
    "  movl 8(%ebp), %eax\n"
    "  movl 12(%ebp), %ecx\n"
    "  movl 16(%ebp), %edx\n"
    "  movl %ecx, %esp\n"
    "  movl %ecx, %fs:4\n"
    "  movl %edx, %fs:8\n"
    "  movl $-1, %fs:0\n"
    "  call *%eax\n"
    "  leal -12(%ebp), %esp\n"
    "  popl %fs:8\n"
    "  popl %fs:4\n"
    "  popl %fs:0\n"
    "  popl %ebp\n"
    "  ret\n");

}  // namespace

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* info) {
  const DWORD self = GetCurrentThreadId();
  if (InterlockedCompareExchange(&reportOwner, static_cast<LONG>(self), 0) != 0) {
    // A fault after the first: the first one's report goes on and ends the process. The crashed
    // thread faulting again goes back to watching it (or does it itself, when no one does yet).
    if (self == crashedThread) Supervise();
    for (;;) Sleep(INFINITE);
  }
  crashedThread = self;
  crashRecord = *info->ExceptionRecord;
  crashRecord.ExceptionRecord = nullptr;
  crashContext = *info->ContextRecord;
  crashPointers.ExceptionRecord = &crashRecord;
  crashPointers.ContextRecord = &crashContext;
  if (reserveStack != nullptr) {
    RunOnStack(SuperviseOnKeptStack, reserveStack + kReserveStackSize - 16, reserveStack);
  }
  Supervise();
}

void InstallCrashFilter() {
  if (reserveStack == nullptr) {
    reserveStack = static_cast<uint8_t*>(PlatformStackBlock(kReserveStackSize));
  }
  enumModules = reinterpret_cast<EnumModulesFunction>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "K32EnumProcessModules")));
  SetUnhandledExceptionFilter(CrashFilter);
}

void PrepareCrashDump() {
  if (writeDump == nullptr) {
    writeDump = reinterpret_cast<MiniDumpWriteDumpFunction>(
        reinterpret_cast<void*>(SystemFunction("dbghelp.dll", "MiniDumpWriteDump")));
  }
  if (enumModules == nullptr) {
    enumModules = reinterpret_cast<EnumModulesFunction>(
        reinterpret_cast<void*>(SystemFunction("psapi.dll", "EnumProcessModules")));
  }
}
