// The game's pools: the global that points at each one's record, and the key whose push gives its
// count. Plain data; the push sites themselves are those of the "DYNAMIC LIMITS" table.
#include <string_view>

#include "limits/dynamic_limits.h"
#include "pools/pools.h"

// In the order the game creates them.
const PoolRow kPools[] = {
  // name                key                 global    push site of the key
  {"PtrNode Singles",    "PtrNode Singles",  0xB74484, 0},
  {"PtrNode Doubles",    "PtrNode Doubles",  0xB74488, 0},
  {"EntryInfoNodes",     "EntryInfoNodes",   0xB7448C, 0},
  {"Peds",               "Peds",             0xB74490, 0},
  {"Vehicles",           "Vehicles",         0xB74494, 0},
  {"Buildings",          "Buildings",        0xB74498, 0},
  {"Objects",            "Objects",          0xB7449C, 0},
  {"Dummys",             "Dummys",           0xB744A0, 0},
  {"ColModels",          "ColModels",        0xB744A4, 0},
  {"Tasks",              "Tasks",            0xB744A8, 0},
  {"Events",             "Events",           0xB744AC, 0},
  {"Point Routes",       "Point Routes",     0xB744B0, 0},
  {"Patrol Routes",      "Patrol Routes",    0xB744B4, 0},
  {"Node Routes",        "Node Routes",      0xB744B8, 0},
  {"Task Allocators",    "Task Allocators",  0xB744BC, 0},
  {"Ped intelligence",   "Peds",             0xB744C0, 1},  // created with the Peds count
  {"Ped Attractors",     "Ped Attractors",   0xB744C4, 0},
};
const uint32_t kPoolCount = sizeof(kPools) / sizeof(kPools[0]);

uint32_t PoolPushSite(const PoolRow& row) {
  for (uint32_t i = 0; i < kDynamicLimitCount; ++i) {
    if (std::string_view(kDynamicLimits[i].key) != row.key) continue;
    uint32_t seen = 0;
    for (const LimitStep& step : kDynamicLimits[i].steps) {
      if (step.kind != StepKind::Patch || step.build != kEveryBuild) continue;
      if (step.encoding != Encoding::PushImm32 && step.encoding != Encoding::PushImm8) continue;
      if (seen++ == row.site) return step.address;
    }
  }
  return 0;
}
