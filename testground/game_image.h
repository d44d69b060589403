// The game's image at its real addresses, for tests of code that patches gta_sa.exe in memory.
//
// i386 Linux tests: PrepareGameImage() maps 0x400000..0x1581000 read-write-execute at that very
// address. Windows test hosts (kit_game_host): the host's own image is laid out like the game's -
// image base 0x400000, a first section 0x401000..0x1581000 standing for the game - and
// PrepareGameImage() makes that section and the PE header writable and executable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testground {

constexpr uint32_t kImageBase = 0x400000;   // start of the game's image (its PE header)
constexpr uint32_t kGameStart = 0x401000;   // first byte after the header
constexpr uint32_t kGameEnd = 0x1581000;    // one past the last byte the tests may use

// Makes [kImageBase, kGameEnd) readable, writable and executable. Safe to call again.
bool PrepareGameImage();

// Fills [kGameStart, kGameEnd) with one byte value.
void FillGame(uint8_t value);

inline uint8_t* At(uint32_t address) {
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

// Copies n bytes starting at a game address.
inline std::vector<uint8_t> Read(uint32_t address, size_t n) {
  const uint8_t* p = At(address);
  return std::vector<uint8_t>(p, p + n);
}

// Little-endian 32-bit word at a game address.
inline uint32_t Word(uint32_t address) {
  const uint8_t* p = At(address);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void Write(uint32_t address, const std::vector<uint8_t>& bytes) {
  uint8_t* p = At(address);
  for (size_t i = 0; i < bytes.size(); ++i) p[i] = bytes[i];
}

}  // namespace testground
