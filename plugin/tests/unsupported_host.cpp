// Wine host for another game build: the build byte is not the supported one, so loading the
// plug-in must show its message and end the process with exit code 0 before writing anything.
// Markers in the current folder tell the checking test what happened:
//   loading   - written just before the plug-in is loaded
//   returned  - the load came back, so the plug-in did not end the process (exit code 1)
//   untouched / written - left by tolvane_watch.dll at process end: the game image as filled, or not
//   message / wrong_message - the message box the plug-in asked for: the expected one, or another
//                 (what was asked for is written into wrong_message)
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "game_image.h"
#include "wine_host.h"
#include "watch_fill.h"

static void Mark(const char* name) {
  if (std::FILE* f = std::fopen(name, "w")) std::fclose(f);
}

// Takes the place of MessageBoxA: notes what the plug-in asked for and answers as if OK was pressed.
static int WINAPI RecordMessage(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  static const char kText[] =
      "Sorry, but this version of gta_sa.exe is not supported\r"
      "Supported EXE:\r"
      "\r"
      "1. GTA San Andreas v1.0 [US]\r"
      "     14 383 616 bytes\r";
  const bool expected = owner == nullptr && type == MB_OK && text && caption &&
                        std::strcmp(text, kText) == 0 && std::strcmp(caption, "Tolvane 3.0") == 0;
  if (expected) {
    Mark("message");
  } else if (std::FILE* f = std::fopen("wrong_message", "wb")) {
    std::fprintf(f, "owner=%p type=0x%X\ncaption=%s\ntext=%s\n", static_cast<void*>(owner), type,
                 caption ? caption : "(null)", text ? text : "(null)");
    std::fclose(f);
  }
  return IDOK;
}


int main() {
  for (const char* stale : {"loading", "returned", "untouched", "written", "message", "wrong_message"})
    std::remove(stale);
  if (!testground::PrepareGameImage()) return 2;
  if (!testground::RedirectSystemFunction("user32.dll", "MessageBoxA",
                                             reinterpret_cast<const void*>(&RecordMessage))) {
    std::fprintf(stderr, "cannot redirect MessageBoxA\n");
    return 4;
  }
  testground::FillGame(plugintest::kWatchFill);
  *testground::At(0x400088) = plugintest::kWatchBuildByte;
  // The switch is on: reading the settings before the build check would show as written stretches.
  if (std::FILE* ini = std::fopen("IMG_Manager.ini", "wb")) {
    std::fputs("[MAIN]\r\nDisableLoadingOfHardcodedImgArchives=1\r\n", ini);
    std::fclose(ini);
  }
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
