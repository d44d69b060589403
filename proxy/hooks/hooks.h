// Detours of the system's file and module loading, installed after each successful device Reset.
#pragma once

void InstallHooks();
