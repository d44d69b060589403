// The built d3d9.dll in a process laid out like the game's: for each scenario the host sets the
// build byte, fills the game's range, writes brevanth.ini beside the DLL, loads the DLL (which
// patches the game while it attaches), compares the whole range with the expected bytes and
// frees the DLL again - all scenarios in one process.
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../patch/expect_game.h"
#include "game_image.h"

namespace patchtest {
namespace {

constexpr uint32_t kBuildByte = 0x156DDE9;
constexpr uint8_t kUS10 = 0x8B;
constexpr uint8_t kEU10 = 0x00;
constexpr uint8_t kUnknown = 0x01;
constexpr uint32_t kIplBlockVariable = 0x8E3FAC;
// The 3 bytes every start of the proxy writes, whatever the settings: not these tests' concern.
const Bytes kFixedPatch = {0x6D2600, {0, 0, 0}};

// Debug texts of this process, seen by a vectored handler before the system's own handler of
// the debug-print exception turns them into debugger output.
std::vector<std::string> gDebugTexts;

LONG CALLBACK RecordDebugText(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2) {
    gDebugTexts.emplace_back(reinterpret_cast<const char*>(record->ExceptionInformation[1]));
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

std::string HostFolder() {
  char path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, n);
  return folder.substr(0, folder.rfind('\\') + 1);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class GameHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { AddVectoredExceptionHandler(1, RecordDebugText); }

  void SetUp() override { ASSERT_TRUE(testground::PrepareGameImage()); }

  // Loads the proxy into a freshly filled game with the given build byte and settings file
  // (null: no file), and frees it again. Returns false when the DLL did not load or start.
  static bool StartProxy(uint8_t buildByte, const char* ini) {
    testground::FillGame(kFill);
    testground::Write(kBuildByte, {buildByte});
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

struct Scenario {
  const char* name;
  uint8_t buildByte;
  const char* ini;  // null: no brevanth.ini at all
  std::vector<Bytes> written;
};

TEST_F(GameHost, Scenarios) {
  const std::vector<Scenario> scenarios = {
    {"Peds=200", kUS10, "[DYNAMIC LIMITS]\r\nPeds=200\r\n",
     {{0x550FF1, {0x68, 0xC8, 0x00, 0x00, 0x00}}, {0x551282, {0x68, 0xC8, 0x00, 0x00, 0x00}}}},
    {"Vehicles=300 keeps its low byte", kUS10, "[DYNAMIC LIMITS]\r\nVehicles=300\r\n",
     {{0x551029, {0x6A, 0x2C}}}},
    {"hexadecimal and octal", kEU10, "[DYNAMIC LIMITS]\r\nBuildings=0x3000\r\nDummys=010\r\n",
     {{0x55105E, {0x68, 0x00, 0x30, 0x00, 0x00}}, {0x5510CE, {0x68, 0x08, 0x00, 0x00, 0x00}}}},
    {"Streaming Memory=256", kUS10, "[DYNAMIC LIMITS]\r\nStreaming Memory=256\r\n",
     {{0x8A5A80, {0x00, 0x00, 0x00, 0x10}}, {0x5B8E64, Nops(10)}, {0x5BCD50, Nops(5)},
      {0x5BCD78, Nops(5)}}},
    {"Streaming Memory=4096", kUS10, "[DYNAMIC LIMITS]\r\nStreaming Memory=4096\r\n",
     {{0x8A5A80, {0x00, 0x00, 0x00, 0x00}}, {0x5B8E64, Nops(10)}, {0x5BCD50, Nops(5)},
      {0x5BCD78, Nops(5)}}},
    {"Streaming Vehicles=50", kUS10, "[DYNAMIC LIMITS]\r\nStreaming Vehicles=50\r\n",
     {{0x8A5A84, {0x32, 0x00, 0x00, 0x00}}, {0x611C3D, {0x83, 0xFA, 0x32}}, {0x5BCD9C, Nops(5)},
      {0x5B8E6E, Nops(10)}}},
    {"Stunt Jumps on US 1.0", kUS10, "[DYNAMIC LIMITS]\r\nStunt Jumps=300\r\n",
     {{0x156DDE4, {0x68, 0x2C, 0x01, 0x00, 0x00}}}},
    {"Stunt Jumps on EU 1.0", kEU10, "[DYNAMIC LIMITS]\r\nStunt Jumps=300\r\n",
     {{0x156DE14, {0x68, 0x2C, 0x01, 0x00, 0x00}}}},
    {"Stunt Jumps and Entry Exits on an unknown build", kUnknown,
     "[DYNAMIC LIMITS]\r\nStunt Jumps=300\r\nEntry Exits=800\r\nPeds=200\r\n",
     {{0x550FF1, {0x68, 0xC8, 0x00, 0x00, 0x00}}, {0x551282, {0x68, 0xC8, 0x00, 0x00, 0x00}}}},
    {"Entry Exits on EU 1.0", kEU10, "[DYNAMIC LIMITS]\r\nEntry Exits=800\r\n",
     {{0x156A777, {0x68, 0x20, 0x03, 0x00, 0x00}}}},
    {"section and keys in any case, spaces around", kUS10,
     "[dynamic limits]\r\n  pEDS  =  200  \r\n",
     {{0x550FF1, {0x68, 0xC8, 0x00, 0x00, 0x00}}, {0x551282, {0x68, 0xC8, 0x00, 0x00, 0x00}}}},
    {"a value cut to 49 characters", kUS10,
     "[DYNAMIC LIMITS]\r\nPeds=00000000000000000000000000000000000000000000000017\r\n",
     {{0x550FF1, {0x68, 0x01, 0x00, 0x00, 0x00}}, {0x551282, {0x68, 0x01, 0x00, 0x00, 0x00}}}},
    {"a key without a number repeats the previous one", kUS10,
     "[DYNAMIC LIMITS]\r\nBuildings=5000\r\nDummys=many\r\n",
     {{0x55105E, {0x68, 0x88, 0x13, 0x00, 0x00}}, {0x5510CE, {0x68, 0x88, 0x13, 0x00, 0x00}}}},
    {"quoted value, byte order mark", kUS10, "\xEF\xBB\xBF[DYNAMIC LIMITS]\r\nPeds=\"200\"\r\n",
     {{0x550FF1, {0x68, 0xC8, 0x00, 0x00, 0x00}}, {0x551282, {0x68, 0xC8, 0x00, 0x00, 0x00}}}},
    {"only the first section of the name is read", kUS10,
     "[DYNAMIC LIMITS]\r\nVehicles=110\r\n[DYNAMIC LIMITS]\r\nPeds=200\r\n",
     {{0x551029, {0x6A, 0x6E}}}},
    {"no brevanth.ini", kUS10, nullptr, {}},
    {"no DYNAMIC LIMITS section", kUS10, "[STATIC LIMITS]\r\nPeds=200\r\nVehicles=110\r\n", {}},
    {"empty and commented-out keys", kUS10, "[DYNAMIC LIMITS]\r\nPeds=\r\n;Vehicles=110\r\n", {}},
    {"Patrol Routes has no address", kUS10, "[DYNAMIC LIMITS]\r\nPatrol Routes=50\r\n", {}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    if (!StartProxy(s.buildByte, s.ini)) continue;
    ExpectGameAfterStart(s.buildByte, s.written);
  }
}

TEST_F(GameHost, SampleFileChangesNothing) {
  const std::string sample = ReadFile(HostFolder() + "sample-brevanth.ini");
  ASSERT_NE(sample.find("[DYNAMIC LIMITS]"), std::string::npos);
  ASSERT_TRUE(StartProxy(kUS10, sample.c_str()));
  ExpectGameAfterStart(kUS10, {});
}

TEST_F(GameHost, IplFilesHandsTheGameAZeroedBlock) {
  ASSERT_TRUE(StartProxy(kUS10, "[DYNAMIC LIMITS]\r\nIPL Files=200\r\n"));
  ExpectGameAfterStart(kUS10, {{0x405F25, {0x68, 0xC8, 0x00, 0x00, 0x00}}},
                       {{kIplBlockVariable, {0, 0, 0, 0}}});
  const auto* block = reinterpret_cast<const uint8_t*>(
      static_cast<uintptr_t>(testground::Word(kIplBlockVariable)));
  ASSERT_NE(block, nullptr);
  MEMORY_BASIC_INFORMATION info = {};
  ASSERT_NE(VirtualQuery(block, &info, sizeof(info)), 0u);
  EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
  EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_EXECUTE_READWRITE));
  EXPECT_GE(reinterpret_cast<const uint8_t*>(info.BaseAddress) + info.RegionSize, block + 204);
  for (int i = 0; i < 204; ++i) ASSERT_EQ(block[i], 0) << "block byte " << i;
}

TEST_F(GameHost, DebugTextsOfTheSection) {
  ASSERT_TRUE(StartProxy(kUnknown, "[DYNAMIC LIMITS]\r\nNode Routes=5\r\nStunt Jumps=3\r\n"));
  EXPECT_TRUE(DebugTextSeen("PROXYDLL: Node Routes is not supported on these builds"));
  EXPECT_TRUE(DebugTextSeen("PROXYDLL: Stunt Jumps: game build not recognised"));
  for (const std::string& text : gDebugTexts) {
    EXPECT_EQ(text.compare(0, 10, "PROXYDLL: "), 0) << text;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << text;
  }
}

}  // namespace
}  // namespace patchtest
