/*
 * Serves the platform calls through the Win32 API. Memory comes from VirtualAlloc and must go back
 * through ReleasePages; files are measured first and then read in full.
 */
#include "platform.h"

#include <windows.h>

namespace tolvane {

void* AllocatePages(std::size_t bytes, bool executable) {
  return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE,
                      executable ? PAGE_EXECUTE_READWRITE : PAGE_READWRITE);
}

void ReleasePages(void* block, std::size_t) {
  // MEM_RELEASE requires a size of 0 and frees the whole reservation, so the byte count goes
  // unused.
  if (block) VirtualFree(block, 0, MEM_RELEASE);
}

void MakeWritable(std::uint32_t address, std::size_t count) {
  // VirtualProtect fails without a place for the old protection, even though the value is dropped
  // here.
  DWORD old = 0;
  VirtualProtect(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), count,
                 PAGE_EXECUTE_READWRITE, &old);
}

void ShowMessage(const char* text, const char* caption) {
  MessageBoxA(nullptr, text, caption, MB_OK);
}

void EndProcess(unsigned exitCode) {
  ExitProcess(exitCode);
}

std::string PathInCurrentDirectory(const char* name) {
  std::string path;
  const DWORD needed = GetCurrentDirectoryA(0, nullptr);
  if (needed > 0) {
    path.resize(needed);
    const DWORD length = GetCurrentDirectoryA(needed, &path[0]);
    // The first call counts the terminating zero, the second does not: "C:\Game" gives 8, then 7.
    // If the directory has since become longer, the path is emptied and the name stays relative.
    path.resize(length < needed ? length : 0);
  }
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  return path + name;
}

bool ReadWholeFile(const std::string& path, std::size_t maxBytes, std::string& contents) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = false;
  LARGE_INTEGER size;
  if (GetFileSizeEx(file, &size) && size.QuadPart >= 0 &&
      static_cast<unsigned long long>(size.QuadPart) <= maxBytes) {
    contents.assign(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t done = 0;
    ok = true;
    while (done < contents.size()) {
      DWORD got = 0;
      if (!ReadFile(file, &contents[done], static_cast<DWORD>(contents.size() - done), &got, nullptr) ||
          got == 0) {
        ok = false;
        break;
      }
      done += got;
    }
  }
  CloseHandle(file);
  return ok;
}

}  // namespace tolvane
