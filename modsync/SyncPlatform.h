// The few system calls of the sync: listing a folder with each item's size and time, every file
// below a folder, one file's size and time, and the clock. Paths are UTF-8 (Windows: turned into
// wide text for the system).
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
  // A file's size and last write (ListFolder leaves both 0 for a folder).
  std::uint64_t size = 0;
  std::int64_t time = 0;
};

// A file below a scanned folder.
struct File {
  std::string rel;  // relative to the folder scanned, its parts joined by backslashes
  std::uint64_t size = 0;
  std::int64_t time = 0;  // last write
};

// The items of a folder ("." and ".." left out), in the order the system gives them. False when
// the folder cannot be read.
bool ListFolder(const std::string& folder, std::vector<Item>& items);
// Appends every file below the folder, through sub-folders down to `maxDepth` levels below it, in
// the order the system lists them (a folder's files before those of its sub-folders). A link
// counts as what the system lists it as: on POSIX what it names, on Windows the link itself. Each
// folder is read through one listing, and each file's size and time are read relative to the
// folder holding it, so that no path is built for the system. False when a folder could not be
// read: `unreadable` then names the first such (relative, empty for the folder itself); the files
// of the others are still listed.
bool ScanTree(const std::string& folder, int maxDepth, std::vector<File>& files, std::string& unreadable);
// One file's or folder's size and time; false when there is nothing at the path.
bool Stat(const std::string& path, Item& item);
// The time now, as file times give it.
std::int64_t Now();
// The path's folder separator.
extern const char kSeparator;

}  // namespace modsync::sys
