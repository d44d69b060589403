// The inline-hook layer under 32-bit Wine while other threads run the functions it patches:
// worker threads call CreateFileA and LoadLibraryA (and a planted function) in a loop, checking
// every result, while the main thread attaches and detaches detours of them again and again.
// Each round waits until the workers have been through the detours, so the changes always meet
// running threads. No exception may be raised while the workers run (no debug texts): the
// program reports on standard output and through its exit code.
//
// Phases: the system functions as they are (hot-patchable under Wine: the two-byte store); the
// same functions with other detours, whose padding holds the first detours' jump, so that the
// entries are written with the threads held; a planted function that a worker runs without a
// pause, so that threads are often held inside the bytes being replaced.
#include <windows.h>
#include <winternl.h>

#include <cstdio>
#include <cstring>


#include "hooks/detour.h"
#include "platform/platform.h"

namespace {

using CreateFileAFunction = HANDLE(WINAPI*)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD,
                                            DWORD, HANDLE);
using LoadLibraryAFunction = HMODULE(WINAPI*)(LPCSTR);
using Adder = int(__cdecl*)(int, int);

constexpr int kRounds = 60;
constexpr DWORD kProgressWaitMs = 20000;
constexpr char kProbeText[] = "threads probe";

CreateFileAFunction trueCreate = CreateFileA;
LoadLibraryAFunction trueLoad = LoadLibraryA;
Adder trueAdder = nullptr;

volatile LONG detourCalls = 0;   // calls that went through any detour
volatile LONG workerCalls = 0;   // calls the workers made
volatile LONG wrongResults = 0;
volatile LONG stopWorkers = 0;
char probePath[MAX_PATH];
HMODULE kernel32 = nullptr;
volatile LONG lastWrong = 0;

HANDLE WINAPI CreateDetourOne(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flags, HANDLE tmpl) {
  InterlockedIncrement(&detourCalls);
  return trueCreate(name, access, share, security, disposition, flags, tmpl);
}
HANDLE WINAPI CreateDetourTwo(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flags, HANDLE tmpl) {
  InterlockedIncrement(&detourCalls);
  return trueCreate(name, access, share, security, disposition, flags, tmpl);
}
HMODULE WINAPI LoadDetourOne(LPCSTR name) {
  InterlockedIncrement(&detourCalls);
  return trueLoad(name);
}
HMODULE WINAPI LoadDetourTwo(LPCSTR name) {
  InterlockedIncrement(&detourCalls);
  return trueLoad(name);
}
int __cdecl AdderDetour(int a, int b) {
  InterlockedIncrement(&detourCalls);
  return trueAdder(a, b) + 1000;
}

void Wrong(LONG what) {
  InterlockedIncrement(&wrongResults);
  InterlockedExchange(&lastWrong, what);
}

DWORD WINAPI OpenFiles(void*) {
  while (!stopWorkers) {
    HANDLE file = CreateFileA(probePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    char text[64] = {};
    DWORD got = 0;
    if (file == INVALID_HANDLE_VALUE || !ReadFile(file, text, sizeof text - 1, &got, nullptr) ||
        std::strcmp(text, kProbeText) != 0) {
      Wrong(1);
    }
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    InterlockedIncrement(&workerCalls);
  }
  return 0;
}

DWORD WINAPI LoadModules(void*) {
  while (!stopWorkers) {
    HMODULE module = LoadLibraryA("kernel32.dll");
    if (module != kernel32) Wrong(2);
    if (module != nullptr) FreeLibrary(module);
    InterlockedIncrement(&workerCalls);
  }
  return 0;
}

DWORD WINAPI AddNumbers(void* function) {
  const Adder add = reinterpret_cast<Adder>(function);
  for (int i = 0; !stopWorkers; i = (i + 1) & 0xFFFF) {
    const int sum = add(i, 7);
    if (sum != i + 7 && sum != i + 1007) Wrong(3);
    if ((i & 0xFF) == 0) InterlockedIncrement(&workerCalls);
  }
  return 0;
}

// Where the jumps at a function's entry lead: the code the layer patches.
uint8_t* Follow(void* function) {
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(
      detour_parts::FollowEntryJumps(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(function)))));
}

