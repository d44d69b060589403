// Extra objects placed in the world from saex.dat, once the game is far enough to take them: the
// manifest names placement files, and every object listed there is created through the game's own
// script commands. Given its chance before every frame is presented.
#pragma once

#include <cstdint>

// Game address of the value that opens the gate: nothing is read while it is zero.
constexpr uint32_t kExtrasGateAddress = 0xB6F5F0;

// Manifest and placement files larger than this are passed over as unreadable.
constexpr uint32_t kExtrasFileMaxBytes = 16u << 20;

// Set once the manifest has been worked through; never cleared by the proxy.
extern bool ExtrasLoaded;

void LoadExtraPlacements();
