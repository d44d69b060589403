#include "SyncPlatform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace modsync::sys {

const std::int64_t kTicksPerSecond = 1000000000;
const char kSeparator = '/';

namespace {

std::int64_t Ticks(const struct timespec& t) { return std::int64_t(t.tv_sec) * kTicksPerSecond + t.tv_nsec; }

int OpenFolder(int at, const char* path) { return ::openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// Calls `item(name, folder, stat)` for each item of the open folder ("." and ".." left out);
// `stat` is null for a folder the listing already calls one (its size and time are not needed).
// The listing goes straight through getdents64 into one buffer; each other item costs one
// fstatat relative to the folder. An item whose stat fails (a dangling link, one removed meanwhile)
// is left out. False when the listing fails.
template <typename Visit>
bool ForEachItem(int fd, std::vector<char>& buffer, Visit&& item) {
  for (;;) {
    const ssize_t n = ::getdents64(fd, buffer.data(), buffer.size());
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t at = 0; at < n;) {
      const struct dirent64* d = reinterpret_cast<const struct dirent64*>(buffer.data() + at);
      at += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      if (d->d_type == DT_DIR) {
        item(name, true, static_cast<const struct stat*>(nullptr));
        continue;
      }
      struct stat st;
      // A link counts as what it names, as on Windows a folder's items count by their own kind.
      if (::fstatat(fd, name, &st, 0) != 0) continue;
      item(name, S_ISDIR(st.st_mode), S_ISDIR(st.st_mode) ? nullptr : &st);
    }
  }
}

struct Walk {
  std::vector<File>& files;
  std::string& unreadable;
  int maxDepth;
  bool ok = true;
  std::vector<char> buffer = std::vector<char>(32768);

  void Failed(const std::string& rel) {
    if (ok) unreadable = rel;
    ok = false;
  }

  // The folder open as `fd`, whose files are named `rel` + backslash + name.
  void Folder(int fd, const std::string& rel, int depth) {
    std::vector<std::string> folders;  // visited once the listing is done: the buffer is shared
    const bool listed = ForEachItem(fd, buffer, [&](const char* name, bool folder, const struct stat* st) {
      if (folder) {
        if (depth < maxDepth) folders.emplace_back(name);
        return;
      }
      files.emplace_back();
      File& file = files.back();
      const std::size_t length = std::strlen(name);
      if (rel.empty()) {
        file.rel.assign(name, length);
      } else {
        file.rel.reserve(rel.size() + 1 + length);
        file.rel.append(rel).append(1, '\\').append(name, length);
      }
      file.size = std::uint64_t(st->st_size);
      file.time = Ticks(st->st_mtim);
    });
    if (!listed) Failed(rel);
    for (const std::string& name : folders) {
      const std::string sub = rel.empty() ? name : rel + "\\" + name;
      const int child = OpenFolder(fd, name.c_str());
      if (child < 0) {
        Failed(sub);
        continue;
      }
      Folder(child, sub, depth + 1);
      ::close(child);
    }
  }
};

}  // namespace

bool ListFolder(const std::string& folder, std::vector<Item>& items) {
  items.clear();
  const int fd = OpenFolder(AT_FDCWD, folder.c_str());
  if (fd < 0) return false;
  std::vector<char> buffer(32768);
  const bool ok = ForEachItem(fd, buffer, [&](const char* name, bool isFolder, const struct stat* st) {
    Item item;
    item.name = name;
    item.folder = isFolder;
    if (st) {
      item.size = std::uint64_t(st->st_size);
      item.time = Ticks(st->st_mtim);
    }
    items.push_back(std::move(item));
  });
  ::close(fd);
  return ok;
}

bool ScanTree(const std::string& folder, int maxDepth, std::vector<File>& files, std::string& unreadable) {
  unreadable.clear();
  const int fd = OpenFolder(AT_FDCWD, folder.c_str());
  if (fd < 0) return false;
  Walk walk{files, unreadable, maxDepth};
  walk.Folder(fd, std::string(), 0);
  ::close(fd);
  return walk.ok;
}

bool Stat(const std::string& path, Item& item) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  item.folder = S_ISDIR(st.st_mode);
  item.size = item.folder ? 0 : std::uint64_t(st.st_size);
  item.time = Ticks(st.st_mtim);
  return true;
}

std::int64_t Now() {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return Ticks(t);
}

}  // namespace modsync::sys
