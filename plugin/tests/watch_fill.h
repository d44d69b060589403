// The game image that the unsupported-build host prepares and tolvane_watch.dll checks.
#pragma once

#include <cstdint>

namespace plugintest {
constexpr uint8_t kWatchFill = 0xC3;
constexpr uint8_t kWatchBuildByte = 0xCB;  // not the supported build's 0xCA
}  // namespace plugintest
