// Writing into the game's memory: bytes, no-operations, typed values and laid-out code, each
// under a temporary read-write-execute protection of the pages it touches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "code/code_writer.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the game's values are little-endian");

// What becomes of the pages' protection after a write.
enum class PageRights : uint8_t {
  Restore,   // they get back the protection they had
  Writable,  // they stay readable, writable and executable
};

// Copies length bytes to a game address after making the range readable, writable and
// executable. When that protection change fails the range is not written and false is returned;
// otherwise, with PageRights::Restore, the result is that of putting the old protection back.
bool PatchBytes(uint32_t address, const void* data, uint32_t length,
                PageRights after = PageRights::Restore);
// Fills length bytes at a game address with 0x90 (no-operation), the same way.
bool PatchNops(uint32_t address, uint32_t length, PageRights after = PageRights::Restore);

// Writes the same length bytes at each of count addresses, in their order, under a temporary
// read-write-execute protection as PatchBytes gives it: addresses in a row whose bytes lie in
// pages of one protection share one change, and get that protection back. Every site counts as
// one write. False when a range could not be made writable (it is not written; the others are).
bool PatchBytesAt(const uint32_t* addresses, uint32_t count, const void* data, uint32_t length);

// A plain store of length bytes into the game's writable data, without touching the protection.
void StoreBytes(uint32_t address, const void* data, uint32_t length);

// What the writes above have done since the process started: the number of writes (each a site of
// the game) and the bytes they wrote. A write whose protection change failed is not counted.
struct PatchTotals {
  uint32_t sites;
  uint64_t bytes;
};
PatchTotals PatchesWritten();

// A number written at a game address, lowest byte first.
template <typename T>
bool PatchValue(uint32_t address, T value, PageRights after = PageRights::Restore) {
  static_assert(std::is_arithmetic<T>::value, "PatchValue writes numbers");
  return PatchBytes(address, &value, sizeof(T), after);
}

// Writes laid-out code at the address it was laid out for. Code that did not fill its size or
// whose displacement did not fit is not written: false.
template <size_t N>
bool PatchCode(const CodeWriter<N>& code, PageRights after = PageRights::Restore) {
  return code.Complete() && PatchBytes(code.Address(), code.Data(), static_cast<uint32_t>(N), after);
}
