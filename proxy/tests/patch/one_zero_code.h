// 1.0's code where the proxy checks for it: the push opcodes at the build-independent sites of
// "DYNAMIC LIMITS", taken from the proxy's own table. A game image without them is an executable
// of another release, into which the proxy writes nothing.
#pragma once

#include <vector>

#include "game_image.h"
#include "limits/dynamic_limits.h"

namespace patchtest {

inline std::vector<PushSite> OneZeroPushSites() {
  std::vector<PushSite> sites(BuildIndependentPushSites(nullptr, 0));
  BuildIndependentPushSites(sites.data(), static_cast<uint32_t>(sites.size()));
  return sites;
}

// Plants the opcodes into the game image.
inline void PlantOneZeroCode() {
  for (const PushSite& site : OneZeroPushSites()) testground::Write(site.address, {site.opcode});
}

}  // namespace patchtest
