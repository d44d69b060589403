// The table behind the section "DYNAMIC LIMITS", open to the tests.
#pragma once

#include <cstdint>

#include "patch/encodings.h"

// One step of a key, in the order the key takes them.
enum class StepKind : uint8_t {
  None,          // an unused place in a key's row
  Patch,         // write the value with the row's encoding at address
  Nops,          // fill length bytes at address with 0x90
  NewBlock,      // a new block of value + length bytes, its address stored at address
  NoKnownAddress // the value is encoded, but there is no address for it on these builds
};

// Which builds a step applies to: every build, or only the one GameVersion names.
constexpr uint32_t kEveryBuild = 0;

struct LimitStep {
  StepKind kind;
  Encoding encoding;
  uint32_t address;
  uint32_t length;     // Nops: bytes to fill; NewBlock: bytes added to the value
  uint32_t build;      // kEveryBuild, kBuildUS10 or kBuildEU10
  uint8_t shift;       // Patch: the value is shifted left by this many bits first
  const char* buffer;  // name of the patch buffer the bytes are assembled in
};

constexpr uint32_t kMaxStepsPerKey = 4;

struct DynamicLimit {
  const char* key;
  LimitStep steps[kMaxStepsPerKey];
};

extern const char kDynamicLimitsSection[];
extern const DynamicLimit kDynamicLimits[];
extern const uint32_t kDynamicLimitCount;

// Reads one key of the table and applies it.
void ApplyDynamicLimit(const DynamicLimit& limit);

// A push instruction of the game's 1.0 code that a key of the table rewrites on every build: the
// key, the instruction's address and its opcode (0x68 push imm32, 0x6A push imm8).
struct PushSite {
  const char* key;
  uint32_t address;
  uint8_t opcode;
};
// The table's push sites that do not depend on the build, in its order, into sites (room for
// capacity of them). Returns how many there are, even when they did not all fit.
uint32_t BuildIndependentPushSites(PushSite* sites, uint32_t capacity);
// True when the game has 1.0's opcode at every build-independent push site: the code the proxy
// writes into lies where it expects it. Otherwise stores the first site that differs.
bool GameHasOneZeroCode(PushSite* differing);
