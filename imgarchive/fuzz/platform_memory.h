// The fuzzers' in-memory files (platform_memory.cpp): what a harness uses to lay out the files a
// run starts from and to look at what the run left.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform.h"

namespace platform::memory {

// Largest file the memory keeps; growing a file further fails as a full disk does.
constexpr std::uint64_t kMemoryFileLimit = 64ull << 20;

// Removes every file (open files keep their bytes until closed).
void Clear();
// A copy of every file, and the files put back from such a copy (all others removed).
std::map<std::string, std::vector<std::uint8_t>> Snapshot();
void Restore(const std::map<std::string, std::vector<std::uint8_t>>& files);
// Creates or replaces one file, and reads one whole file (false when there is none).
void Put(const std::string& path, const void* data, std::size_t size);
bool Get(const std::string& path, std::vector<std::uint8_t>& bytes);

}  // namespace platform::memory
