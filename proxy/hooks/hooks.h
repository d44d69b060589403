// Detours of the system's file and module loading, installed after each successful device Reset:
// every name passed to CreateFileA and LoadLibraryA is recorded for the crash report and can be
// replaced through the sections "FILES" and "MODULES" of brevanth.ini.
#pragma once

#include <windows.h>

using CreateFileAFunction = HANDLE(WINAPI*)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD,
                                            DWORD, HANDLE);
using LoadLibraryAFunction = HMODULE(WINAPI*)(LPCSTR);

// The system's CreateFileA and LoadLibraryA; once detoured, the trampolines through which their
// own code stays reachable.
extern CreateFileAFunction TrueCreateFileA;
extern LoadLibraryAFunction TrueLoadLibraryA;

// The last names asked for once the detours are in place, as the callers passed them; longer
// names are cut. Plain values, written by whichever thread comes last.
constexpr unsigned kLastFileLoadedSize = 260;
constexpr unsigned kLastLibraryLoadedSize = 100;
extern char LastFileLoaded[kLastFileLoadedSize];
extern char LastLibraryLoaded[kLastLibraryLoadedSize];

// Detours both functions. Running it again adds nothing to a detour already in place.
void InstallHooks();

HANDLE WINAPI CreateFileDetour(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                               LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                               DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                               HANDLE hTemplateFile);
HMODULE WINAPI LoadLibraryDetour(LPCSTR lpLibFileName);
