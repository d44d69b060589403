#include "SyncPlatform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace modsync::sys {

const std::int64_t kTicksPerSecond = 1000000000;
const char kSeparator = '/';

namespace {
std::int64_t Ticks(const struct timespec& t) { return std::int64_t(t.tv_sec) * kTicksPerSecond + t.tv_nsec; }
}  // namespace

bool ListFolder(const std::string& folder, std::vector<Item>& items) {
  items.clear();
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  const int fd = dirfd(dir);
  while (const dirent* d = readdir(dir)) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // A link counts as what it names, as on Windows a folder's items count by their own kind.
    if (fstatat(fd, d->d_name, &st, 0) != 0) continue;
    Item item;
    item.name = name;
    item.folder = S_ISDIR(st.st_mode);
    item.size = item.folder ? 0 : std::uint64_t(st.st_size);
    item.time = Ticks(st.st_mtim);
    items.push_back(std::move(item));
  }
  closedir(dir);
  return true;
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
