// The platform layer's twin for i386 Linux: the same behaviour inside an ordinary 32-bit process,
// for a game image that the tests map at its real addresses with read, write and execute rights.
// The native fuzzers build it for x86-64 too, where the game's addresses lie low in the process.
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "ini/ini_reader.h"
#include "platform/platform.h"
#include "platform/platform_posix.h"

namespace {

std::string gModuleFileName;
bool gFailAllocations = false;
// Counted from 1 since the list of allocations was last cleared; 0 matches no request, because a
// request is listed before it is compared.
uint32_t gFailAllocationNumber = 0;
std::vector<uint32_t> gAllocations;
std::vector<uint32_t> gAllocatedBlocks;  // what each allocation returned, 0 where it failed
std::vector<std::string> gDebugTexts;
std::vector<TwinMessage> gMessages;
std::function<void(uint32_t)> gOnExit;
// TwinReset leaves these entries alone, since the pages themselves keep their protection across
// it.
std::map<uint32_t, uint32_t> gProtections;  // page -> protection, where it is not read-write-execute
std::vector<TwinHeapBlock> gHeapBlocks;
std::vector<std::unique_ptr<uint8_t[]>> gHeapKept;  // the game keeps them, so does the twin
std::string gWindowCaption;
std::vector<std::string> gWindowTexts;
std::vector<std::string> gLoadedModules;
uint64_t gBytesObtained = 0;
std::vector<uint32_t> gOtherThreads;
std::vector<std::string> gThreadCalls;
bool gFailHoldingThreads = false;
std::function<void(bool)> gOnThreadsHeld;
bool gThreadsHeld = false;
uint32_t gProtectionChanges = 0;  // successful PlatformProtect calls

// The handle of the twin's one window.
void* const kTwinWindow = reinterpret_cast<void*>(0x7E570000);

// Larger settings files than this read as missing.
constexpr size_t kProfileFileMaxBytes = 64u << 20;

uint32_t PageSize() { return static_cast<uint32_t>(sysconf(_SC_PAGESIZE)); }

// Gives -1 for a value not listed here; PROT_NONE is 0, so callers must test for a negative result
// and not for zero.
int PosixProtection(uint32_t protection) {
  switch (protection) {
    case kPageNoAccess: return PROT_NONE;
    case kPageReadOnly: return PROT_READ;
    case kPageReadWrite: return PROT_READ | PROT_WRITE;
    case kPageExecute: return PROT_EXEC;
    case kPageExecuteRead: return PROT_READ | PROT_EXEC;
    case kPageExecuteReadWrite: return PROT_READ | PROT_WRITE | PROT_EXEC;
    default: return -1;
  }
}

}  // namespace

bool PlatformProtect(uint32_t address, uint32_t length, uint32_t protection, uint32_t* previous) {
  const int flags = PosixProtection(protection);
  if (flags < 0 || length == 0) return false;
  const uint32_t page = PageSize();
  const uint32_t first = address & ~(page - 1);
  // Rounds outwards to whole pages. With 4 KiB pages, 4 bytes at 0x401FFE give first 0x401000 and
  // end 0x403000, two pages. The sum is 64-bit so that a range ending exactly at 4 GiB passes the
  // next test and one beyond it is refused.
  const uint64_t end = (uint64_t{address} + length + page - 1) & ~uint64_t{page - 1};
  if (end > 0x100000000ull) return false;
  if (mprotect(reinterpret_cast<void*>(static_cast<uintptr_t>(first)),
               static_cast<size_t>(end - first), flags) != 0) {
    // The record and *previous are still untouched here, so a failed change leaves both as they
    // were.
    return false;
  }
  *previous = TwinProtectionOf(first);
  // Only pages that differ from read, write and execute are kept.
  if (protection == kPageExecuteReadWrite) {
    // An end of 4 GiB does not fit a map key, so in that case everything from first on is erased.
    // The old protection had to be read before this.
    gProtections.erase(gProtections.lower_bound(first),
                       end > UINT32_MAX ? gProtections.end() : gProtections.lower_bound(static_cast<uint32_t>(end)));
  } else {
    // The counter is 64-bit because a 32-bit one would wrap to 0 after the topmost page and never
    // reach end.
    for (uint64_t p = first; p < end; p += page) gProtections[static_cast<uint32_t>(p)] = protection;
  }
  ++gProtectionChanges;
  return true;
}

