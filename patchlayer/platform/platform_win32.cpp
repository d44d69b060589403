// The platform layer on Windows: the system's own calls.
#include <windows.h>
#include <winternl.h>

#include <algorithm>

#include "platform/platform.h"

// Turns Win32 memory, file, window and thread calls into plain functions that take 32-bit
// addresses, with reported failures coming back as false, 0 or null. Allocation and release share
// one running byte count, and file writing raises a per-thread flag kept in a TLS slot. Stopping
// threads has a fixed order: PlatformHoldOtherThreads fills a HeldThreads, its handles are then
// read or moved, and PlatformReleaseThreads resumes the threads and closes the handles.
bool PlatformProtect(uint32_t address, uint32_t length, uint32_t protection, uint32_t* previous) {
  DWORD old = 0;
  if (!VirtualProtect(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), length, protection,
                      &old)) {
    return false;
  }
  *previous = old;
  return true;
}

uint32_t PlatformProtectionRun(uint32_t address, uint32_t limit) {
  // The system's region: the pages from the one queried on that share its state and protection.
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), &info, sizeof info) == 0 ||
      info.State != MEM_COMMIT) {
    return 0;
  }
  // The base is the queried address rounded down to its page, so the run is counted from the
  // address itself: from 0x560FFE in a region ending at 0x562000, 0x1002 bytes are left, cut to
  // limit. The sum has 64 bits so that a region ending at 4 GB does not wrap to 0.
  const uint64_t end = uint64_t{reinterpret_cast<uintptr_t>(info.BaseAddress)} + info.RegionSize;
  return static_cast<uint32_t>(std::min<uint64_t>(end - address, limit));
}

// Walks the range one system region at a time, jumping to each region's end, and stops at the
// first that is not committed and readable. A length of 0 asks nothing of the system and gives
// true.
bool PlatformReadable(uint32_t address, uint32_t length) {
  constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                              PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  // Kept in 64 bits: 0xFFFFFFF0 plus 0x20 is 0x100000010, where a 32-bit sum would wrap to 0x10
  // and end the loop before its first query.
  const uint64_t end = uint64_t{address} + length;
  for (uint64_t at = address; at < end;) {
    MEMORY_BASIC_INFORMATION info;
    // PAGE_GUARD is an extra bit beside the protection, so a read-only guard page would pass the
    // kReadable mask; touching such a page raises an exception, hence the separate test.
    if (VirtualQuery(reinterpret_cast<void*>(static_cast<uintptr_t>(at)), &info, sizeof info) == 0 ||
        info.State != MEM_COMMIT || (info.Protect & PAGE_GUARD) != 0 || (info.Protect & kReadable) == 0) {
      return false;
    }
    at = uint64_t{reinterpret_cast<uintptr_t>(info.BaseAddress)} + info.RegionSize;
  }
  return true;
}

namespace {
// The sizes asked for, not rounded up to pages. Heap blocks are added here too, and only
// PlatformRelease takes anything off.
uint64_t gBytesObtained = 0;
}  // namespace

void* PlatformAllocate(uint32_t size, uint32_t protection) {
  if (size == 0) return nullptr;
  void* block = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, protection);
  if (block != nullptr) gBytesObtained += size;
  return block;
}

// The size must be the one given to PlatformAllocate, because the byte count goes down by it.
// VirtualFree itself wants 0 with MEM_RELEASE and frees the whole reservation.
void PlatformRelease(void* block, uint32_t size) {
  if (block == nullptr) return;
  VirtualFree(block, 0, MEM_RELEASE);
  gBytesObtained -= size;
}

