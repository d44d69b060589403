// The crash reporter, installed first at start-up: the report of an exception that nothing
// handles goes to errordump.txt (and, below a bound of the fault address, to a message box), and
// the process ends with exit code 0.
#pragma once

#include <windows.h>

// The process's top-level filter. Never returns.
LONG WINAPI CrashFilter(EXCEPTION_POINTERS* info);

void InstallCrashFilter();