// Walks the recorded pages above the first one instead of testing page by page. With 4 KiB pages
// and only 0x403000 recorded, as read-only, address 0x401F00 and limit 0x3000 start at 0x402000,
// jump to 0x403000 and stop there: the result is 0x1100.
uint32_t PlatformProtectionRun(uint32_t address, uint32_t limit) {
  // The twin knows the pages it changed; every other page keeps read, write and execute.
  const uint32_t page = PageSize();
  const uint32_t first = address & ~(page - 1);
  const uint32_t protection = TwinProtectionOf(first);
  const uint64_t end = uint64_t{address} + limit;
  uint64_t at = uint64_t{first} + page;  // the first page not yet known to match
  for (auto changed = gProtections.upper_bound(first); at < end;) {
    // With no record left the next change counts as end, so the first branch is taken and the
    // map's end iterator is never dereferenced.
    const uint64_t nextChanged = changed == gProtections.end() ? end : changed->first;
    if (at < nextChanged) {
      // Pages between records are read, write and execute, so a gap continues only a run of that
      // protection.
      if (protection != kPageExecuteReadWrite) break;
      at = nextChanged;
    } else if (changed->second == protection) {
      // Both advance together; if the next record is not the adjacent page, the following round
      // finds a gap and stops.
      at += page;
      ++changed;
    } else {
      break;
    }
  }
  // Page steps can overshoot the limit: 0x10 bytes asked at 0x401F00 put at on 0x402000, but the
  // result is 0x10.
  return static_cast<uint32_t>(std::min(at, end) - address);
}

bool PlatformReadable(uint32_t address, uint32_t length) {
  // The process's own list of its mappings, in address order: [address, end) must be covered by
  // readable ones without a gap.
  uint64_t at = address;
  const uint64_t end = uint64_t{address} + length;
  if (at >= end) return true;
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return false;
  char line[512];
  while (at < end && std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long long from = 0, to = 0;
    char perms[8] = {};
    if (std::sscanf(line, "%llx-%llx %7s", &from, &to, perms) != 3) continue;
    // Mappings that end at or below at cannot help cover the range.
    if (to <= at) continue;
    // A gap before the mapping or a missing read right ends the search with at short of end, which
    // makes the result false.
    if (from > at || perms[0] != 'r') break;
    at = to;
  }
  std::fclose(maps);
  return at >= end;
}

namespace {

// Fresh pages at a 32-bit address; null when they cannot be had.
void* MapBlock(uint32_t size, int protection, int kind) {
#ifdef MAP_32BIT
  if (sizeof(void*) > 4) kind |= MAP_32BIT;  // a 64-bit process (the fuzzers): low memory too
#endif
  void* block = mmap(nullptr, size, protection, MAP_PRIVATE | MAP_ANONYMOUS | kind, -1, 0);
  return block == MAP_FAILED ? nullptr : block;  // anonymous memory comes zero-filled
}

}  // namespace

void* PlatformAllocate(uint32_t size, uint32_t protection) {
  gAllocations.push_back(size);
  const int flags = PosixProtection(protection);
  void* block = nullptr;
  if (!gFailAllocations && gAllocations.size() != gFailAllocationNumber && size != 0 && flags >= 0) {
    block = MapBlock(size, flags, 0);
  }
  if (block != nullptr) gBytesObtained += size;
  gAllocatedBlocks.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block)));
  return block;
}

// The size must be the one allocated, as it sets both what is unmapped and what is taken off the
// total. The lists of allocations keep their entries.
void PlatformRelease(void* block, uint32_t size) {
  if (block == nullptr) return;
  munmap(block, size);
  gBytesObtained -= size;
}

