// The few system services the plug-in's start-up needs. platform_win32.cpp is the real one;
// platform_posix.cpp is its twin for the i386 Linux tests, where the game image is mapped at its
// real addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvane {

// Committed, zero-filled memory from the system's page allocator, readable and writable, and
// executable too when asked for; nullptr when the system has none to give.
void* AllocatePages(std::size_t bytes, bool executable);
// Gives back a block from AllocatePages that was never handed to the game.
void ReleasePages(void* block, std::size_t bytes);
// Makes a stretch of game memory writable and executable. The old protection is not restored.
void MakeWritable(std::uint32_t address, std::size_t count);
// A message box without owner window and with an OK button only.
void ShowMessage(const char* text, const char* caption);
// Ends the whole process.
[[noreturn]] void EndProcess(unsigned exitCode);
// A file name made into a full path against the process's current directory.
std::string PathInCurrentDirectory(const char* name);
// The whole contents of a file of at most maxBytes; false when it cannot be opened or read or is
// larger than that.
bool ReadWholeFile(const std::string& path, std::size_t maxBytes, std::string& contents);

}  // namespace tolvane
