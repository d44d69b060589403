#include "limits/dynamic_limits.h"

#include <cstdint>

#include "limits/limits.h"
#include "patch/patch.h"
#include "patch/report.h"
#include "platform/platform.h"

void ApplyDynamicLimit(const DynamicLimit& limit) {
  if (!SettingsReader(kDynamicLimitsSection, limit.key, "%i")) return;
  dwVar = static_cast<uint32_t>(iVar);

  // A key that hands the game a block gets it before anything is written: without the block
  // the game must see neither the block's address nor the new count.
  void* block = nullptr;
  for (const LimitStep& step : limit.steps) {
    if (step.kind != StepKind::NewBlock) continue;
    // A negative count has no block size; int32 + 4 always fits in 32 bits unsigned.
    if (iVar >= 0) block = PlatformAllocate(static_cast<uint32_t>(iVar) + step.length);
    if (block == nullptr) {
      Report(limit.key, ": no memory block for this count, the key is not applied");
      return;
    }
  }

  bool buildSpecific = false;
  bool wroteForBuild = false;
  for (const LimitStep& step : limit.steps) {
    switch (step.kind) {
      case StepKind::None:
        break;
      case StepKind::Nops:
        PatchNops(step.address, step.length);
        break;
      case StepKind::NewBlock: {
        // A plain store into the game's data.
        const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block));
        StoreBytes(step.address, &address, 4);
        break;
      }
      case StepKind::NoKnownAddress:
        Report(limit.key, " is not supported on these builds of the game, nothing written");
        break;
      case StepKind::Patch: {
        if (step.build != kEveryBuild) {
          buildSpecific = true;
          if (step.build != GameVersion) break;
          wroteForBuild = true;
        }
        uint8_t buffer[kMaxEncodedLength];
        const uint32_t length = Encode(step.encoding, dwVar << step.shift, buffer);
        PatchBytes(step.address, buffer, length);
        break;
      }
    }
  }
  if (buildSpecific && !wroteForBuild) {
    Report(limit.key, ": game build not recognised, nothing written");
  }
}

void ApplyDynamicLimits() {
  for (uint32_t i = 0; i < kDynamicLimitCount; ++i) ApplyDynamicLimit(kDynamicLimits[i]);
}
