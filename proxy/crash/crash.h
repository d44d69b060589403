// The crash reporter, installed first at start-up.
#pragma once

void InstallCrashFilter();
