// The crash reporter, installed first at start-up: the report of an exception that nothing
// handles goes to errordump.txt (and, below a bound of the fault address, to a message box), and
// the process ends with exit code 0. brevanth.log gets the module that crashed, the modules
// loaded and the pools full, and errordump.dmp a minidump.
#pragma once

#include <windows.h>

// The process's top-level filter. Never returns.
LONG WINAPI CrashFilter(EXCEPTION_POINTERS* info);

void InstallCrashFilter();
