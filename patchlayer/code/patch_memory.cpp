#include "code/patch_memory.h"

#include <cstring>

#include "platform/platform.h"

namespace {

PatchTotals gTotals = {0, 0};

void Count(uint32_t length) {
  ++gTotals.sites;
  gTotals.bytes += length;
}

// Makes the range writable, lets fill write it, and puts the old protection back when asked to.
template <typename Fill>
bool WriteProtected(uint32_t address, uint32_t length, PageRights after, Fill fill) {
  if (length == 0) return true;
  uint32_t previous = 0;
  if (!PlatformProtect(address, length, kPageExecuteReadWrite, &previous)) return false;
  fill(reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)));
  Count(length);
  if (after == PageRights::Writable) return true;
  uint32_t ignored = 0;
  return PlatformProtect(address, length, previous, &ignored);
}

}  // namespace

bool PatchBytes(uint32_t address, const void* data, uint32_t length, PageRights after) {
  return WriteProtected(address, length, after,
                        [&](uint8_t* target) { std::memcpy(target, data, length); });
}

bool PatchNops(uint32_t address, uint32_t length, PageRights after) {
  return WriteProtected(address, length, after,
                        [&](uint8_t* target) { std::memset(target, 0x90, length); });
}

void StoreBytes(uint32_t address, const void* data, uint32_t length) {
  std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), data, length);
  Count(length);
}

PatchTotals PatchesWritten() { return gTotals; }
