// The Wine game host: the built tolvane-plugin.dll is loaded into a process whose image spans the
// game's address range, and freed again after each scenario.
#include <windows.h>

#include <string>

#include "plugin_fixture.h"

namespace plugintest {

namespace {

HMODULE g_plugin = nullptr;

std::string PluginPath() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path, n);
  return folder.substr(0, folder.find_last_of("\\/") + 1) + "tolvane-plugin.dll";
}

}  // namespace

bool StartPlugin() {
  g_plugin = LoadLibraryA(PluginPath().c_str());
  return g_plugin != nullptr;
}

void StopPlugin() {
  if (g_plugin) FreeLibrary(g_plugin);
  g_plugin = nullptr;
}

namespace {

uint32_t ModuleStart() { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_plugin)); }
uint32_t ModuleEnd() {
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(g_plugin);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(reinterpret_cast<const uint8_t*>(g_plugin) + dos->e_lfanew);
  return ModuleStart() + nt->OptionalHeader.SizeOfImage;
}

MEMORY_BASIC_INFORMATION Query(uint32_t address) {
  MEMORY_BASIC_INFORMATION info{};
  VirtualQuery(reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), &info, sizeof info);
  return info;
}

TEST_F(Plugin, StaticPartsLieInTheDllAndBlocksInAllocatedPages) {
  Start();
  ASSERT_NE(g_plugin, nullptr);
  for (uint32_t inside : {written_.s, written_.s + 27199, written_.keyword, written_.loader}) {
    EXPECT_GE(inside, ModuleStart());
    EXPECT_LT(inside, ModuleEnd());
  }
  const MEMORY_BASIC_INFORMATION table = Query(written_.b), hook = Query(written_.hook);
  EXPECT_EQ(table.State, DWORD(MEM_COMMIT));
  EXPECT_EQ(table.Protect, DWORD(PAGE_READWRITE));
  EXPECT_EQ(table.Type, DWORD(MEM_PRIVATE));
  EXPECT_GE(reinterpret_cast<uintptr_t>(table.BaseAddress) + table.RegionSize, written_.b + 16800u);
  EXPECT_EQ(hook.State, DWORD(MEM_COMMIT));
  EXPECT_EQ(hook.Protect, DWORD(PAGE_EXECUTE_READWRITE));
  EXPECT_EQ(hook.Type, DWORD(MEM_PRIVATE));
}

TEST_F(Plugin, PatchedGamePagesStayExecutable) {
  // The game's pages start out executable but not writable, as in gta_sa.exe's code section.
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(testground::At(testground::kGameStart), testground::kGameEnd - testground::kGameStart,
                             PAGE_EXECUTE_READ, &old));
  Start();
  // Image pages made writable report copy-on-write until the system has copied them.
  for (uint32_t address : {0x406C28u, 0x1564A94u, 0x5B90B3u, 0x4083DEu, 0x15700D1u}) {
    const DWORD protect = Query(address).Protect;
    EXPECT_TRUE(protect == PAGE_EXECUTE_READWRITE || protect == PAGE_EXECUTE_WRITECOPY)
        << std::hex << address << " has protection 0x" << protect;
  }
  // Pages the plug-in does not patch keep their protection.
  EXPECT_EQ(Query(0x1000000).Protect, DWORD(PAGE_EXECUTE_READ));
  ASSERT_TRUE(testground::PrepareGameImage());
}

TEST_F(Plugin, StaticAreaIsZeroAgainWhenTheDllIsLoadedAgain) {
  Start();
  Slots()[0] = Slots()[399] = 7;
  Slots()[27200 / 4 - 1] = 9;
  Stop();
  testground::FillGame(kFill);
  Start();
  const uint8_t* area = testground::At(written_.s);
  EXPECT_EQ(std::count(area, area + 27200, 0), 27200);
  EXPECT_EQ(CompareGame(ExpectedGameBytes(written_, false)), "");
}

}  // namespace
}  // namespace plugintest
