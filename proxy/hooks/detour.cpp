#include "detour.h"

#include <cstring>

#include "code/code_writer.h"
#include "platform/platform.h"

namespace detour_parts {

namespace {

uint32_t Read32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

const uint8_t* Code(uint32_t address) {
  return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
}

// Bytes of a ModRM operand (the ModRM byte, its SIB byte and displacement). 32-bit addressing
// has no address relative to the instruction, so every such operand can be moved as it is.
uint32_t ModRmLength(const uint8_t* m) {
  const uint8_t mod = m[0] >> 6;
  const uint8_t rm = m[0] & 7;
  if (mod == 3) return 1;
  uint32_t length = 1;
  if (rm == 4) {
    ++length;
    if (mod == 0 && (m[1] & 7) == 5) length += 4;
  } else if (mod == 0 && rm == 5) {
    length += 4;
  }
  if (mod == 1) length += 1;
  if (mod == 2) length += 4;
  return length;
}

constexpr uint32_t kMaxFollowedJumps = 8;

}  // namespace

uint32_t MovableInstructionLength(const uint8_t* code) {
  uint32_t n = 0;
  bool operand16 = false;
  for (;;) {  // prefixes: operand size and segments
    const uint8_t b = code[n];
    if (b == 0x66) {
      operand16 = true;
    } else if (b != 0x26 && b != 0x2E && b != 0x36 && b != 0x3E && b != 0x64 && b != 0x65) {
      break;
    }
    if (++n > 3) return 0;
  }
  const uint32_t immediate = operand16 ? 2 : 4;
  const uint8_t op = code[n++];
  const uint8_t* modrm = code + n;
  const uint8_t reg = (modrm[0] >> 3) & 7;

  // The eight arithmetic groups: r/m forms 00..03 (+8k), and the accumulator with an immediate.
  if (op < 0x40 && (op & 7) < 6) {
    switch (op & 7) {
      case 4: return n + 1;
      case 5: return n + immediate;
      default: return n + ModRmLength(modrm);
    }
  }
  if (op >= 0x40 && op <= 0x5F) return n;  // inc, dec, push, pop of a register
  if (op >= 0xB0 && op <= 0xB7) return n + 1;
  if (op >= 0xB8 && op <= 0xBF) return n + immediate;
  switch (op) {
    case 0x90: case 0x98: case 0x99: case 0x9C: case 0x9D: case 0x60: case 0x61: case 0xFC:
    case 0xFD:
      return n;
    case 0x6A: case 0xA8:
      return n + 1;
    case 0x68: case 0xA9:
      return n + immediate;
    case 0xA0: case 0xA1: case 0xA2: case 0xA3:  // mov between the accumulator and an address
      return n + 4;
    case 0x84: case 0x85: case 0x86: case 0x87: case 0x88: case 0x89: case 0x8A: case 0x8B:
    case 0x8D: case 0xD0: case 0xD1: case 0xD2: case 0xD3:
      return n + ModRmLength(modrm);
    case 0x80: case 0x83: case 0x6B: case 0xC0: case 0xC1:
      return n + ModRmLength(modrm) + 1;
    case 0x81: case 0x69:
      return n + ModRmLength(modrm) + immediate;
    case 0xC6:
      return reg == 0 ? n + ModRmLength(modrm) + 1 : 0;
    case 0xC7:
      return reg == 0 ? n + ModRmLength(modrm) + immediate : 0;
    case 0xF6:
      return n + ModRmLength(modrm) + (reg <= 1 ? 1 : 0);
    case 0xF7:
      return n + ModRmLength(modrm) + (reg <= 1 ? immediate : 0);
    case 0xFE:
      return reg <= 1 ? n + ModRmLength(modrm) : 0;
    case 0xFF:  // inc, dec and push of a memory operand; calls and jumps through one leave
      return (reg <= 1 || reg == 6) ? n + ModRmLength(modrm) : 0;
    case 0x0F: {
      const uint8_t op2 = code[n];
      if (op2 == 0xB6 || op2 == 0xB7 || op2 == 0xBE || op2 == 0xBF || op2 == 0xAF || op2 == 0x1F ||
          (op2 >= 0x40 && op2 <= 0x4F)) {
        return n + 1 + ModRmLength(code + n + 1);
      }
      return 0;  // among others, the 0F 80..8F conditional jumps
    }
    default:
      // Relative jumps and calls (70..7F, E0..E3, E8, E9, EB), returns (C2, C3, CA, CB, CF),
      // interrupts and everything this layer does not know.
      return 0;
  }
}

uint32_t MovablePrologueLength(uint32_t address) {
  uint32_t total = 0;
  while (total < 5) {
    const uint32_t length = MovableInstructionLength(Code(address + total));
    if (length == 0) return 0;
    total += length;
  }
  return total;
}

uint32_t FollowEntryJumps(uint32_t address) {
  for (uint32_t i = 0; i < kMaxFollowedJumps; ++i) {
    const uint8_t* p = Code(address);
    if (p[0] == 0xE9) {
      address = address + 5 + Read32(p + 1);
    } else if (p[0] == 0xEB) {
      address = address + 2 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(p[1])));
    } else if (p[0] == 0xFF && p[1] == 0x25) {
      address = Read32(Code(Read32(p + 2)));
    } else {
      break;
    }
  }
  return address;
}

