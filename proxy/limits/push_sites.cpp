// The push sites of "DYNAMIC LIMITS" that every build shares, and the check that the game has 1.0's
// code there. Plain code over the table, without system calls: the tests plant the same sites.
#include <cstdint>

#include "limits/dynamic_limits.h"

namespace {

// Calls visit with each build-independent push site of the table, in its order, until it
// returns false. Returns false when it was stopped.
template <typename Visit>
bool ForEachPushSite(Visit visit) {
  for (uint32_t i = 0; i < kDynamicLimitCount; ++i) {
    for (const LimitStep& step : kDynamicLimits[i].steps) {
      if (step.kind != StepKind::Patch || step.build != kEveryBuild) continue;
      if (step.encoding != Encoding::PushImm32 && step.encoding != Encoding::PushImm8) continue;
      if (!visit(PushSite{kDynamicLimits[i].key, step.address, EncodingOf(step.encoding).opcode[0]})) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

uint32_t BuildIndependentPushSites(PushSite* sites, uint32_t capacity) {
  uint32_t count = 0;
  ForEachPushSite([&](const PushSite& site) {
    if (count < capacity) sites[count] = site;
    ++count;
    return true;
  });
  return count;
}

bool GameHasOneZeroCode(PushSite* differing) {
  return ForEachPushSite([&](const PushSite& site) {
    const uint8_t found = *reinterpret_cast<const volatile uint8_t*>(static_cast<uintptr_t>(site.address));
    if (found == site.opcode) return true;
    *differing = site;
    return false;
  });
}