void* PlatformStackBlock(uint32_t size) {
  if (gFailAllocations || size == 0) return nullptr;
  return MapBlock(size, PROT_READ | PROT_WRITE, MAP_STACK);
}

// Unlike PlatformAllocate, this leaves the block's bytes uninitialised and ignores
// gFailAllocationNumber. A refused request is still recorded, with a null block.
void* PlatformHeapBlock(uint32_t size) {
  void* block = nullptr;
  if (!gFailAllocations) {
    // One byte more than asked, so that a zero-sized request still gets a block of its own.
    gHeapKept.emplace_back(new uint8_t[size + 1]);
    block = gHeapKept.back().get();
    gBytesObtained += size;
  }
  gHeapBlocks.push_back({size, block});
  return block;
}

uint64_t PlatformBytesObtained() { return gBytesObtained; }

uint32_t PlatformReadProfileString(const char* section, const char* key, char* buffer,
                                   uint32_t size, const char* file) {
  if (size == 0) return 0;
  // The value found is a view into this text, so the text has to live until the copy below is
  // done.
  std::string text;
  std::string_view value;
  if (PlatformReadFile(file, kProfileFileMaxBytes, text)) value = IniValue(text, section, key);
  // One place is kept for the closing zero: with size 8, a value of 10 characters is cut to 7.
  const size_t length = value.size() < size - 1 ? value.size() : size - 1;
  if (length > 0) std::memcpy(buffer, value.data(), length);
  buffer[length] = '\0';
  return static_cast<uint32_t>(length);
}

uint32_t PlatformModuleFileName(void*, char* buffer, uint32_t size) {
  if (size == 0) return 0;
  // The closing zero needs room too, so a path of 10 characters fails with size 10 and fits with
  // 11.
  if (gModuleFileName.empty() || gModuleFileName.size() >= size) {
    buffer[0] = '\0';
    return 0;
  }
  std::memcpy(buffer, gModuleFileName.c_str(), gModuleFileName.size() + 1);
  return static_cast<uint32_t>(gModuleFileName.size());
}

std::string PlatformExecutableFolder() {
  char buffer[4096];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return std::string();
  const std::string path(buffer, static_cast<size_t>(length));
  const size_t cut = path.rfind('/');
  return cut == std::string::npos || cut == 0 ? std::string() : path.substr(0, cut);
}

std::string PlatformPathInCurrentDirectory(const char* name) {
  std::string path;
  char buffer[4096];
  if (getcwd(buffer, sizeof buffer) != nullptr) path = buffer;
  // The root directory already ends in a slash and gets no second one.
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name;
}

bool PlatformWriteFile(const std::string& path, const std::string& contents, bool append) {
  return PlatformWriteFile(path.c_str(), contents.data(), contents.size(), append);
}

bool PlatformWriteFile(const char* windowsPath, const char* data, size_t size, bool append) {
  std::string path = windowsPath;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  const bool marked = PlatformThreadFlag();
  PlatformSetThreadFlag(true);
  std::FILE* file = std::fopen(path.c_str(), append ? "ab" : "wb");
  bool ok = file != nullptr && std::fwrite(data, 1, size, file) == size;
  if (file != nullptr) ok = std::fclose(file) == 0 && ok;
  PlatformSetThreadFlag(marked);
  return ok;
}

bool PlatformReadFile(const std::string& windowsPath, size_t maxBytes, std::string& contents) {
  std::string path = windowsPath;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  // Reached only once the file is open: a failed open leaves contents as it was, while a later
  // failure leaves the part read so far.
  contents.clear();
  char buffer[4096];
  bool ok = true;
  for (;;) {
    const size_t got = std::fread(buffer, 1, sizeof buffer, file);
    // contents never exceeds maxBytes, so the subtraction cannot wrap. With a limit of 5000, a
    // file of 6000 bytes passes 4096, then fails as 1904 is more than the 904 left.
    if (got > maxBytes - contents.size()) {
      ok = false;
      break;
    }
    contents.append(buffer, got);
    // A short read means either the end of the file or an error, and ferror tells which.
    if (got < sizeof buffer) {
      ok = !std::ferror(file);
      break;
    }
  }
  std::fclose(file);
  return ok;
}

