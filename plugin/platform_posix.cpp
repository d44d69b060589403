/*
 * Serves the platform calls through mmap, mprotect and stdio, while one shared Controls object
 * counts allocations and records messages. Tests set that object beforehand to make an allocation
 * fail or to be called back on a message or process end.
 */
#include "platform.h"
#include "platform_twin.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

namespace tolvane {

namespace twin {
Controls& TwinControls() {
  static Controls controls;
  return controls;
}
}  // namespace twin

void* AllocatePages(std::size_t bytes, bool executable) {
  twin::Controls& c = twin::TwinControls();
  // The count rises before the comparison, so the first call is number 1 and a setting of 0
  // matches none.
  if (++c.allocations == c.failAllocation) return nullptr;
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE | (executable ? PROT_EXEC : 0),
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

void ReleasePages(void* block, std::size_t bytes) {
  if (block) munmap(block, bytes);
}

void MakeWritable(std::uint32_t address, std::size_t count) {
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t first = address & ~(page - 1);
  // mprotect needs a page-aligned start, so the range grows to whole pages: with 4096-byte pages,
  // 5 bytes at 0x1FFE cover 0x1000 up to 0x3000.
  const std::uintptr_t end = (std::uintptr_t(address) + count + page - 1) & ~(page - 1);
  mprotect(reinterpret_cast<void*>(first), end - first, PROT_READ | PROT_WRITE | PROT_EXEC);
}

void ShowMessage(const char* text, const char* caption) {
  twin::Controls& c = twin::TwinControls();
  ++c.messages;
  c.lastText = text;
  c.lastCaption = caption;
  if (c.onMessage) c.onMessage(text, caption);
}

void EndProcess(unsigned exitCode) {
  twin::Controls& c = twin::TwinControls();
  if (c.onEnd) c.onEnd(exitCode);
  _exit(static_cast<int>(exitCode));
}

std::string PathInCurrentDirectory(const char* name) {
  std::string path;
  char buffer[4096];
  if (getcwd(buffer, sizeof buffer)) path = buffer;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name;
}

bool ReadWholeFile(const std::string& path, std::size_t maxBytes, std::string& contents) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  contents.clear();
  char buffer[4096];
  bool ok = true;
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
    // Tested before appending, so contents never exceeds maxBytes; a file of exactly that size
    // passes.
    if (contents.size() + got > maxBytes) {
      ok = false;
      break;
    }
    contents.append(buffer, got);
    // A short read means end of file or an error, and ferror tells which.
    if (got < sizeof buffer) {
      ok = !std::ferror(file);
      break;
    }
  }
  std::fclose(file);
  return ok;
}

}  // namespace tolvane