bool failed = false;
void Check(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAIL: %s\n", what);
    failed = true;
  }
}

// Waits until the workers have made calls and some of them went through a detour.
bool Progress(LONG detoursBefore, LONG callsBefore) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < kProgressWaitMs) {
    if (detourCalls > detoursBefore && workerCalls > callsBefore + 1) return true;
    Sleep(1);
  }
  return false;
}

struct Hook {
  void** pointer;
  void* detour;
};

// kRounds times: attach every hook in one transaction, wait for calls through them, detach them
// in one transaction, wait for calls without them.
void InAndOut(const char* phase, const Hook* hooks, int count, int rounds) {
  const LONG detoursAtStart = detourCalls;
  const DWORD start = GetTickCount();
  for (int round = 0; round < rounds && !failed; ++round) {
    long result = DetourTransactionBegin();
    if (result == kDetourOk) result = DetourUpdateThread(GetCurrentThread());
    for (int i = 0; i < count && result == kDetourOk; ++i) result = DetourAttach(hooks[i].pointer, hooks[i].detour);
    const long committed = DetourTransactionCommit();
    if (result != kDetourOk || committed != kDetourOk) {
      std::printf("FAIL: %s round %d: attach %ld, commit %ld\n", phase, round, result, committed);
      failed = true;
      break;
    }
    void* attached[4];
    for (int i = 0; i < count; ++i) attached[i] = *hooks[i].pointer;
    Check(Progress(detourCalls, workerCalls), "no calls through the detours");
    result = DetourTransactionBegin();
    for (int i = 0; i < count && result == kDetourOk; ++i) result = DetourDetach(hooks[i].pointer, hooks[i].detour);
    const long detached = DetourTransactionCommit();
    if (result != kDetourOk || detached != kDetourOk) {
      std::printf("FAIL: %s round %d: detach %ld, commit %ld\n", phase, round, result, detached);
      failed = true;
      break;
    }
    // A detour still running goes on to the function's own code.
    for (int i = 0; i < count; ++i) {
      Check(*hooks[i].pointer == attached[i], "the pointer still names the function's own code");
    }
    Check(Progress(-1, workerCalls), "the workers stopped");
  }
  std::printf("%s: %d rounds in %.1f s, %ld calls through the detours, %ld calls made, %ld wrong\n",
              phase, rounds, (GetTickCount() - start) / 1000.0, detourCalls - detoursAtStart,
              static_cast<long>(workerCalls), static_cast<long>(wrongResults));
  std::fflush(stdout);
}

HANDLE Start(LPTHREAD_START_ROUTINE routine, void* argument = nullptr) {
  return CreateThread(nullptr, 0, routine, argument, 0, nullptr);
}

void StopAll(HANDLE* threads, int count) {
  InterlockedExchange(&stopWorkers, 1);
  WaitForMultipleObjects(count, threads, TRUE, INFINITE);
  for (int i = 0; i < count; ++i) CloseHandle(threads[i]);
  InterlockedExchange(&stopWorkers, 0);
}

// A thread that starts threads without a pause, each of which ends at once.
DWORD WINAPI Briefly(void*) { return 0; }
DWORD WINAPI StartThreads(void*) {
  while (!stopWorkers) {
    HANDLE thread = CreateThread(nullptr, 0, Briefly, nullptr, 0, nullptr);
    if (thread != nullptr) CloseHandle(thread);
  }
  return 0;
}