bool HotPatchable(uint32_t address, uint32_t detour) {
  // The padding must lie in the entry's own page, which is known to be there.
  if (address % 2 != 0 || address % 4096 < 5) return false;
  const uint8_t* entry = Code(address);
  if (entry[0] != 0x8B || entry[1] != 0xFF) return false;
  const uint8_t* padding = entry - 5;
  if (padding[0] == 0xE9) return address + Read32(padding + 1) == detour;
  if (padding[0] != 0x90 && padding[0] != 0xCC) return false;
  for (int i = 1; i < 5; ++i) {
    if (padding[i] != padding[0]) return false;
  }
  return true;
}

}  // namespace detour_parts

namespace {

using namespace detour_parts;

// Each trampoline: the moved instructions (at most 3 prefixes + 15 bytes past the fifth byte's
// instruction start, in practice far fewer) and the jump back.
constexpr uint32_t kTrampolineSize = 32;
constexpr uint32_t kMaxMovedBytes = kTrampolineSize - 5;
constexpr uint32_t kTrampolineBlockSize = 4096;
constexpr uint32_t kMaxDetours = kTrampolineBlockSize / kTrampolineSize;
constexpr uint32_t kMaxPending = 8;
constexpr uint32_t kHotPatchPadding = 5;
// The short jump from a hot-patched entry back to its padding: EB F9 (-7), as the little-endian
// 16-bit value the store writes; and mov edi, edi.
constexpr uint16_t kShortJumpBack = 0xF9EB;
constexpr uint16_t kMovEdiEdi = 0xFF8B;

// One function this layer patches. Its place in the list is also its trampoline's place in the
// block; a detached function keeps both, for a later attach of the same entry.
struct Detour {
  void** pointer;
  void* detour;
  void* original;       // *pointer before the attach, given back should the attach fail
  uint32_t target;      // the patched entry
  uint32_t length;      // bytes replaced at it (2 for a hot-patched entry)
  bool hotPatch;
  bool attached;
  uint8_t* trampoline;  // where the function's own code is reached while detoured
  uint8_t saved[kMaxMovedBytes];  // the entry's bytes before the attach
};

// A change waiting for the commit: an attach (a new entry of the list, or a detached one taken
// up again) or a detach.
struct Change {
  uint32_t detour;  // index in the list
  bool attach;
  uint32_t previousProtection;
  bool writable;
};

bool transactionOpen = false;
Change pending[kMaxPending];
uint32_t pendingCount = 0;
Detour detours[kMaxDetours];
uint32_t detourCount = 0;
uint8_t* trampolineBlock = nullptr;
HeldThreads heldThreads;  // not on the stack: it is large

uint32_t AddressOf(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
uint8_t* Writable(uint32_t address) { return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address)); }

