// The built d3d9.dll and the section "STATIC LIMITS", in a process laid out like the game's: for
// each scenario the host plants the old arrays' operands in the game's range, writes brevanth.ini
// beside the DLL (and saweapons.txt in the current directory), loads the DLL, which moves the
// arrays while it attaches, and compares the whole range with what the keys must have written.
// Message boxes are recorded instead of shown. All scenarios run in this one process.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "game_image.h"
#include "wine_host.h"
#include "static_limits_game.h"
#include "one_zero_code.h"

namespace {

using statictest::Key;
using statictest::KeySpec;
using statictest::Le32;
using statictest::PlantedGame;

constexpr uint8_t kFill = 0xCC;
constexpr uint32_t kBuildByte = 0x156DDE9;
constexpr uint8_t kUS10 = 0x8B;
// The 3 bytes every start of the proxy writes, whatever the settings: not these tests' concern.
constexpr uint32_t kFixedPatch = 0x6D2600;

std::vector<std::string> gDebugTexts;

LONG CALLBACK RecordDebugText(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (record->ExceptionCode == DBG_PRINTEXCEPTION_C && record->NumberParameters >= 2) {
    gDebugTexts.emplace_back(reinterpret_cast<const char*>(record->ExceptionInformation[1]));
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

struct Message {
  HWND owner;
  std::string text;
  std::string caption;
  UINT type;
};
std::vector<Message> gMessages;

// Takes the place of MessageBoxA: notes what was asked for and answers as if OK was pressed.
int WINAPI RecordMessage(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  gMessages.push_back({owner, text ? text : "(null)", caption ? caption : "(null)", type});
  return IDOK;
}


std::string HostFolder() {
  char path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, n);
  return folder.substr(0, folder.rfind('\\') + 1);
}

void WriteFile(const std::string& path, const char* text) {
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr) << path;
  std::fputs(text, out);
  std::fclose(out);
}

bool DebugTextSeen(const std::string& part) {
  for (const std::string& text : gDebugTexts) {
    if (text.find(part) != std::string::npos) return true;
  }
  return false;
}

class StaticLimitsHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    AddVectoredExceptionHandler(1, RecordDebugText);
    ASSERT_TRUE(testground::RedirectSystemFunction("user32.dll", "MessageBoxA",
                                               reinterpret_cast<const void*>(&RecordMessage)));
    // saweapons.txt is looked for in the current directory: this host's own folder.
    ASSERT_TRUE(SetCurrentDirectoryA(HostFolder().c_str()));
  }

  void SetUp() override {
    ASSERT_TRUE(testground::PrepareGameImage());
    game_ = &PlantedGame::Instance();
  }

  // Plants the game, runs the proxy's start-up with these settings, and returns the game as it
  // was before it (build byte included). Fails the test when the DLL did not load or start.
  std::vector<uint8_t> StartProxy(const char* ini, void (*change)(const PlantedGame&) = nullptr) {
    game_->Plant(kFill);
    patchtest::PlantOneZeroCode();
    testground::Write(kBuildByte, {kUS10});
    if (change != nullptr) change(*game_);
    std::vector<uint8_t> before = statictest::Snapshot();
    const std::string iniPath = HostFolder() + "brevanth.ini";
    WriteFile(iniPath, ini);
    gDebugTexts.clear();
    gMessages.clear();
    HMODULE proxy = LoadLibraryA("d3d9.dll");
    EXPECT_NE(proxy, nullptr) << "d3d9.dll did not load, error " << GetLastError();
    if (proxy != nullptr) {
      char loaded[MAX_PATH] = {};
      GetModuleFileNameA(proxy, loaded, MAX_PATH);
      EXPECT_EQ(HostFolder() + "d3d9.dll", loaded);
      FreeLibrary(proxy);
      SetUnhandledExceptionFilter(nullptr);  // the proxy's filter left with it
    }
    DeleteFileA(iniPath.c_str());
    EXPECT_TRUE(DebugTextSeen("PROXYDLL: InitInstance called.\r\n")) << "the proxy did not start";
    return before;
  }

  // The blocks a key handed the game, read back from its first site of each block.
  uint32_t BlockOf(const KeySpec& key, uint8_t block) const {
    for (const statictest::Site& site : game_->Sites(key)) {
      if (site.block == block) return testground::Word(site.address) - site.offset;
    }
    return 0;
  }

  // Each block is committed, readable, writable and executable, large enough, and holds its
  // elements; the game holds what before did plus what every key wrote.
  void ExpectApplied(std::vector<uint8_t> image, const std::vector<std::pair<const char*, int32_t>>& keys,
                     uint32_t namesTable = 0) {
    for (const auto& k : keys) {
      SCOPED_TRACE(k.first);
      const KeySpec& key = Key(k.first);
      uint32_t blocks[2] = {};
      for (uint8_t b = 0; b < key.blocks.size(); ++b) {
        blocks[b] = BlockOf(key, b);
        const std::vector<uint8_t> expected = PlantedGame::ExpectedBlock(key, b, k.second);
        MEMORY_BASIC_INFORMATION info = {};
        ASSERT_NE(VirtualQuery(testground::At(blocks[b]), &info, sizeof(info)), 0u);
        EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
        EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_EXECUTE_READWRITE));
        ASSERT_GE(reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize,
                  blocks[b] + expected.size());
        EXPECT_EQ(std::memcmp(testground::At(blocks[b]), expected.data(), expected.size()), 0)
            << "block " << int(b) << " does not hold its elements";
      }
      game_->ApplyExpected(image, key, k.second, blocks, 1, namesTable);
    }
    statictest::Put(image, kFixedPatch, testground::Read(kFixedPatch, 3));
    EXPECT_EQ(statictest::CompareWithGame(image), "");
    EXPECT_FALSE(DebugTextSeen("nothing written"));
    EXPECT_TRUE(gMessages.empty());
  }

  void ExpectUnchanged(std::vector<uint8_t> image) {
    statictest::Put(image, kFixedPatch, testground::Read(kFixedPatch, 3));
    EXPECT_EQ(statictest::CompareWithGame(image), "");
  }

  PlantedGame* game_ = nullptr;
};

