/*
 * Runs the plug-in's start-up when the process loads the DLL.
 */
#include <windows.h>

#include "tolvane.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    tolvane::RunStartup();
  }
  return TRUE;
}