// The ids of this process's threads as the system lists them, read into a block made before any
// hold: while threads are held nothing may be allocated from the heap (a held thread may hold its
// lock, and a Toolhelp snapshot allocates), so the list is read straight from the system.
// The function is looked up beforehand too: looking it up takes the loader's lock, which a held
// thread may hold.
using QueryFunction = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
constexpr ULONG kListBytes = 4u << 20;
uint8_t* listBlock = nullptr;
QueryFunction query = nullptr;
LONG lastListStatus = 0;  // of the last reading that failed

// Calls `each` with the id of every thread of this process but the calling one; false when the
// list cannot be read.
template <typename Each>
bool ForEachOtherThread(Each each) {
  ULONG needed = 0;
  const LONG status = query != nullptr && listBlock != nullptr ? query(5 /* SystemProcessInformation */, listBlock, kListBytes, &needed) : -1;
  if (status < 0) {
    lastListStatus = status;
    return false;
  }
  for (ULONG at = 0; at + sizeof(SYSTEM_PROCESS_INFORMATION) <= kListBytes;) {
    const auto* e = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(listBlock + at);
    if (reinterpret_cast<uintptr_t>(e->UniqueProcessId) == GetCurrentProcessId()) {
      const auto* threads = reinterpret_cast<const SYSTEM_THREAD_INFORMATION*>(e + 1);
      for (ULONG i = 0; i < e->NumberOfThreads; ++i) {
        const DWORD id = static_cast<DWORD>(reinterpret_cast<uintptr_t>(threads[i].ClientId.UniqueThread));
        if (id != GetCurrentThreadId()) each(id);
      }
      return true;
    }
    if (e->NextEntryOffset == 0) break;
    at += e->NextEntryOffset;
  }
  lastListStatus = 1;  // this process is not in the list
  return false;
}

// While other threads start threads, every hold of the other threads holds them all: also those
// started while the others were being held. Each thread of the process other than this one, found
// after the hold, must have been suspended already.
void HoldWhileThreadsStart(int rounds) {
  listBlock = static_cast<uint8_t*>(VirtualAlloc(nullptr, kListBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  query = reinterpret_cast<QueryFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
  HANDLE starters[2] = {Start(StartThreads), Start(StartThreads)};
  static HeldThreads held;
  int running = 0, holds = 0, listed = 0;
  for (int round = 0; round < rounds; ++round) {
    if (!PlatformHoldOtherThreads(held)) continue;
    ++holds;
    const auto check = [&](DWORD id) {
      HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_QUERY_INFORMATION, FALSE, id);
      if (thread == nullptr) return;
      DWORD code = 0;
      const DWORD before = SuspendThread(thread);
      if (before == 0 && GetExitCodeThread(thread, &code) && code == STILL_ACTIVE) ++running;
      if (before != static_cast<DWORD>(-1)) ResumeThread(thread);
      CloseHandle(thread);
    };
    // A reading that fails is tried again.
    bool read = false;
    for (int tries = 0; !read && tries < 3; ++tries) read = ForEachOtherThread(check);
    if (read) ++listed;
    PlatformReleaseThreads(held);
    Sleep(1);
  }
  StopAll(starters, 2);
  std::printf("holds while threads start threads: %d of %d rounds held, %d listed (last failure 0x%08lX), %d threads found running\n",
              holds, rounds, listed, static_cast<unsigned long>(lastListStatus), running);
  Check(holds > 0, "the threads could never be held");
  // Under load Wine's list of processes fails now and then (no memory for its reply, 0xC0000017):
  // such a hold is left unchecked, and most must be checked.
  Check(listed * 2 > holds, "the threads could not be listed during most holds");
  Check(running == 0, "a thread started during a hold was left running");
}

}  // namespace

