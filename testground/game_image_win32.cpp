#include "game_image.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

// Bounds of the host's game section, defined by the linker script that kit_game_host uses (named
// without the underscore that C names get on this target).
extern "C" char game_section_start[] __asm__("__game_start__");
extern "C" char game_section_end[] __asm__("__game_end__");

namespace testground {

bool PrepareGameImage() {
  if (reinterpret_cast<uintptr_t>(game_section_start) != kGameStart ||
      reinterpret_cast<uintptr_t>(game_section_end) != kGameEnd) {
    std::fprintf(stderr, "testground: the host's game section lies at %p..%p, not 0x%x..0x%x\n",
                 static_cast<void*>(game_section_start), static_cast<void*>(game_section_end), kGameStart,
                 kGameEnd);
    return false;
  }
  DWORD old = 0;
  if (!VirtualProtect(At(kImageBase), kGameEnd - kImageBase, PAGE_EXECUTE_READWRITE, &old)) {
    std::fprintf(stderr, "testground: VirtualProtect of the game image failed (%lu)\n",
                 static_cast<unsigned long>(GetLastError()));
    return false;
  }
  return true;
}

void FillGame(uint8_t value) {
  std::memset(At(kGameStart), value, kGameEnd - kGameStart);
}

}  // namespace testground
