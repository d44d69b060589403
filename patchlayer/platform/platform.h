// The few operating-system calls the DLLs' patch code makes, behind plain routines.
//
// The Windows build (platform_win32.cpp) passes them to the system: VirtualProtect, VirtualAlloc,
// HeapAlloc, GetPrivateProfileStringA, GetModuleFileNameA, OutputDebugStringA, MessageBoxA,
// ExitProcess, FindWindowA, SetWindowTextA, LoadLibraryA, the file calls and the thread calls
// (Toolhelp, SuspendThread, GetThreadContext). The i386 Linux build (platform_posix.cpp) is a twin
// that behaves the same way inside an ordinary 32-bit process (its other threads are recorded
// stand-ins), so the patch code can be tested against a game image mapped
// at its real addresses; platform_posix.h holds the twin's controls for the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Page protections, with the values Windows gives them.
constexpr uint32_t kPageNoAccess = 0x01;
constexpr uint32_t kPageReadOnly = 0x02;
constexpr uint32_t kPageReadWrite = 0x04;
constexpr uint32_t kPageExecute = 0x10;
constexpr uint32_t kPageExecuteRead = 0x20;
constexpr uint32_t kPageExecuteReadWrite = 0x40;

// Changes the protection of the pages covering [address, address + length). On success stores
// the protection the first page had before into *previous and returns true.
bool PlatformProtect(uint32_t address, uint32_t length, uint32_t protection, uint32_t* previous);

// How many bytes from address on, up to limit, lie in pages that all have the protection of the
// page holding address (0 when that page is not committed memory).
uint32_t PlatformProtectionRun(uint32_t address, uint32_t limit);

// Whether every byte of [address, address + length) lies in committed memory the process may read
// (no guard pages). Nothing is read; nothing is allocated on the Windows build.
bool PlatformReadable(uint32_t address, uint32_t length);

// A new zero-filled block of size bytes at a 32-bit address, committed with the given protection
// (read-write-execute unless asked otherwise). Null when it cannot be had.
void* PlatformAllocate(uint32_t size, uint32_t protection = kPageExecuteReadWrite);
// Gives back a block from PlatformAllocate that was never handed to the game (null: nothing).
void PlatformRelease(void* block, uint32_t size);

// A new zero-filled read-write block of size bytes for a thread to run on as its stack, never
// freed and not counted among the bytes obtained. Null when it cannot be had.
void* PlatformStackBlock(uint32_t size);

// A new block of size bytes from the process heap, never freed. Null when it cannot be had.
void* PlatformHeapBlock(uint32_t size);

// Bytes obtained so far with PlatformAllocate and PlatformHeapBlock, less those given back.
uint64_t PlatformBytesObtained();

// Reads one key of an INI file with the system profile reader: section and key are matched
// without regard to case; a missing file, section or key gives empty text; a longer value is cut
// to size - 1 characters. The text always ends in a zero (size > 0). Returns its length.
uint32_t PlatformReadProfileString(const char* section, const char* key, char* buffer,
                                   uint32_t size, const char* file);

// Full path of a loaded module's file. Returns the length copied, 0 on failure; a path that does
// not fit in size - 1 characters counts as a failure.
uint32_t PlatformModuleFileName(void* module, char* buffer, uint32_t size);

// The folder of the process's executable (the game folder), in UTF-8 and without a closing
// separator, whatever characters its names have. Empty when the system cannot tell.
std::string PlatformExecutableFolder();

// A file name made into a full path against the process's current directory.
std::string PlatformPathInCurrentDirectory(const char* name);

// The whole contents of a file of at most maxBytes; false when it cannot be opened or read or is
// larger than that.
bool PlatformReadFile(const std::string& path, size_t maxBytes, std::string& contents);

// Writes a file: afresh (created or emptied), or appended to its end. False when the file cannot
// be opened or written. The calling thread is marked (PlatformSetThreadFlag) while it works, so a
// detour of the system's file calls lets the write through unchanged.
bool PlatformWriteFile(const std::string& path, const std::string& contents, bool append);
// The same for size bytes at data; on Windows nothing is allocated (for the end of the process,
// when a thread ended in the middle of an allocation may have left the heap locked).
bool PlatformWriteFile(const char* path, const char* data, size_t size, bool append);

// Writes a text to the debugger's output.
void PlatformDebugText(const char* text);

// A message box without owner window and with an OK button only; returns when it is closed.
void PlatformMessageBox(const char* text, const char* caption);

// Makes the processor see code just written to [address, address + length).
void PlatformFlushCode(uint32_t address, uint32_t length);

// A handle that stands for the calling thread (the same value in every thread, as the system's
// own pseudo handle).
void* PlatformCurrentThread();

// The process's other threads, held still while code they may be running is rewritten. Their
// handles are kept in place, so that nothing is allocated while they are held (one of them may
// hold the heap's lock).
constexpr uint32_t kMaxHeldThreads = 1024;
struct HeldThreads {
  uint32_t count = 0;
  void* handles[kMaxHeldThreads];
};

// Suspends every thread of the process but the calling one and lists them in held: the process's
// threads are listed and held again until a list shows none that is not held, so that a thread
// started while the others were being held (by one not yet held) is held too. False, with every
// thread running again, when a live thread could not be suspended or there were more than held
// can list.
bool PlatformHoldOtherThreads(HeldThreads& held);
// Where a held thread is to go on: its instruction pointer. False when it cannot be read.
bool PlatformThreadInstruction(void* thread, uint32_t* address);
// Makes a held thread go on at another address. False when it cannot be moved.
bool PlatformMoveThread(void* thread, uint32_t address);
// Lets every held thread run again; held is empty afterwards.
void PlatformReleaseThreads(HeldThreads& held);

// One flag per thread, clear when the thread starts. Code that may run inside itself through
// a system call it makes (a detour of a system function) marks the thread while it works.
bool PlatformThreadFlag();
void PlatformSetThreadFlag(bool on);

// Ends the whole process with the exit code.
[[noreturn]] void PlatformExitProcess(uint32_t exitCode);

// The top-level window whose caption is exactly caption, whatever its class. Null when none.
void* PlatformFindWindow(const char* caption);
// Gives a window a new caption.
void PlatformSetWindowText(void* window, const char* text);

// Loads a module by name through the system's own search order. The module stays loaded; its
// handle is not kept, and a name that cannot be loaded is passed over.
void PlatformLoadModule(const char* name);
