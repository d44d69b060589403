// The proxy's life in the game process: attach, start-up, the system Direct3D library, detach.
#pragma once

#include <windows.h>

// The system's own d3d9.dll, loaded at the first Direct3DCreate9. Null until then.
extern HMODULE SystemD3D9Module;
// The game's main window, looked up once at start-up by its caption. May be null.
extern HWND GameWindow;

constexpr char kGameWindowCaption[] = "GTA: San Andreas";

// Start-up, run on the attach: every setting is applied here, in a fixed order.
void InitInstance(HMODULE proxyModule);
// Detach: frees the system library.
void ExitInstance();
// Loads the system d3d9.dll by its full path; ends the process when it cannot be loaded.
void LoadSystemD3D9();
