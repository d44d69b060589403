// The request for windowed mode, shared by the settings (which set it) and the Direct3D wrappers
// (which act on it). Kept apart from the wrappers so that the settings code builds without
// Direct3D.
#pragma once

#include <cstdint>

// 1 when the settings ask for windowed mode; read by CreateDevice, cleared by the first Reset
// that finds it set. 0 when the proxy is loaded.
extern uint8_t WindowedFlag;
