// The fixture of the game-shaped host: the built d3d9.dll loaded into a freshly filled game with
// a chosen build byte and brevanth.ini beside it, the debug texts it wrote, and the whole game
// range compared with the expected bytes afterwards.
#pragma once

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../patch/expect_game.h"
#include "../patch/one_zero_code.h"
#include "game_image.h"

namespace patchtest {

inline constexpr uint32_t kBuildByte = 0x156DDE9;
inline constexpr uint8_t kUS10 = 0x8B;
inline constexpr uint8_t kEU10 = 0x00;
inline constexpr uint8_t kUnknown = 0x01;
inline constexpr uint32_t kIplBlockVariable = 0x8E3FAC;
// The 3 bytes every start of the proxy writes, whatever the settings: not these tests' concern.
inline const Bytes kFixedPatch = {0x6D2600, {0, 0, 0}};

// Debug texts of this process, seen by a vectored handler before the system's own handler of
// the debug-print exception turns them into debugger output.
inline std::vector<std::string> gDebugTexts;

inline LONG CALLBACK RecordDebugText(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2) {
    gDebugTexts.emplace_back(reinterpret_cast<const char*>(record->ExceptionInformation[1]));
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

inline std::string HostFolder() {
  char path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, n);
  return folder.substr(0, folder.rfind('\\') + 1);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class GameHost : public ::testing::Test {
 protected:
  // Once for the process, however many suites use the fixture.
  static void SetUpTestSuite() {
    static const PVOID handler = AddVectoredExceptionHandler(1, RecordDebugText);
    (void)handler;
  }

  void SetUp() override { ASSERT_TRUE(testground::PrepareGameImage()); }

  // Loads the proxy into a freshly filled game with 1.0's code at the push sites, the given build
  // byte and settings file (null: no file), and frees it again. A changed site gets 0x90 in place
  // of its push opcode, as an executable of another release has something else there. Returns
  // false when the DLL did not load or start.
  static bool StartProxy(uint8_t buildByte, const char* ini, uint32_t changedSite = 0) {
    testground::FillGame(kFill);
    testground::Write(kBuildByte, {buildByte});
    PlantedBytes().clear();
    for (const PushSite& site : OneZeroPushSites()) {
      PlantedBytes().push_back({site.address, {site.address == changedSite ? uint8_t(0x90) : site.opcode}});
      testground::Write(site.address, PlantedBytes().back().bytes);
    }
    const std::string iniPath = HostFolder() + "brevanth.ini";
    DeleteFileA(iniPath.c_str());
    if (ini != nullptr) {
      FILE* out = std::fopen(iniPath.c_str(), "wb");
      if (out == nullptr) return false;
      std::fputs(ini, out);
      std::fclose(out);
    }
    gDebugTexts.clear();
    HMODULE proxy = LoadLibraryA("d3d9.dll");
    if (proxy == nullptr) {
      ADD_FAILURE() << "d3d9.dll did not load, error " << GetLastError();
      return false;
    }
    char loaded[MAX_PATH] = {};
    GetModuleFileNameA(proxy, loaded, MAX_PATH);
    const bool ours = HostFolder() + "d3d9.dll" == loaded;
    EXPECT_TRUE(ours) << "loaded " << loaded << " instead of the proxy beside the host";
    FreeLibrary(proxy);
    SetUnhandledExceptionFilter(nullptr);  // the proxy's filter left with it
    DeleteFileA(iniPath.c_str());
    const bool started = DebugTextSeen("PROXYDLL: InitInstance called.\r\n");
    EXPECT_TRUE(started) << "the proxy did not start";
    return ours && started;
  }

  static bool DebugTextSeen(const std::string& part) {
    for (const std::string& text : gDebugTexts) {
      if (text.find(part) != std::string::npos) return true;
    }
    return false;
  }

  // Expected bytes, plus the build byte the host set, plus the fixed patch left out.
  static void ExpectGameAfterStart(uint8_t buildByte, std::vector<Bytes> expected,
                                   std::vector<Bytes> skipped = {}) {
    expected.push_back({kBuildByte, {buildByte}});
    skipped.push_back(kFixedPatch);
    ExpectGame(expected, skipped);
  }
};

}  // namespace patchtest
