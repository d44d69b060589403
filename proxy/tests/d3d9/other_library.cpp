// A library that loads fine but is no Direct3D runtime: it has no Direct3DCreate9.
#include <windows.h>

extern "C" __declspec(dllexport) int OtherLibraryFunction() { return 1; }
