// Controls of the i386 Linux twin of the platform layer, for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The path PlatformModuleFileName reports for any module (a Windows-style path; the twin's
// profile reader opens it with its backslashes read as slashes). Empty: the call fails.
void TwinSetModuleFileName(const std::string& path);

// While set, PlatformAllocate finds no memory.
void TwinFailAllocations(bool fail);
// Only the given allocation (1 for the first after TwinClearAllocations) finds no memory; 0: none.
void TwinFailAllocationNumber(uint32_t number);
// The sizes asked of PlatformAllocate since the last TwinClearAllocations, failed ones included,
// and the blocks it returned for them (0 where it failed).
const std::vector<uint32_t>& TwinAllocations();
const std::vector<uint32_t>& TwinAllocatedBlocks();
void TwinClearAllocations();

// The message boxes shown since the last TwinClearMessages.
struct TwinMessage {
  std::string text;
  std::string caption;
};
const std::vector<TwinMessage>& TwinMessages();
void TwinClearMessages();

// Every text written with PlatformDebugText since the last TwinClearDebugTexts.
const std::vector<std::string>& TwinDebugTexts();
void TwinClearDebugTexts();

// The protection the twin last gave the page holding address (kPageExecuteReadWrite for a page
// it never changed).
uint32_t TwinProtectionOf(uint32_t address);
