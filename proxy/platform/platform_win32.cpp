// The platform layer on Windows: the system's own calls.
#include <windows.h>

#include "platform/platform.h"

bool PlatformProtect(uint32_t address, uint32_t length, uint32_t protection, uint32_t* previous) {
  DWORD old = 0;
  if (!VirtualProtect(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), length, protection,
                      &old)) {
    return false;
  }
  *previous = old;
  return true;
}

void* PlatformAllocate(uint32_t size) {
  if (size == 0) return nullptr;
  return VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
}

uint32_t PlatformReadProfileString(const char* section, const char* key, char* buffer,
                                   uint32_t size, const char* file) {
  if (size == 0) return 0;
  return GetPrivateProfileStringA(section, key, "", buffer, size, file);
}

uint32_t PlatformModuleFileName(void* module, char* buffer, uint32_t size) {
  if (size == 0) return 0;
  const DWORD length = GetModuleFileNameA(static_cast<HMODULE>(module), buffer, size);
  // A path cut to fit the buffer is no path; older systems leave it without its zero too.
  if (length == 0 || length >= size) {
    buffer[0] = '\0';
    return 0;
  }
  return length;
}

void PlatformDebugText(const char* text) { OutputDebugStringA(text); }

void PlatformMessageBox(const char* text, const char* caption) {
  MessageBoxA(nullptr, text, caption, MB_OK);
}