void* PlatformStackBlock(uint32_t size) {
  if (size == 0) return nullptr;
  return VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

// Without HEAP_ZERO_MEMORY the block's contents are undefined, unlike the zeroed pages of
// PlatformAllocate.
void* PlatformHeapBlock(uint32_t size) {
  void* block = HeapAlloc(GetProcessHeap(), 0, size);
  if (block != nullptr) gBytesObtained += size;
  return block;
}

uint64_t PlatformBytesObtained() { return gBytesObtained; }

uint32_t PlatformReadProfileString(const char* section, const char* key, char* buffer,
                                   uint32_t size, const char* file) {
  if (size == 0) return 0;
  return GetPrivateProfileStringA(section, key, "", buffer, size, file);
}

// The length returned leaves out the closing zero. On failure the buffer holds an empty string,
// which needs room for one character, so a size of 0 returns before the buffer is touched.
uint32_t PlatformModuleFileName(void* module, char* buffer, uint32_t size) {
  if (size == 0) return 0;
  const DWORD length = GetModuleFileNameA(static_cast<HMODULE>(module), buffer, size);
  // A path cut to fit the buffer is no path; older systems leave it without its zero too.
  if (length == 0 || length >= size) {
    buffer[0] = '\0';
    return 0;
  }
  return length;
}

std::string PlatformExecutableFolder() {
  // The wide name: the ANSI one turns characters outside the code page into '?'.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0) return std::string();
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    if (path.size() >= 32768) return std::string();  // longer than any path the system makes
    path.resize(path.size() * 2);
  }
  const size_t cut = path.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return std::string();
  path.resize(cut);
  if (path.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0,
                                       nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string folder(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), &folder[0], size, nullptr, nullptr);
  return folder;
}

std::string PlatformPathInCurrentDirectory(const char* name) {
  std::string path;
  // With no buffer the call returns the room needed, closing zero included; the second call
  // returns the length without it.
  const DWORD needed = GetCurrentDirectoryA(0, nullptr);
  if (needed > 0) {
    path.resize(needed);
    const DWORD length = GetCurrentDirectoryA(needed, &path[0]);
    // A length not below the room means the directory changed to a longer one between the two
    // calls. The path is then dropped and the bare name is returned, as when the first call fails.
    path.resize(length < needed ? length : 0);
  }
  // A drive's root already ends in its backslash, so "C:\" must not get a second one.
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  return path + name;
}

// The limit is inclusive, and a larger file is refused before contents is touched. If a read fails
// midway, contents has already been replaced and holds only part of the file.
bool PlatformReadFile(const std::string& path, size_t maxBytes, std::string& contents) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = false;
  LARGE_INTEGER size;
  if (GetFileSizeEx(file, &size) && size.QuadPart >= 0 &&
      static_cast<unsigned long long>(size.QuadPart) <= maxBytes) {
    contents.assign(static_cast<size_t>(size.QuadPart), '\0');
    size_t done = 0;
    ok = true;
    while (done < contents.size()) {
      DWORD got = 0;
      // A read of 0 bytes means the file became shorter after its size was taken; without that
      // test the loop would never end.
      if (!ReadFile(file, &contents[done], static_cast<DWORD>(contents.size() - done), &got,
                    nullptr) ||
          got == 0) {
        ok = false;
        break;
      }
      done += got;
    }
  }
  CloseHandle(file);
  return ok;
}

bool PlatformWriteFile(const std::string& path, const std::string& contents, bool append) {
  return PlatformWriteFile(path.c_str(), contents.data(), contents.size(), append);
}

bool PlatformWriteFile(const char* path, const char* data, size_t size, bool append) {
  const bool marked = PlatformThreadFlag();
  PlatformSetThreadFlag(true);
  HANDLE file = CreateFileA(path, append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ,
                            nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool ok = file != INVALID_HANDLE_VALUE;
  size_t done = 0;
  while (ok && done < size) {
    DWORD wrote = 0;
    ok = WriteFile(file, data + done, static_cast<DWORD>(size - done), &wrote, nullptr) && wrote > 0;
    done += wrote;
  }
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  PlatformSetThreadFlag(marked);
  return ok;
}

void PlatformDebugText(const char* text) { OutputDebugStringA(text); }

void PlatformMessageBox(const char* text, const char* caption) {
  MessageBoxA(nullptr, text, caption, MB_OK);
}

void PlatformExitProcess(uint32_t exitCode) { ExitProcess(exitCode); }

void* PlatformFindWindow(const char* caption) { return FindWindowA(nullptr, caption); }

void PlatformSetWindowText(void* window, const char* text) {
  SetWindowTextA(static_cast<HWND>(window), text);
}

void PlatformLoadModule(const char* name) { LoadLibraryA(name); }

void PlatformFlushCode(uint32_t address, uint32_t length) {
  FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(static_cast<uintptr_t>(address)),
                        length);
}

