// The few system calls of the sync: listing a folder with each item's size and time, one file's
// size and time, and the clock. Paths are UTF-8 (Windows: turned into wide text for the system).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace modsync::sys {

// Ticks of file times and of Now(): nanoseconds (POSIX) or 100-nanosecond steps (Windows).
extern const std::int64_t kTicksPerSecond;

struct Item {
  std::string name;
  bool folder = false;
  std::uint64_t size = 0;
  std::int64_t time = 0;  // last write
};

// The items of a folder ("." and ".." left out), in the order the system gives them. False when
// the folder cannot be read.
bool ListFolder(const std::string& folder, std::vector<Item>& items);
// One file's or folder's size and time; false when there is nothing at the path.
bool Stat(const std::string& path, Item& item);
// The time now, as file times give it.
std::int64_t Now();
// The path's folder separator.
extern const char kSeparator;

}  // namespace modsync::sys
