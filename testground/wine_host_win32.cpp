/*
 * Stateless helpers for Windows test hosts: two only read, while the third rewrites a function's
 * entry in this process's memory.
 */
#include "wine_host.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace testground {

std::string HostFolder() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string s(path, n);
  // C:\t\host.exe gives C:\t.
  return s.substr(0, s.find_last_of('\\'));
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool RedirectSystemFunction(const char* module, const char* function, const void* replacement) {
  // The reference is not released, so the module stays loaded with its patched entry.
  HMODULE library = LoadLibraryA(module);
  auto* entry = library ? reinterpret_cast<uint8_t*>(
                              reinterpret_cast<void*>(GetProcAddress(library, function)))
                        : nullptr;
  DWORD old;
  if (entry == nullptr || !VirtualProtect(entry, 5, PAGE_EXECUTE_READWRITE, &old)) return false;
  // Counted from the end of the jump: entry 0x1000 and replacement 0x3000 give 0x1FFB.
  const int32_t displacement = static_cast<int32_t>(
      reinterpret_cast<uintptr_t>(replacement) - reinterpret_cast<uintptr_t>(entry + 5));
  entry[0] = 0xE9;  // jmp rel32
  std::memcpy(entry + 1, &displacement, 4);
  // The last argument must be a valid pointer, or the call fails and the protection stays changed.
  VirtualProtect(entry, 5, old, &old);
  FlushInstructionCache(GetCurrentProcess(), entry, 5);
  return true;
}

}  // namespace testground
