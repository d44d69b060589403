// The second build of the proxy used by the Wine tests (d3d9_testing.dll, the same sources) exports
// one more function, which hands the host the values and counts a test needs to reach.
#pragma once

#include <windows.h>

#include <cstdint>

struct ProxyTestAccess {
  uint8_t* windowedFlag;
  void** gameWindow;
  BOOL(WINAPI* dllMain)(HINSTANCE, DWORD, LPVOID);
  const volatile LONG* installHooksCalls;
  const volatile LONG* extraPlacementsCalls;
  bool (*wasDeleted)(const void* object);  // freed by operator delete since the last forget()
  void (*forget)();
};

constexpr char kProxyTestAccessExport[] = "GetProxyTestAccess";
using ProxyTestAccessFunction = const ProxyTestAccess* (*)();