// The bytes an attach of d writes into: the padding and the entry of a hot-patched function, the
// replaced bytes of any other.
uint32_t WrittenStart(const Detour& d) { return d.hotPatch ? d.target - kHotPatchPadding : d.target; }
uint32_t WrittenLength(const Detour& d) { return d.hotPatch ? kHotPatchPadding + 2 : d.length; }

bool IsPending(uint32_t index) {
  for (uint32_t i = 0; i < pendingCount; ++i) {
    if (pending[i].detour == index) return true;
  }
  return false;
}

// An entry already detoured, or about to be, that shares a byte with the range.
bool Overlaps(uint32_t start, uint32_t length) {
  for (uint32_t i = 0; i < detourCount; ++i) {
    const Detour& d = detours[i];
    if (!d.attached && !IsPending(i)) continue;
    if (start < WrittenStart(d) + WrittenLength(d) && WrittenStart(d) < start + length) return true;
  }
  return false;
}

// True when the pages of the range can be made writable (they are put back at once).
bool CanWrite(uint32_t address, uint32_t length) {
  uint32_t old = 0;
  if (!PlatformProtect(address, length, kPageExecuteReadWrite, &old)) return false;
  uint32_t ignored = 0;
  PlatformProtect(address, length, old, &ignored);
  return true;
}

// One aligned two-byte store: a thread fetching the entry sees the old two bytes or the new two,
// never one of each.
void StoreEntryWord(uint32_t address, uint16_t value) {
  __atomic_store_n(reinterpret_cast<uint16_t*>(Writable(address)), value, __ATOMIC_SEQ_CST);
  PlatformFlushCode(address, 2);
}

// The long jump to the detour in the padding. No thread runs there (a thread that took the short
// jump of an earlier attach of the same detour meets the same bytes).
void WritePadding(const Detour& d) {
  CodeWriter<5> jump(d.target - kHotPatchPadding);
  jump.Bytes({0xE9}).Rel32(AddressOf(d.detour));
  if (std::memcmp(Code(jump.Address()), jump.Data(), jump.Size()) != 0) {
    std::memcpy(Writable(jump.Address()), jump.Data(), jump.Size());
    PlatformFlushCode(jump.Address(), static_cast<uint32_t>(jump.Size()));
  }
}

// The moved instructions, then the jump back to the first byte after them. A trampoline taken up
// again gets the same bytes it had.
void WriteTrampoline(const Detour& d) {
  const uint32_t trampoline = AddressOf(d.trampoline);
  std::memcpy(d.trampoline, d.saved, d.length);
  CodeWriter<5> back(trampoline + d.length);
  back.Bytes({0xE9}).Rel32(d.target + d.length);
  std::memcpy(d.trampoline + d.length, back.Data(), back.Size());
  PlatformFlushCode(trampoline, d.length + 5);
}

// The entry of a moved function while detoured: a jump to the detour, then no-operations.
void WriteEntryJump(const Detour& d) {
  CodeWriter<5> jump(d.target);
  jump.Bytes({0xE9}).Rel32(AddressOf(d.detour));
  std::memcpy(Writable(d.target), jump.Data(), jump.Size());
  std::memset(Writable(d.target + 5), 0x90, d.length - 5);
  PlatformFlushCode(d.target, d.length);
}

// Where a held thread goes on once the changes are written: a thread inside bytes about to be
// replaced goes to the same instruction in the trampoline; one inside the trampoline of a detour
// being detached goes back to the function.
uint32_t MovedInstruction(uint32_t eip) {
  for (uint32_t i = 0; i < pendingCount; ++i) {
    const Detour& d = detours[pending[i].detour];
    if (d.hotPatch || !pending[i].writable) continue;
    const uint32_t trampoline = AddressOf(d.trampoline);
    if (pending[i].attach && eip - d.target < d.length) return trampoline + (eip - d.target);
    if (!pending[i].attach && eip - trampoline < d.length) return d.target + (eip - trampoline);
  }
  return eip;
}

