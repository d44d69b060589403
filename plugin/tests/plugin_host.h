// How a test build brings the plug-in's start-up to run against the game image: in the i386 build
// the start-up is linked in and called; in the Wine game host the built DLL is loaded.
#pragma once

namespace plugintest {

// Runs the plug-in's start-up as a fresh load of the DLL would (its static area zero).
bool StartPlugin();
// Undoes the load where the build can (the Wine host frees the DLL).
void StopPlugin();

}  // namespace plugintest
