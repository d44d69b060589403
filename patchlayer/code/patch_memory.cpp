#include "code/patch_memory.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace {

PatchTotals gTotals = {0, 0};

void Count(uint32_t length) {
  ++gTotals.sites;
  gTotals.bytes += length;
}

// Makes the range writable, lets fill write it (and count what it wrote), and puts the old
// protection back when asked to. A range across pages of different protections (a patch at the
// end of one section) gives each stretch of one protection its own back.
template <typename Fill>
bool WriteProtected(uint32_t address, uint32_t length, PageRights after, Fill fill) {
  if (length == 0) return true;
  struct Changed {
    uint32_t from;
    uint32_t length;
    uint32_t previous;
  };
  std::vector<Changed> changed;
  auto putBack = [&changed]() {
    bool ok = true;
    for (const Changed& c : changed) {
      uint32_t ignored = 0;
      ok = PlatformProtect(c.from, c.length, c.previous, &ignored) && ok;
    }
    return ok;
  };
  const uint64_t end = uint64_t{address} + length;
  for (uint64_t at = address; at < end;) {
    const uint32_t left = static_cast<uint32_t>(end - at);
    uint32_t run = PlatformProtectionRun(static_cast<uint32_t>(at), left);
    if (run == 0 || run > left) run = left;  // not committed: the change below says no
    uint32_t previous = 0;
    if (!PlatformProtect(static_cast<uint32_t>(at), run, kPageExecuteReadWrite, &previous)) {
      putBack();
      return false;
    }
    changed.push_back({static_cast<uint32_t>(at), run, previous});
    at += run;
  }
  fill(reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)));
  if (after == PageRights::Writable) return true;
  return putBack();
}

}  // namespace

bool PatchBytes(uint32_t address, const void* data, uint32_t length, PageRights after) {
  return WriteProtected(address, length, after,
                        [&](uint8_t* target) {
                          std::memcpy(target, data, length);
                          Count(length);
                        });
}

bool PatchNops(uint32_t address, uint32_t length, PageRights after) {
  return WriteProtected(address, length, after,
                        [&](uint8_t* target) {
                          std::memset(target, 0x90, length);
                          Count(length);
                        });
}

bool PatchBytesAt(const uint32_t* addresses, uint32_t count, const void* data, uint32_t length) {
  if (count == 0 || length == 0) return true;
  // The pages up to the last byte written are all that is asked about.
  uint32_t last = 0;
  for (uint32_t k = 0; k < count; ++k) last = std::max(last, addresses[k] + length - 1);
  bool ok = true;
  for (uint32_t i = 0; i < count;) {
    // A run: the sites from i on whose bytes lie where the protection stays that of i's page.
    // One change covers them and one puts that protection back.
    const uint32_t from = addresses[i];
    const uint32_t same = last >= from ? PlatformProtectionRun(from, last - from + 1) : 0;
    const uint64_t runEnd = uint64_t{from} + same;
    uint32_t end = i;
    uint32_t low = from;
    uint32_t high = from;
    while (end < count && addresses[end] >= (from & ~uint32_t{0xFFF}) &&
           uint64_t{addresses[end]} + length <= runEnd) {
      low = std::min(low, addresses[end]);
      high = std::max(high, addresses[end]);
      ++end;
    }
    if (end == i) {  // not even the first fits (across a change of protection): on its own
      ok = PatchBytes(from, data, length) && ok;
      ++i;
      continue;
    }
    ok = WriteProtected(low, high - low + length, PageRights::Restore, [&](uint8_t*) {
           for (uint32_t k = i; k < end; ++k) {
             std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(addresses[k])), data, length);
             Count(length);
           }
         }) && ok;
    i = end;
  }
  return ok;
}

void StoreBytes(uint32_t address, const void* data, uint32_t length) {
  std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), data, length);
  Count(length);
}

PatchTotals PatchesWritten() { return gTotals; }