// Holds the other threads and moves those that are in the way. False, with every thread running
// again, when they cannot all be held or one cannot be read or moved.
bool HoldThreadsOutOfTheWay() {
  if (!PlatformHoldOtherThreads(heldThreads)) return false;
  for (uint32_t i = 0; i < heldThreads.count; ++i) {
    uint32_t eip = 0;
    if (!PlatformThreadInstruction(heldThreads.handles[i], &eip)) {
      PlatformReleaseThreads(heldThreads);
      return false;
    }
    const uint32_t moved = MovedInstruction(eip);
    if (moved != eip && !PlatformMoveThread(heldThreads.handles[i], moved)) {
      PlatformReleaseThreads(heldThreads);
      return false;
    }
  }
  return true;
}

// Whether the detour and the trampoline of d are in place: what an attach leaves.
bool InPlace(const Detour& d, void** pointer, void* detour) {
  return d.attached && d.pointer == pointer && d.detour == detour && *pointer == d.trampoline;
}

}  // namespace

long DetourTransactionBegin() {
  if (transactionOpen) return kDetourNoTransaction;
  transactionOpen = true;
  pendingCount = 0;
  return kDetourOk;
}

long DetourUpdateThread(void* thread) {
  if (!transactionOpen) return kDetourNoTransaction;
  // The calling thread runs this layer's code and is not inside the entries being patched.
  return thread == PlatformCurrentThread() ? kDetourOk : kDetourBadArgument;
}

long DetourAttach(void** pointer, void* detour) {
  if (!transactionOpen) return kDetourNoTransaction;
  if (pointer == nullptr || *pointer == nullptr || detour == nullptr) return kDetourBadArgument;
  for (uint32_t i = 0; i < detourCount; ++i) {
    // Already detoured through this pointer: nothing to add.
    if (InPlace(detours[i], pointer, detour)) return kDetourOk;
  }
  for (uint32_t i = 0; i < pendingCount; ++i) {
    const Detour& d = detours[pending[i].detour];
    if (d.pointer == pointer) return pending[i].attach && d.detour == detour ? kDetourOk : kDetourBadArgument;
  }
  if (pendingCount == kMaxPending) return kDetourNoMemory;
  if (trampolineBlock == nullptr) {
    trampolineBlock = static_cast<uint8_t*>(PlatformAllocate(kTrampolineBlockSize));
    if (trampolineBlock == nullptr) return kDetourNoMemory;
  }

  Detour d = {};
  d.pointer = pointer;
  d.detour = detour;
  d.original = *pointer;
  // A pointer that a detach left naming a trampoline (or the code behind a hot-patched entry)
  // leads back to that entry.
  d.target = 0;
  for (uint32_t i = 0; i < detourCount; ++i) {
    if (!detours[i].attached && detours[i].trampoline == *pointer) d.target = detours[i].target;
  }
  if (d.target == 0) d.target = FollowEntryJumps(AddressOf(*pointer));
  d.hotPatch = HotPatchable(d.target, AddressOf(detour));
  d.length = d.hotPatch ? 2 : MovablePrologueLength(d.target);
  if (d.length == 0 || d.length > kMaxMovedBytes) return kDetourNotMovable;
  // An entry this layer already patched (reached through another pointer) is not patched again.
  if (Overlaps(WrittenStart(d), WrittenLength(d))) return kDetourNotMovable;
  if (!CanWrite(WrittenStart(d), WrittenLength(d))) return kDetourNotWritable;
  std::memcpy(d.saved, Code(d.target), d.length);

  // A detached entry with the same bytes takes up its old place and trampoline again; any other
  // gets a new one.
  uint32_t index = detourCount;
  for (uint32_t i = 0; i < detourCount; ++i) {
    const Detour& old = detours[i];
    if (!old.attached && !IsPending(i) && old.target == d.target && old.hotPatch == d.hotPatch &&
        old.length == d.length && std::memcmp(old.saved, d.saved, d.length) == 0) {
      index = i;
      break;
    }
  }
  if (index == detourCount && detourCount == kMaxDetours) return kDetourNoMemory;
  d.trampoline = d.hotPatch ? Writable(d.target + 2) : trampolineBlock + index * kTrampolineSize;
  detours[index] = d;
  if (index == detourCount) ++detourCount;
  pending[pendingCount++] = {index, true, 0, false};
  return kDetourOk;
}

