// Loaded by the unsupported-build host before the plug-in: when the process ends, it records
// whether the game image is still exactly as the host filled it.
#include <windows.h>

#include <cstdint>

#include "watch_fill.h"

namespace {

bool GameUntouched() {
  if (*reinterpret_cast<const volatile uint8_t*>(0x400088) != plugintest::kWatchBuildByte) return false;
  const volatile uint8_t* p = reinterpret_cast<const volatile uint8_t*>(0x401000);
  const volatile uint8_t* end = reinterpret_cast<const volatile uint8_t*>(0x1581000);
  for (; p < end; ++p)
    if (*p != plugintest::kWatchFill) return false;
  return true;
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID processEnding) {
  if (reason == DLL_PROCESS_DETACH && processEnding) {
    HANDLE f = CreateFileA(GameUntouched() ? "untouched" : "written", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  }
  return TRUE;
}
