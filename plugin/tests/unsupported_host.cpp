// Wine host for another game build: the build byte is not the supported one, so loading the
// plug-in must show its message and end the process with exit code 0 before writing anything.
// Markers in the current folder tell the checking test what happened:
//   loading   - written just before the plug-in is loaded
//   returned  - the load came back, so the plug-in did not end the process (exit code 1)
//   untouched / written - left by tolvane_watch.dll at process end: the game image as filled, or not
#include <windows.h>

#include <cstdio>

#include "game_image.h"
#include "watch_fill.h"

static void Mark(const char* name) {
  if (std::FILE* f = std::fopen(name, "w")) std::fclose(f);
}

int main() {
  for (const char* stale : {"loading", "returned", "untouched", "written"}) std::remove(stale);
  if (!testground::PrepareGameImage()) return 2;
  testground::FillGame(plugintest::kWatchFill);
  *testground::At(0x400088) = plugintest::kWatchBuildByte;
  if (!LoadLibraryA("tolvane_watch.dll")) {
    std::fprintf(stderr, "cannot load tolvane_watch.dll\n");
    return 3;
  }
  Mark("loading");
  HMODULE plugin = LoadLibraryA("tolvane-plugin.dll");
  Mark("returned");
  std::fprintf(stderr, "the plug-in's load returned (%p) instead of ending the process\n", static_cast<void*>(plugin));
  return 1;
}