// A pseudo handle: it stands for whichever thread uses it, and needs no closing.
void* PlatformCurrentThread() { return GetCurrentThread(); }

namespace {

// The ids of the threads held so far, beside their handles in HeldThreads.
DWORD heldIds[kMaxHeldThreads];

bool Held(const HeldThreads& held, DWORD id) {
  for (uint32_t i = 0; i < held.count; ++i) {
    if (heldIds[i] == id) return true;
  }
  return false;
}

constexpr DWORD kHoldAccess =
    THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT | THREAD_QUERY_INFORMATION;

// The system's list of processes and their threads, read into a block of its own: while threads
// are held nothing may be allocated from the heap (one of them may hold its lock), so the block
// is made large enough while every thread still runs, and the list read straight from the system.
using QueryFunction = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
constexpr ULONG kProcessList = 5;  // SystemProcessInformation
constexpr LONG kTooSmall = static_cast<LONG>(0xC0000004);
static_assert(sizeof(void*) != 4 || sizeof(SYSTEM_PROCESS_INFORMATION) == 0xB8, "the system's process entry");
uint8_t* listBlock = nullptr;
ULONG listSize = 0;

QueryFunction Query() {
  static const QueryFunction query = reinterpret_cast<QueryFunction>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
  return query;
}

// Reads the list; with mayGrow (nothing held yet) a block too small is made larger.
bool ReadThreadList(bool mayGrow) {
  const QueryFunction query = Query();
  if (query == nullptr) return false;
  for (int tries = 0; tries < 8; ++tries) {
    ULONG needed = 0;
    const LONG status = listBlock != nullptr ? query(kProcessList, listBlock, listSize, &needed) : kTooSmall;
    if (status >= 0) return true;
    if (status != kTooSmall || !mayGrow) return false;
    if (listBlock != nullptr) VirtualFree(listBlock, 0, MEM_RELEASE);
    listSize = (needed > listSize ? needed : listSize) * 2 + 65536;
    listBlock = static_cast<uint8_t*>(VirtualAlloc(nullptr, listSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (listBlock == nullptr) {
      listSize = 0;
      return false;
    }
  }
  return false;
}

// One reading of the list: every thread of the process in it that is not held yet is opened and
// suspended. Counts in *added those newly held. False when one could not be held, or there are
// too many.
bool HoldListedThreads(HeldThreads& held, bool first, uint32_t* added) {
  *added = 0;
  if (!ReadThreadList(first)) return !first;  // a later reading that fails keeps what is held
  const DWORD process = GetCurrentProcessId();
  const DWORD self = GetCurrentThreadId();
  const SYSTEM_PROCESS_INFORMATION* entry = nullptr;
  for (ULONG at = 0; at + sizeof(SYSTEM_PROCESS_INFORMATION) <= listSize;) {
    const auto* e = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(listBlock + at);
    if (reinterpret_cast<uintptr_t>(e->UniqueProcessId) == process) {
      entry = e;
      break;
    }
    if (e->NextEntryOffset == 0) break;
    at += e->NextEntryOffset;
  }
  if (entry == nullptr) return false;
  const auto* threads = reinterpret_cast<const SYSTEM_THREAD_INFORMATION*>(entry + 1);
  const ULONG room = static_cast<ULONG>((listBlock + listSize - reinterpret_cast<const uint8_t*>(threads)) /
                                        sizeof(SYSTEM_THREAD_INFORMATION));
  const ULONG count = entry->NumberOfThreads < room ? entry->NumberOfThreads : room;
  bool ok = true;
  for (ULONG i = 0; ok && i < count; ++i) {
    const DWORD id = static_cast<DWORD>(reinterpret_cast<uintptr_t>(threads[i].ClientId.UniqueThread));
    if (id == self || Held(held, id)) continue;
    HANDLE thread = OpenThread(kHoldAccess, FALSE, id);
    if (thread == nullptr) continue;  // it has ended since the list was read
    if (SuspendThread(thread) == static_cast<DWORD>(-1)) {
      DWORD code = 0;
      const bool ended = GetExitCodeThread(thread, &code) && code != STILL_ACTIVE;
      CloseHandle(thread);
      if (!ended) ok = false;
      continue;
    }
    if (held.count == kMaxHeldThreads) {
      ResumeThread(thread);
      CloseHandle(thread);
      ok = false;
      continue;
    }
    heldIds[held.count] = id;
    held.handles[held.count++] = thread;
    ++*added;
  }
  return ok;
}

}  // namespace

bool PlatformHoldOtherThreads(HeldThreads& held) {
  held.count = 0;
  // The list first, with every thread still running; then each is opened and suspended. A thread
  // started meanwhile by one not yet held is in the next reading: the list is read again until
  // it shows no thread that is not held (at most 64 times: threads started faster than they can
  // be held are taken as the last reading found them).
  uint32_t added = 0;
  bool ok = HoldListedThreads(held, true, &added);
  for (int round = 0; ok && added > 0 && round < 64; ++round) ok = HoldListedThreads(held, false, &added);
  if (!ok) PlatformReleaseThreads(held);
  return ok;
}

bool PlatformThreadInstruction(void* thread, uint32_t* address) {
  CONTEXT context = {};
  context.ContextFlags = CONTEXT_CONTROL;
  // On a suspended thread this also waits until the thread has really stopped.
  if (!GetThreadContext(static_cast<HANDLE>(thread), &context)) return false;
  *address = static_cast<uint32_t>(context.Eip);
  return true;
}

// The control registers are read first and only Eip is changed, so the stack pointer and flags are
// written back as they were. The thread must be held.
bool PlatformMoveThread(void* thread, uint32_t address) {
  CONTEXT context = {};
  context.ContextFlags = CONTEXT_CONTROL;
  if (!GetThreadContext(static_cast<HANDLE>(thread), &context)) return false;
  context.Eip = address;
  return SetThreadContext(static_cast<HANDLE>(thread), &context) != 0;
}

// One resume answers the one suspend made for each handle. The count goes to 0, so a second call
// does nothing.
void PlatformReleaseThreads(HeldThreads& held) {
  for (uint32_t i = 0; i < held.count; ++i) {
    ResumeThread(static_cast<HANDLE>(held.handles[i]));
    CloseHandle(static_cast<HANDLE>(held.handles[i]));
  }
  held.count = 0;
}

namespace {

// The thread-local slot of the flag, taken once, the first time any thread asks.
DWORD ThreadFlagSlot() {
  static const DWORD slot = TlsAlloc();
  return slot;
}

}  // namespace

// A thread that never set the flag finds null in its slot, so the flag starts off. If no slot
// could be had it reads as off for good, and setting it does nothing.
bool PlatformThreadFlag() {
  const DWORD slot = ThreadFlagSlot();
  return slot != TLS_OUT_OF_INDEXES && TlsGetValue(slot) != nullptr;
}

void PlatformSetThreadFlag(bool on) {
  const DWORD slot = ThreadFlagSlot();
  if (slot != TLS_OUT_OF_INDEXES) TlsSetValue(slot, on ? reinterpret_cast<void*>(1) : nullptr);
}
