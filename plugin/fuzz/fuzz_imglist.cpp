// Fuzzer for IMGLIST lines: the input is cut at its first zero byte into the rest of the data line
// after "IMGLIST" and the list file it names. The game's routines that the list loader calls are
// stood in for at their addresses (a jump into this program's own routines): the list file is
// handed out line by line as the game's line reader does, and every archive added must be one of
// those lines, not empty and not a comment, added once, in order; the file is closed once.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game_image.h"
#include "tolvane.h"

namespace {

struct ListFile {
  std::vector<std::string> lines;
  size_t next = 0;
  int opens = 0;
  int closes = 0;
  std::vector<std::string> added;
};
ListFile gList;
constexpr uint32_t kHandle = 0x4C15;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzzer: %s\n", what);
  std::abort();
}

uint32_t StandInOpen(const char* path, const char* mode) {
  if (path == nullptr || path[0] == '\0' || std::strcmp(mode, "r") != 0) Fail("a bad open");
  ++gList.opens;
  return kHandle;
}

const char* StandInReadLine(uint32_t handle) {
  if (handle != kHandle || gList.closes != 0) Fail("a read of no open file");
  if (gList.next >= gList.lines.size()) return nullptr;
  return gList.lines[gList.next++].c_str();
}

void StandInClose(uint32_t handle) {
  if (handle != kHandle) Fail("a close of no open file");
  ++gList.closes;
}

void StandInAddArchive(const char* path, int flag) {
  if (flag != 1) Fail("an archive added without its flag");
  gList.added.emplace_back(path);
}

// A jump at a game address to a routine of this program: mov rax, routine; jmp rax.
void PlantJump(uint32_t address, const void* routine) {
  uint8_t* at = testground::At(address);
  const uint64_t target = reinterpret_cast<uintptr_t>(routine);
  at[0] = 0x48;
  at[1] = 0xB8;
  std::memcpy(at + 2, &target, sizeof target);
  at[10] = 0xFF;
  at[11] = 0xE0;
}

bool Planted() {
  if (!testground::PrepareGameImage()) return false;
  using tolvane::HostRoutines;
  PlantJump(HostRoutines[tolvane::kOpen], reinterpret_cast<const void*>(&StandInOpen));
  PlantJump(HostRoutines[tolvane::kReadLine], reinterpret_cast<const void*>(&StandInReadLine));
  PlantJump(HostRoutines[tolvane::kClose], reinterpret_cast<const void*>(&StandInClose));
  PlantJump(HostRoutines[tolvane::kAddArchive], reinterpret_cast<const void*>(&StandInAddArchive));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool planted = Planted();
  if (!planted) Fail("no game image");
  const char* text = reinterpret_cast<const char*>(data);
  const size_t zero = std::find(text, text + size, '\0') - text;

  // The data line as the game holds it, zero-terminated; the hook passes its ninth character on.
  const std::string line = "IMGLIST" + std::string(text, zero);
  gList = ListFile{};
  // The game's line reader: one line at a time, without its line end.
  if (zero < size) {
    std::string rest(text + zero + 1, size - zero - 1);
    size_t from = 0;
    while (from < rest.size()) {
      size_t end = rest.find('\n', from);
      if (end == std::string::npos) end = rest.size();
      std::string one = rest.substr(from, end - from);
      if (!one.empty() && one.back() == '\r') one.pop_back();
      gList.lines.push_back(one.c_str());  // a zero byte ends the line the game hands out
      from = end + 1;
    }
  }
  ImgListLoader(line.c_str() + 8);

  if (gList.opens > 1 || gList.closes != gList.opens) Fail("the list file not opened and closed once");
  size_t next = 0;
  for (const std::string& path : gList.added) {
    while (next < gList.lines.size() && gList.lines[next] != path) ++next;
    if (next == gList.lines.size()) Fail("an archive that is no line of the list, or out of order");
    if (path.empty() || path[0] == '#') Fail("an empty line or a comment added");
    ++next;
  }
  return 0;
}
