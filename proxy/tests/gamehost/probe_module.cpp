// A small module for the module-list tests: it counts its process attaches. The host copies it
// under several names, each copy a module of its own.
#include <windows.h>

namespace {
LONG attaches = 0;
}

extern "C" __declspec(dllexport) LONG ProbeAttaches() { return attaches; }

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) ++attaches;
  return TRUE;
}
