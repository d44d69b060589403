// Process-wide values that several steps of the proxy share: set by one step, read by others.
// Kept in a unit of their own, below every step, so that the settings code, the start-up and the
// Direct3D wrappers each reach them without reaching into one another; nothing here needs
// Direct3D or the system's headers, so the i386 test library has them too.
#pragma once

#include <cstdint>

// The caption the game gives its main window.
constexpr char kGameWindowCaption[] = "GTA: San Andreas";

// The game's main window, looked up once at start-up by its caption. May be null. Read by the
// device wrapper's Reset when it switches to windowed mode.
extern void* GameWindow;

// 1 when the settings ask for windowed mode; read by CreateDevice, cleared by the first Reset
// that finds it set. 0 when the proxy is loaded.
extern uint8_t WindowedFlag;
