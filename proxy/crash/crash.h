// The crash reporter, installed first at start-up: the report of an exception that nothing
// handles goes to errordump.txt (and, below a bound of the fault address, to a message box), and
// the process ends with exit code 0. brevanth.log gets the module that crashed, the modules
// loaded and the pools full, and errordump.dmp a minidump.
#pragma once

#include <windows.h>

// The process's top-level filter. Never returns.
LONG WINAPI CrashFilter(EXCEPTION_POINTERS* info);

// At start-up, the filter and what it needs made before any crash: a stack for the crashed
// thread to move to.
void InstallCrashFilter();
// Outside the loader's lock, once the game runs (its first Direct3DCreate9): dbghelp.dll for the
// minidump. A crash before that gives no minidump, which the log says.
void PrepareCrashDump();