int main() {
  setvbuf(stdout, nullptr, _IONBF, 0);
  kernel32 = GetModuleHandleA("kernel32.dll");
  GetTempPathA(MAX_PATH, probePath);
  std::strcat(probePath, "ridgemark-threads-probe.txt");
  HANDLE out = CreateFileA(probePath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD wrote = 0;
  if (out == INVALID_HANDLE_VALUE || !WriteFile(out, kProbeText, sizeof kProbeText - 1, &wrote, nullptr)) {
    std::printf("FAIL: cannot write %s\n", probePath);
    return 1;
  }
  CloseHandle(out);

  uint8_t* createEntry = Follow(reinterpret_cast<void*>(trueCreate));
  uint8_t* loadEntry = Follow(reinterpret_cast<void*>(trueLoad));
  uint8_t createBefore[16], loadBefore[16];
  std::memcpy(createBefore, createEntry, 16);
  std::memcpy(loadBefore, loadEntry, 16);
  const auto address = [](const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); };
  std::printf("CreateFileA at 0x%08X: %s; LoadLibraryA at 0x%08X: %s\n", address(createEntry),
              detour_parts::HotPatchable(address(createEntry), address(reinterpret_cast<void*>(&CreateDetourOne)))
                  ? "hot-patchable" : "written with the threads held",
              address(loadEntry),
              detour_parts::HotPatchable(address(loadEntry), address(reinterpret_cast<void*>(&LoadDetourOne)))
                  ? "hot-patchable" : "written with the threads held");

  // The system functions, with two rounds of detours each.
  HANDLE workers[3] = {Start(OpenFiles), Start(OpenFiles), Start(LoadModules)};

  const Hook first[] = {{reinterpret_cast<void**>(&trueCreate), reinterpret_cast<void*>(&CreateDetourOne)},
                        {reinterpret_cast<void**>(&trueLoad), reinterpret_cast<void*>(&LoadDetourOne)}};
  InAndOut("CreateFileA and LoadLibraryA", first, 2, kRounds);
  const Hook second[] = {{reinterpret_cast<void**>(&trueCreate), reinterpret_cast<void*>(&CreateDetourTwo)},
                         {reinterpret_cast<void**>(&trueLoad), reinterpret_cast<void*>(&LoadDetourTwo)}};
  InAndOut("CreateFileA and LoadLibraryA, other detours", second, 2, kRounds);
  StopAll(workers, 3);
  Check(std::memcmp(createEntry, createBefore, 16) == 0, "CreateFileA's entry is as it was");
  Check(std::memcmp(loadEntry, loadBefore, 16) == 0, "LoadLibraryA's entry is as it was");

  // push ebp; mov ebp, esp; mov eax, [ebp+8]; add eax, [ebp+0Ch]; pop ebp; ret: six bytes moved.
  static const uint8_t kAdder[] = {0xC3, 0x55, 0x8B, 0xEC, 0x8B, 0x45, 0x08, 0x03, 0x45, 0x0C, 0x5D, 0xC3};
  uint8_t* code = static_cast<uint8_t*>(
      VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
  if (code == nullptr) return 1;
  std::memcpy(code + 0x100, kAdder, sizeof kAdder);
  FlushInstructionCache(GetCurrentProcess(), code, 4096);
  trueAdder = reinterpret_cast<Adder>(code + 0x101);
  HANDLE adders[2] = {Start(AddNumbers, code + 0x101), Start(AddNumbers, code + 0x101)};
  const Hook planted[] = {{reinterpret_cast<void**>(&trueAdder), reinterpret_cast<void*>(&AdderDetour)}};
  InAndOut("a planted function run without a pause", planted, 1, 2 * kRounds);
  StopAll(adders, 2);
  Check(std::memcmp(code + 0x100, kAdder, sizeof kAdder) == 0, "the planted function is as it was");

  HoldWhileThreadsStart(200);

  DeleteFileA(probePath);
  if (wrongResults != 0) {
    std::printf("FAIL: %ld wrong results (the last from worker kind %ld)\n",
                static_cast<long>(wrongResults), static_cast<long>(lastWrong));
    failed = true;
  }
  std::printf(failed ? "FAIL: hooks changed under running threads\n"
                     : "PASS: hooks went in and out under running threads with no wrong result\n");
  return failed ? 1 : 0;
}
