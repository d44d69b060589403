// Controls of the i386 Linux twin of the platform layer, for the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The path PlatformModuleFileName reports for any module (a Windows-style path; the twin's file
// calls open it with its backslashes read as slashes). Empty: the call fails.
void TwinSetModuleFileName(const std::string& path);

// While set, PlatformAllocate and PlatformStackBlock find no memory.
void TwinFailAllocations(bool fail);
// Only the allocation with this number (1 for the first asked for since the last
// TwinClearAllocations, 2 for the second, ...) finds no memory; 0 for none.
void TwinFailAllocationNumber(uint32_t number);
// The sizes asked of PlatformAllocate since the last TwinClearAllocations, failed ones included.
const std::vector<uint32_t>& TwinAllocations();
// The block each of those allocations returned (0 where it failed).
const std::vector<uint32_t>& TwinAllocatedBlocks();
void TwinClearAllocations();

// The blocks PlatformHeapBlock handed out since the last TwinClearHeapBlocks (a size of a failed
// request comes with a null block). TwinFailAllocations makes it fail too.
struct TwinHeapBlock {
  uint32_t size;
  void* block;
};
const std::vector<TwinHeapBlock>& TwinHeapBlocks();
void TwinClearHeapBlocks();

// The one top-level window the twin knows: its caption, and the texts given to it with
// PlatformSetWindowText. An empty caption: there is no window.
void TwinSetWindow(const std::string& caption);
const std::string& TwinWindowCaption();
const std::vector<std::string>& TwinWindowTexts();

// The names passed to PlatformLoadModule since the last TwinClearLoadedModules, in order.
const std::vector<std::string>& TwinLoadedModules();
void TwinClearLoadedModules();

// Every text written with PlatformDebugText since the last TwinClearDebugTexts.
const std::vector<std::string>& TwinDebugTexts();
void TwinClearDebugTexts();

// Every message box asked for with PlatformMessageBox since the last TwinClearMessages.
struct TwinMessage {
  std::string text;
  std::string caption;
};
const std::vector<TwinMessage>& TwinMessages();
void TwinClearMessages();

// Called by PlatformExitProcess with the exit code, just before the process ends (empty: none).
void TwinOnExit(std::function<void(uint32_t exitCode)> onExit);

// The other threads the twin's process pretends to have, by their instruction pointers. The
// layer's calls hold them, read and move them (the pointers change here) and let them go; each
// call is recorded as a text: "hold 2", "read 1", "move 1 to 0x500003", "release 2".
void TwinSetOtherThreads(const std::vector<uint32_t>& instructions);
const std::vector<uint32_t>& TwinOtherThreads();
const std::vector<std::string>& TwinThreadCalls();
// While set, holding the other threads fails (nothing stays held).
void TwinFailHoldingThreads(bool fail);
// Called when the threads are held (true) and when they are let go (false).
void TwinOnThreadsHeld(std::function<void(bool held)> onHeld);

// All of the above back to their state at load: no module name, no failures, no window, no other
// threads, empty records.
void TwinReset();

// The number of protection changes made since the process started.
uint32_t TwinProtectionChanges();

// The protection the twin last gave the page holding address (kPageExecuteReadWrite for a page
// it never changed).
uint32_t TwinProtectionOf(uint32_t address);
