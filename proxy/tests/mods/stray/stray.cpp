// What the check must find: a message box and a thread, beside calls it must let through.
#include <windows.h>

namespace {
DWORD WINAPI Work(LPVOID) { return 0; }
}  // namespace

void Stray() {
  MessageBoxW(nullptr, L"stray", L"stray", MB_OK);
  CloseHandle(CreateThread(nullptr, 0, Work, nullptr, 0, nullptr));
  CloseHandle(CreateFileW(L"x", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
}