TEST_F(StaticLimitsHost, TimedObjectsVehicleModelsAndIdes) {
  const std::vector<uint8_t> before =
      StartProxy("[STATIC LIMITS]\r\nTimed Objects=3\r\nVehicle Models=212\r\nIDEs=14000\r\n");
  ExpectApplied(before, {{"Timed Objects", 3}, {"Vehicle Models", 212}, {"IDEs", 14000}});
  EXPECT_EQ(testground::Read(0x4C6375, 5), (std::vector<uint8_t>{0x68, 0xD4, 0x00, 0x00, 0x00}));
  EXPECT_EQ(testground::Read(0x4C5845, 5), (std::vector<uint8_t>{0x68, 0xB0, 0x36, 0x00, 0x00}));
}

TEST_F(StaticLimitsHost, IdTable) {
  const std::vector<uint8_t> before = StartProxy("[STATIC LIMITS]\r\nID Table=20000\r\n");
  ExpectApplied(before, {{"ID Table", 20000}});
  EXPECT_EQ(testground::Read(0x408EB6, 4), (std::vector<uint8_t>{0x20, 0x4E, 0x00, 0x00}));
}

TEST_F(StaticLimitsHost, WeaponIdsWithNamesFromTheCurrentDirectory) {
  WriteFile("saweapons.txt", "Pistol\r\nShotgun\r\nRifle\r\n");
  const std::vector<uint8_t> before = StartProxy("[STATIC LIMITS]\r\nWeapon IDs=3\r\n");
  DeleteFileA("saweapons.txt");
  // mov eax, [esi*4 + table]: the table of the names read.
  ASSERT_EQ(testground::Read(0x743D20, 3), (std::vector<uint8_t>{0x8B, 0x04, 0xB5}));
  const uint32_t table = testground::Word(0x743D23);
  auto* const* names = reinterpret_cast<const char* const*>(static_cast<uintptr_t>(table));
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names[0], "Pistol");
  EXPECT_STREQ(names[1], "Shotgun");
  EXPECT_STREQ(names[2], "Rifle");
  ExpectApplied(before, {{"Weapon IDs", 3}}, table);
  EXPECT_EQ(testground::Read(0x743D36, 3), (std::vector<uint8_t>{0x83, 0xFE, 0x02}));
}

// One site of Water Planes too many: the key is refused whole, the next key still applies.
TEST_F(StaticLimitsHost, RefusedWaterPlanes) {
  const std::vector<uint8_t> before = StartProxy(
      "[STATIC LIMITS]\r\nWater Planes=2048\r\nSCM Threads=128\r\n", [](const PlantedGame& game) {
        const KeySpec& water = Key("Water Planes");
        const std::vector<uint32_t> sites = game.RowSites(water, 0, 8);
        // One more word of the array between two sites of offset 8.
        const uint32_t at = statictest::FreeSpotBetween(sites[3], sites[4], kFill);
        if (at != 0) testground::Write(at, Le32(game.OldArray(water, 0) + 8));
      });
  EXPECT_TRUE(DebugTextSeen("PROXYDLL: Water Planes: offset 8 has 25 sites from 0x6E5CEF to "
                            "0x6E9FA1, expected 24 from 0x6E5CEF to 0x6E9FA1; nothing written\r\n"));
  gDebugTexts.clear();
  ExpectApplied(before, {{"SCM Threads", 128}});
}

// Garages=8000000 asks for 4272000004 bytes, which no 32-bit process gets.
TEST_F(StaticLimitsHost, FailedAllocationShowsItsMessage) {
  const std::vector<uint8_t> before = StartProxy("[STATIC LIMITS]\r\nGarages=8000000\r\n");
  ExpectUnchanged(before);
  ASSERT_EQ(gMessages.size(), 1u);
  EXPECT_EQ(gMessages[0].owner, nullptr);
  EXPECT_EQ(gMessages[0].type, static_cast<UINT>(MB_OK));
  EXPECT_EQ(gMessages[0].text, "Failed to Allocate Garages");
  EXPECT_EQ(gMessages[0].caption, "Ridgemark");
}

TEST_F(StaticLimitsHost, SampleFileChangesNothing) {
  FILE* in = std::fopen((HostFolder() + "sample-brevanth.ini").c_str(), "rb");
  ASSERT_NE(in, nullptr);
  std::string sample;
  for (int c; (c = std::fgetc(in)) != EOF;) sample.push_back(static_cast<char>(c));
  std::fclose(in);
  ASSERT_NE(sample.find("[STATIC LIMITS]"), std::string::npos);
  ExpectUnchanged(StartProxy(sample.c_str()));
}

}  // namespace
