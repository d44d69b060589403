#include "game_image.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace testground {

// A 32-bit process for the tests; the native fuzzers map the same range low in a 64-bit process,
// where a game address is a pointer just as well.

bool PrepareGameImage() {
  static bool mapped = false;
  if (mapped) return true;
  void* want = At(kImageBase);
  void* got = mmap(want, kGameEnd - kImageBase, PROT_READ | PROT_WRITE | PROT_EXEC,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (got != want) {
    std::fprintf(stderr, "testground: cannot map the game image at 0x%x: %s\n", kImageBase,
                 got == MAP_FAILED ? std::strerror(errno) : "placed elsewhere");
    if (got != MAP_FAILED) munmap(got, kGameEnd - kImageBase);
    return false;
  }
  mapped = true;
  return true;
}

void FillGame(uint8_t value) {
  std::memset(At(kGameStart), value, kGameEnd - kGameStart);
}

}  // namespace testground
