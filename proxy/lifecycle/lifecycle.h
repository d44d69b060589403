// The proxy's life in the game process: attach, start-up, the system Direct3D library, detach.
#pragma once

#include <windows.h>

// The d3d9.dll every Direct3D call is passed to, loaded at the first Direct3DCreate9: the one
// [DIRECT3D] Library names when it can serve, otherwise the system's own. Null until then.
extern HMODULE SystemD3D9Module;
// The proxy's own module, as the attach received it.
extern HMODULE ProxyModule;
// Start-up, run on the attach: every setting is applied here, in a fixed order.
void InitInstance(HMODULE proxyModule);
// Detach: puts the pools' peaks into brevanth.log and frees the system library.
void ExitInstance();
// Loads the d3d9.dll that Library names, or else the system d3d9.dll by its full path; ends the
// process when neither can be loaded.
void LoadSystemD3D9();
