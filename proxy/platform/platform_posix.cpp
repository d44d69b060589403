// The platform layer's twin for i386 Linux: the same behaviour inside an ordinary 32-bit process,
// for a game image that the tests map at its real addresses with read, write and execute rights.
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "platform/platform.h"
#include "platform/platform_posix.h"

namespace {

std::string gModuleFileName;
bool gFailAllocations = false;
// Compared with the length of gAllocations after the new request is added, so 1 means the first
// request and 0 matches none.
uint32_t gFailingAllocation = 0;
std::vector<uint32_t> gAllocations;
std::vector<uint32_t> gAllocatedBlocks;
std::vector<TwinMessage> gMessages;
std::vector<std::string> gDebugTexts;
std::map<uint32_t, uint32_t> gProtections;  // page -> protection, where the twin changed it

uint32_t PageSize() { return static_cast<uint32_t>(sysconf(_SC_PAGESIZE)); }

// The result -1 marks a protection value the twin does not know, and PlatformProtect refuses it
// before touching memory.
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

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  // A carriage return is trimmed at the end only, which deals with lines ending in \r\n once the
  // \n has been split off.
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) {
    --end;
  }
  return text.substr(begin, end - begin);
}

// Upper and lower case are equal here, as in the Windows profile functions.
bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The value of key in section, as the profile reader gives it: the first match in the first
// section of that name, trimmed, with a pair of enclosing quotes removed. Empty when anything is
// missing.
std::string FindValue(const char* section, const char* key, const char* file) {
  std::string path = file;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return std::string();
  std::string line;
  bool inSection = false;
  bool firstLine = true;
  std::string value;
  bool done = false;
  auto takeLine = [&]() {
    // These three bytes are the UTF-8 byte order mark. Left in place, they would hide the '[' of a
    // section header on the first line.
    if (firstLine && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    firstLine = false;
    const std::string text = Trim(line);
    line.clear();
    if (done || text.empty()) return;
    if (text[0] == '[') {
      // Only the first section of a name is searched; a line without its ']' starts none.
      const size_t close = text.find(']');
      // The next header ends the search even if it repeats the section's name. inSection is still
      // assigned below, but done makes later lines return early.
      if (inSection) done = true;
      // For "[Peds]" close is 5, so substr(1, 4) yields "Peds".
      inSection = close != std::string::npos && SameName(Trim(text.substr(1, close - 1)), section);
      return;
    }
    if (!inSection) return;
    // The first '=' divides the line, so a value may contain more of them: a=b=c gives the value
    // b=c.
    const size_t equals = text.find('=');
    if (equals == std::string::npos || !SameName(Trim(text.substr(0, equals)), key)) return;
    value = Trim(text.substr(equals + 1));
    // Two characters are required so that a lone quote is not taken for both ends. Spaces inside
    // the quotes survive, because trimming came first.
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') &&
        value.back() == value[0]) {
      value = value.substr(1, value.size() - 2);
    }
    done = true;
  };
  for (int c; (c = std::fgetc(in)) != EOF;) {
    if (c == '\n') {
      takeLine();
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  // The last line may end without a newline and would otherwise be lost.
  takeLine();
  std::fclose(in);
  return value;
}

}  // namespace

bool PlatformProtect(uint32_t address, uint32_t length, uint32_t protection, uint32_t* previous) {
  const int flags = PosixProtection(protection);
  if (flags < 0 || length == 0) return false;
  const uint32_t page = PageSize();
  // mprotect works on whole pages, so the range is rounded outwards: with 4096-byte pages, 4 bytes
  // at 0x401FFE cover 0x401000 up to 0x403000.
  const uint32_t first = address & ~(page - 1);
  // The end is computed in 64 bits because a range reaching the top of the address space ends at
  // 0x100000000, which would wrap to 0 in 32 bits.
  const uint64_t end = (uint64_t{address} + length + page - 1) & ~uint64_t{page - 1};
  if (end > 0x100000000ull) return false;
  if (mprotect(reinterpret_cast<void*>(static_cast<uintptr_t>(first)),
               static_cast<size_t>(end - first), flags) != 0) {
    return false;
  }
  *previous = TwinProtectionOf(first);
  // Recorded only after mprotect succeeded, so the map does not claim a change that failed. The
  // previous value had to be taken before this loop, and it is that of the first page alone.
  for (uint64_t p = first; p < end; p += page) gProtections[static_cast<uint32_t>(p)] = protection;
  return true;
}

void* PlatformAllocate(uint32_t size) {
  // Recorded before anything can fail, because the list's new size is this request's number: with
  // gFailingAllocation at 2, the second request gets null.
  gAllocations.push_back(size);
  void* block = nullptr;
  if (!gFailAllocations && size != 0 && gAllocations.size() != gFailingAllocation) {
    block = mmap(nullptr, size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS,
                 -1, 0);
    if (block == MAP_FAILED) block = nullptr;  // anonymous memory comes zero-filled
  }
  // A failure is stored as 0, which keeps this list in step with gAllocations, index for index.
  gAllocatedBlocks.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block)));
  return block;
}

uint32_t PlatformReadProfileString(const char* section, const char* key, char* buffer,
                                   uint32_t size, const char* file) {
  if (size == 0) return 0;
  const std::string value = FindValue(section, key, file);
  // One byte is kept for the zero: a buffer of 50 takes at most 49 characters, and a longer value
  // is cut.
  const size_t length = value.size() < size - 1 ? value.size() : size - 1;
  std::memcpy(buffer, value.data(), length);
  buffer[length] = '\0';
  return static_cast<uint32_t>(length);
}

uint32_t PlatformModuleFileName(void*, char* buffer, uint32_t size) {
  if (size == 0) return 0;
  // A path that does not fit together with its zero is refused, not cut: 260 characters fail for a
  // buffer of 260.
  if (gModuleFileName.empty() || gModuleFileName.size() >= size) {
    buffer[0] = '\0';
    return 0;
  }
  std::memcpy(buffer, gModuleFileName.c_str(), gModuleFileName.size() + 1);
  return static_cast<uint32_t>(gModuleFileName.size());
}

void PlatformDebugText(const char* text) { gDebugTexts.emplace_back(text); }

void PlatformMessageBox(const char* text, const char* caption) {
  gMessages.push_back({text, caption});
}

void TwinSetModuleFileName(const std::string& path) { gModuleFileName = path; }
void TwinFailAllocations(bool fail) { gFailAllocations = fail; }
void TwinFailAllocationNumber(uint32_t number) { gFailingAllocation = number; }
const std::vector<uint32_t>& TwinAllocations() { return gAllocations; }
const std::vector<uint32_t>& TwinAllocatedBlocks() { return gAllocatedBlocks; }
// Clearing both lists keeps their indexes matched and restarts the numbering of requests. The
// number chosen to fail stays set.
void TwinClearAllocations() {
  gAllocations.clear();
  gAllocatedBlocks.clear();
}
const std::vector<TwinMessage>& TwinMessages() { return gMessages; }
void TwinClearMessages() { gMessages.clear(); }
const std::vector<std::string>& TwinDebugTexts() { return gDebugTexts; }
void TwinClearDebugTexts() { gDebugTexts.clear(); }

uint32_t TwinProtectionOf(uint32_t address) {
  const auto it = gProtections.find(address & ~(PageSize() - 1));
  return it == gProtections.end() ? kPageExecuteReadWrite : it->second;
}
