// The recording double as the test prefix's system d3d9.dll, seen from a Wine test host.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

#include "d3d9_double.h"
#include "wine_host.h"

namespace d3d9double {

// Where a 32-bit process finds the system's d3d9.dll.
inline std::string SystemDoublePath() {
  char path[MAX_PATH];
  UINT n = GetSystemDirectoryA(path, MAX_PATH);
  return std::string(path, n) + "\\d3d9.dll";
}

// The double beside the host becomes the system's d3d9.dll of the test prefix (copied only when it
// differs).
inline bool InstallDouble() {
  const std::string source = testground::HostFolder() + "\\d3d9_double.dll";
  const std::string target = SystemDoublePath();
  const std::string bytes = testground::ReadWholeFile(source);
  if (bytes.empty()) {
    std::fprintf(stderr, "cannot read %s\n", source.c_str());
    return false;
  }
  if (testground::ReadWholeFile(target) == bytes) return true;
  if (!CopyFileA(source.c_str(), target.c_str(), FALSE)) {
    std::fprintf(stderr, "cannot install the double as %s (error %lu)\n", target.c_str(),
                 GetLastError());
    return false;
  }
  return true;
}

// The double's shared state while it is loaded; null otherwise.
inline State* Double() {
  HMODULE module = GetModuleHandleA(SystemDoublePath().c_str());
  if (module == nullptr) return nullptr;
  auto get = reinterpret_cast<StateFunction>(
      reinterpret_cast<void*>(GetProcAddress(module, kStateExport)));
  return get ? get() : nullptr;
}

}  // namespace d3d9double