void PlatformDebugText(const char* text) { gDebugTexts.emplace_back(text); }

void* PlatformFindWindow(const char* caption) {
  // The system compares captions without regard to case.
  if (gWindowCaption.empty() || caption == nullptr ||
      strcasecmp(gWindowCaption.c_str(), caption) != 0) {
    return nullptr;
  }
  return kTwinWindow;
}

void PlatformSetWindowText(void* window, const char* text) {
  if (window != kTwinWindow) return;
  // Later PlatformFindWindow calls match against this new caption; an empty one makes the window
  // impossible to find.
  gWindowCaption = text;
  gWindowTexts.emplace_back(text);
}

void PlatformLoadModule(const char* name) { gLoadedModules.emplace_back(name); }

void PlatformMessageBox(const char* text, const char* caption) {
  gMessages.push_back({text, caption});
}

void PlatformFlushCode(uint32_t address, uint32_t length) {
  char* start = reinterpret_cast<char*>(static_cast<uintptr_t>(address));
  __builtin___clear_cache(start, start + length);
}

// The value the system's GetCurrentThread gives every thread.
void* PlatformCurrentThread() { return reinterpret_cast<void*>(static_cast<uintptr_t>(-2)); }

namespace {

thread_local bool gThreadFlag = false;

// A stand-in thread's handle: its place in gOtherThreads, counted from 1.
uint32_t* HeldThread(void* thread) {
  const uintptr_t number = reinterpret_cast<uintptr_t>(thread);
  // Handles count only between a successful hold and its release. Zero is refused because number -
  // 1 would wrap.
  if (!gThreadsHeld || number == 0 || number > gOtherThreads.size()) return nullptr;
  return &gOtherThreads[number - 1];
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

}  // namespace

bool PlatformHoldOtherThreads(HeldThreads& held) {
  held.count = 0;
  // The size test also keeps the loop below within the fixed handles array.
  if (gFailHoldingThreads || gOtherThreads.size() > kMaxHeldThreads) {
    gThreadCalls.push_back("hold failed");
    return false;
  }
  for (uint32_t i = 0; i < gOtherThreads.size(); ++i) {
    held.handles[held.count++] = reinterpret_cast<void*>(static_cast<uintptr_t>(i + 1));
  }
  // Set before the hook runs, so the hook can already read and move the held threads.
  gThreadsHeld = true;
  gThreadCalls.push_back("hold " + std::to_string(held.count));
  if (gOnThreadsHeld) gOnThreadsHeld(true);
  return true;
}

bool PlatformThreadInstruction(void* thread, uint32_t* address) {
  const uint32_t* eip = HeldThread(thread);
  // Logged before the handle is judged, so refused reads show up in the calls too;
  // PlatformMoveThread does the same.
  gThreadCalls.push_back("read " + std::to_string(reinterpret_cast<uintptr_t>(thread)));
  if (eip == nullptr) return false;
  *address = *eip;
  return true;
}

bool PlatformMoveThread(void* thread, uint32_t address) {
  uint32_t* eip = HeldThread(thread);
  gThreadCalls.push_back("move " + std::to_string(reinterpret_cast<uintptr_t>(thread)) + " to " +
                         Hex(address));
  if (eip == nullptr) return false;
  *eip = address;
  return true;
}

void PlatformReleaseThreads(HeldThreads& held) {
  // The hook runs while the threads still count as held, and only if a hold succeeded; a release
  // without one is merely logged.
  if (gOnThreadsHeld && gThreadsHeld) gOnThreadsHeld(false);
  gThreadCalls.push_back("release " + std::to_string(held.count));
  gThreadsHeld = false;
  held.count = 0;
}

bool PlatformThreadFlag() { return gThreadFlag; }
void PlatformSetThreadFlag(bool on) { gThreadFlag = on; }

void PlatformExitProcess(uint32_t exitCode) {
  if (gOnExit) gOnExit(exitCode);
  // Reached when the hook is absent or returns. _exit skips atexit handlers and stdio flushing,
  // and the parent sees only the low 8 bits of the code: 0x101 arrives as 1.
  _exit(static_cast<int>(exitCode));
}

void TwinSetModuleFileName(const std::string& path) { gModuleFileName = path; }
void TwinFailAllocations(bool fail) { gFailAllocations = fail; }
void TwinFailAllocationNumber(uint32_t number) { gFailAllocationNumber = number; }
const std::vector<uint32_t>& TwinAllocations() { return gAllocations; }
const std::vector<uint32_t>& TwinAllocatedBlocks() { return gAllocatedBlocks; }
// Emptying the lists also restarts the numbering that TwinFailAllocationNumber refers to.
void TwinClearAllocations() {
  gAllocations.clear();
  gAllocatedBlocks.clear();
}
const std::vector<std::string>& TwinDebugTexts() { return gDebugTexts; }
void TwinClearDebugTexts() { gDebugTexts.clear(); }
const std::vector<TwinMessage>& TwinMessages() { return gMessages; }
void TwinClearMessages() { gMessages.clear(); }
void TwinOnExit(std::function<void(uint32_t)> onExit) { gOnExit = std::move(onExit); }

// Leaves what outlives a single test: page protections, the kept heap blocks, the bytes obtained,
// the count of protection changes and the thread flags. Checks on the two totals therefore need a
// value taken beforehand to compare with.
void TwinReset() {
  gModuleFileName.clear();
  gFailAllocations = false;
  gFailAllocationNumber = 0;
  gAllocations.clear();
  gAllocatedBlocks.clear();
  gDebugTexts.clear();
  gMessages.clear();
  gOnExit = nullptr;
  gHeapBlocks.clear();
  gWindowCaption.clear();
  gWindowTexts.clear();
  gLoadedModules.clear();
  gOtherThreads.clear();
  gThreadCalls.clear();
  gFailHoldingThreads = false;
  gOnThreadsHeld = nullptr;
  gThreadsHeld = false;
}

uint32_t TwinProtectionChanges() { return gProtectionChanges; }

uint32_t TwinProtectionOf(uint32_t address) {
  const auto it = gProtections.find(address & ~(PageSize() - 1));
  return it == gProtections.end() ? kPageExecuteReadWrite : it->second;
}

const std::vector<TwinHeapBlock>& TwinHeapBlocks() { return gHeapBlocks; }
// Forgets the records only; gHeapKept still owns the blocks, so pointers to them stay valid.
void TwinClearHeapBlocks() { gHeapBlocks.clear(); }

void TwinSetWindow(const std::string& caption) {
  gWindowCaption = caption;
  gWindowTexts.clear();
}
const std::string& TwinWindowCaption() { return gWindowCaption; }
const std::vector<std::string>& TwinWindowTexts() { return gWindowTexts; }

const std::vector<std::string>& TwinLoadedModules() { return gLoadedModules; }
void TwinClearLoadedModules() { gLoadedModules.clear(); }

// Each element is one thread's instruction pointer, and its index plus 1 is the handle.
// PlatformMoveThread writes into this same list, so TwinOtherThreads shows where threads were
// moved.
void TwinSetOtherThreads(const std::vector<uint32_t>& instructions) { gOtherThreads = instructions; }
const std::vector<uint32_t>& TwinOtherThreads() { return gOtherThreads; }
const std::vector<std::string>& TwinThreadCalls() { return gThreadCalls; }
void TwinFailHoldingThreads(bool fail) { gFailHoldingThreads = fail; }
void TwinOnThreadsHeld(std::function<void(bool)> onHeld) { gOnThreadsHeld = std::move(onHeld); }
