// The patch primitives and the settings reader over the real system calls, linked into the host
// itself (the DLL's copy is reached only through its start-up).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../patch/expect_game.h"
#include "game_image.h"
#include "patch/patch.h"
#include "platform/platform.h"

namespace patchtest {
namespace {

// Calls the patch functions, the allocator and the settings reader directly and checks their
// effect through Windows itself: page protection, block contents and a real file on disk. The
// fixture prepares and refills the game's range and resets the reader's variables before each
// test, since both are shared by the whole process. ProtectionAt asks for the protection of the
// page holding an address, which shows whether a patch put it back.
DWORD ProtectionAt(uint32_t address) {
  MEMORY_BASIC_INFORMATION info = {};
  VirtualQuery(testground::At(address), &info, sizeof(info));
  return info.Protect;
}

class WindowsPlatform : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testground::PrepareGameImage());
    testground::FillGame(kFill);
    ResetReaderVars();
  }
};

TEST_F(WindowsPlatform, PatchKeepsThePagesProtection) {
  for (DWORD protection : {DWORD(PAGE_READONLY), DWORD(PAGE_EXECUTE_READ)}) {
    // The round before left its patches in the range, and the comparison below expects just this
    // round's.
    testground::FillGame(kFill);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(testground::At(0x550000), 0x3000, protection, &old));
    const uint8_t push[] = {0x68, 0xC8, 0x00, 0x00, 0x00};
    // Two bytes land at the end of page 0x550000 and three at the start of 0x551000, so both pages
    // must be opened and restored.
    EXPECT_TRUE(PatchBytes(0x550FFE, push, sizeof(push)));  // across two pages
    EXPECT_TRUE(PatchNops(0x551282, 5));
    EXPECT_EQ(ProtectionAt(0x550FFE), protection);
    EXPECT_EQ(ProtectionAt(0x551282), protection);
    // The range must be writable again before the next FillGame.
    ASSERT_TRUE(VirtualProtect(testground::At(0x550000), 0x3000, PAGE_EXECUTE_READWRITE, &old));
    ExpectGame({{0x550FFE, {0x68, 0xC8, 0x00, 0x00, 0x00}}, {0x551282, Nops(5)}});
  }
}

TEST_F(WindowsPlatform, UnmappedRangeIsNotWritten) {
  void* page = VirtualAlloc(nullptr, 0x1000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(VirtualFree(page, 0, MEM_RELEASE));
  // Nothing may be allocated between the release and the two calls, or the address could be in use
  // again.
  const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(page));
  const uint8_t push[] = {0x68, 0xC8, 0x00, 0x00, 0x00};
  EXPECT_FALSE(PatchBytes(address, push, sizeof(push)));
  EXPECT_FALSE(PatchNops(address, 10));
}

TEST_F(WindowsPlatform, BlocksAreZeroedAndExecutable) {
  auto* block = static_cast<uint8_t*>(PlatformAllocate(204));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 204; ++i) ASSERT_EQ(block[i], 0);
  EXPECT_EQ(ProtectionAt(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block))),
            static_cast<DWORD>(PAGE_EXECUTE_READWRITE));
  EXPECT_EQ(PlatformAllocate(0), nullptr);
}

TEST_F(WindowsPlatform, SettingsBesideTheModule) {
  BuildLimitsFile(nullptr);  // the host's own file
  char exe[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string expected = exe;
  expected = expected.substr(0, expected.rfind('\\') + 1) + "brevanth.ini";
  // Stops here on a wrong path, because the test goes on to overwrite and delete the file
  // LimitsFile names.
  ASSERT_EQ(std::string(LimitsFile), expected);

  FILE* out = std::fopen(LimitsFile, "wb");
  ASSERT_NE(out, nullptr);
  std::fputs("[dynamic LIMITS]\r\nbuildings=0x3000\r\nDummys=lots\r\n"
             "Name=1234567890123456789012345678901234567890123456789XYZ\r\n"
             "[MULTIPLIERS]\r\nSpeed=1.5\r\n[COLOURS]\r\nSky=ff00ff\r\n", out);
  std::fclose(out);
  EXPECT_TRUE(SettingsReader("DYNAMIC LIMITS", "Buildings", "%i"));
  EXPECT_EQ(iVar, 12288);
  EXPECT_TRUE(SettingsReader("DYNAMIC LIMITS", "Dummys", "%i"));
  // "lots" holds no number, so the key counts as found while iVar keeps the 0x3000 read from
  // Buildings just before.
  EXPECT_EQ(iVar, 12288);
  EXPECT_FALSE(SettingsReader("DYNAMIC LIMITS", "Peds", "%i"));
  // With no format the text itself is the result, left in cTmp and cut to 49 characters, which
  // drops the XYZ.
  EXPECT_TRUE(SettingsReader("DYNAMIC LIMITS", "Name", nullptr));
  EXPECT_STREQ(cTmp, "1234567890123456789012345678901234567890123456789");
  EXPECT_TRUE(SettingsReader("MULTIPLIERS", "Speed", "%f"));
  EXPECT_FLOAT_EQ(fVar, 1.5f);
  EXPECT_TRUE(SettingsReader("COLOURS", "Sky", "%x"));
  EXPECT_EQ(dwVar, 0xFF00FFu);
  DeleteFileA(LimitsFile);
  // LimitsFile still names the deleted file, so a key that was found before must now be reported
  // as absent.
  EXPECT_FALSE(SettingsReader("DYNAMIC LIMITS", "Buildings", "%i"));
}

}  // namespace
}  // namespace patchtest
