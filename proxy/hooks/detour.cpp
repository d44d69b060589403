#include "detour.h"

#include <cstring>

#include "code/code_writer.h"
#include "code/patch_memory.h"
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

struct Detour {
  void** pointer;
  void* detour;
  uint32_t target;      // the patched entry
  uint32_t length;      // bytes moved from it
  uint8_t* trampoline;  // where they went (null while pending)
};

bool transactionOpen = false;
Detour pending[kMaxPending];
uint32_t pendingCount = 0;
Detour installed[kMaxDetours];
uint32_t installedCount = 0;
uint8_t* trampolineBlock = nullptr;

uint32_t AddressOf(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

bool Overlaps(uint32_t target, uint32_t length, const Detour* list, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (target < list[i].target + list[i].length && list[i].target < target + length) return true;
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
  for (uint32_t i = 0; i < installedCount; ++i) {
    // Already detoured through this pointer: nothing to add.
    if (installed[i].pointer == pointer && installed[i].detour == detour &&
        *pointer == installed[i].trampoline) {
      return kDetourOk;
    }
  }
  for (uint32_t i = 0; i < pendingCount; ++i) {
    if (pending[i].pointer == pointer) return pending[i].detour == detour ? kDetourOk : kDetourBadArgument;
  }
  if (pendingCount == kMaxPending || installedCount + pendingCount >= kMaxDetours) {
    return kDetourNoMemory;
  }
  if (trampolineBlock == nullptr) {
    trampolineBlock = static_cast<uint8_t*>(PlatformAllocate(kTrampolineBlockSize));
    if (trampolineBlock == nullptr) return kDetourNoMemory;
  }

  const uint32_t target = FollowEntryJumps(AddressOf(*pointer));
  const uint32_t length = MovablePrologueLength(target);
  if (length == 0 || length > kMaxMovedBytes) return kDetourNotMovable;
  // An entry this layer already patched (reached through another pointer) is not patched again.
  if (Overlaps(target, length, installed, installedCount) ||
      Overlaps(target, length, pending, pendingCount)) {
    return kDetourNotMovable;
  }
  if (!CanWrite(target, length)) return kDetourNotWritable;
  pending[pendingCount++] = {pointer, detour, target, length, nullptr};
  return kDetourOk;
}

long DetourTransactionCommit() {
  if (!transactionOpen) return kDetourNoTransaction;
  transactionOpen = false;
  // Every entry is checked again before any is written.
  long result = kDetourOk;
  uint32_t writable = 0;
  for (uint32_t i = 0; i < pendingCount; ++i) {
    if (CanWrite(pending[i].target, pending[i].length)) {
      pending[writable++] = pending[i];
    } else {
      result = kDetourNotWritable;
    }
  }
  for (uint32_t i = 0; i < writable; ++i) {
    Detour d = pending[i];
    d.trampoline = trampolineBlock + installedCount * kTrampolineSize;
    const uint32_t trampoline = AddressOf(d.trampoline);

    // The moved instructions, then the jump back to the first byte after them.
    std::memcpy(d.trampoline, Code(d.target), d.length);
    CodeWriter<5> back(trampoline + d.length);
    back.Bytes({0xE9}).Rel32(d.target + d.length);
    std::memcpy(d.trampoline + d.length, back.Data(), back.Size());
    PlatformFlushCode(trampoline, d.length + 5);

    // Callers of the pointer reach the original code before the entry changes.
    void* const original = *d.pointer;
    *d.pointer = d.trampoline;

    CodeWriter<5> jump(d.target);
    jump.Bytes({0xE9}).Rel32(AddressOf(d.detour));
    uint8_t entry[kMaxMovedBytes];
    std::memcpy(entry, jump.Data(), jump.Size());
    std::memset(entry + jump.Size(), 0x90, d.length - jump.Size());
    // A write that went through but could not put the old protection back still counts: the
    // entry is what decides.
    if (jump.Complete()) PatchBytes(d.target, entry, d.length);
    if (!jump.Complete() || std::memcmp(Code(d.target), entry, d.length) != 0) {
      *d.pointer = original;
      result = kDetourNotWritable;
      continue;
    }
    PlatformFlushCode(d.target, d.length);
    installed[installedCount++] = d;
  }
  pendingCount = 0;
  return result;
}