long DetourDetach(void** pointer, void* detour) {
  if (!transactionOpen) return kDetourNoTransaction;
  if (pointer == nullptr || detour == nullptr) return kDetourBadArgument;
  for (uint32_t i = 0; i < detourCount; ++i) {
    if (!InPlace(detours[i], pointer, detour)) continue;
    for (uint32_t p = 0; p < pendingCount; ++p) {
      if (pending[p].detour == i) return pending[p].attach ? kDetourBadArgument : kDetourOk;
    }
    if (pendingCount == kMaxPending) return kDetourNoMemory;
    pending[pendingCount++] = {i, false, 0, false};
    return kDetourOk;
  }
  return kDetourBadArgument;
}

long DetourTransactionCommit() {
  if (!transactionOpen) return kDetourNoTransaction;
  transactionOpen = false;
  long result = kDetourOk;
  // Every range is made writable before any thread is held: a change of protection may wait for
  // a lock that a held thread has.
  bool movedEntries = false;
  for (uint32_t i = 0; i < pendingCount; ++i) {
    Change& c = pending[i];
    const Detour& d = detours[c.detour];
    c.writable = PlatformProtect(WrittenStart(d), WrittenLength(d), kPageExecuteReadWrite,
                                 &c.previousProtection);
    if (!c.writable) {
      result = kDetourNotWritable;
    } else if (!d.hotPatch) {
      movedEntries = true;
    }
  }

  // Attaches: the trampoline or the padding's jump is ready, and *pointer names it, before the
  // entry changes.
  for (uint32_t i = 0; i < pendingCount; ++i) {
    const Change& c = pending[i];
    Detour& d = detours[c.detour];
    if (!c.writable || !c.attach) continue;
    if (d.hotPatch) {
      WritePadding(d);
    } else {
      WriteTrampoline(d);
    }
    *d.pointer = d.trampoline;
  }
  for (uint32_t i = 0; i < pendingCount; ++i) {
    const Change& c = pending[i];
    Detour& d = detours[c.detour];
    if (!c.writable || !d.hotPatch) continue;
    StoreEntryWord(d.target, c.attach ? kShortJumpBack : kMovEdiEdi);
    d.attached = c.attach;
  }

  if (movedEntries) {
    const bool held = HoldThreadsOutOfTheWay();
    for (uint32_t i = 0; i < pendingCount; ++i) {
      const Change& c = pending[i];
      Detour& d = detours[c.detour];
      if (!c.writable || d.hotPatch) continue;
      if (!held) continue;
      if (c.attach) {
        WriteEntryJump(d);
      } else {
        std::memcpy(Writable(d.target), d.saved, d.length);
        PlatformFlushCode(d.target, d.length);
      }
      d.attached = c.attach;
    }
    if (held) {
      PlatformReleaseThreads(heldThreads);
    } else {
      result = kDetourThreadsBusy;
    }
  }

  for (uint32_t i = 0; i < pendingCount; ++i) {
    const Change& c = pending[i];
    Detour& d = detours[c.detour];
    if (!c.writable) continue;
    // A write that went through but could not put the old protection back still counts: the
    // entry is what decides.
    uint32_t ignored = 0;
    PlatformProtect(WrittenStart(d), WrittenLength(d), c.previousProtection, &ignored);
    // An attach that could not be written gives the pointer back its value. A detached pointer
    // keeps naming the trampoline: a detour still running reaches the function's own code through
    // it, and never runs again should the function be attached anew meanwhile.
    if (c.attach && !d.attached) *d.pointer = d.original;
  }
  pendingCount = 0;
  return result;
}
