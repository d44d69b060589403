// The built d3d9.dll in a process laid out like the game's: for each scenario the host sets the
// build byte, fills the game's range, writes brevanth.ini beside the DLL, loads the DLL (which
// patches the game while it attaches), compares the whole range with the expected bytes and
// frees the DLL again - all scenarios in one process.
#include "gamehost.h"

#include "kit_version.h"

namespace patchtest {
namespace {

// One start of the proxy: the build byte and settings go in, and the bytes the game must hold
// afterwards come out.
struct Scenario {
  const char* name;
  uint8_t buildByte;
  const char* ini;  // null: no brevanth.ini at all
  // Only what the settings themselves cause. ExpectGameAfterStart adds the build byte and leaves
  // out the fixed patch, so neither is listed here; an empty list means the settings must change
  // nothing.
  std::vector<Bytes> written;
};

TEST_F(GameHost, Scenarios) {
  // Operands are little-endian and as wide as the instruction allows. Vehicles=300 is 0x12C, but
  // push imm8 (0x6A) keeps only 0x2C, which is 44. Streaming Memory is stored in bytes: 256 *
  // 1048576 gives 0x10000000, while 4096 gives 2^32, which wraps to 0 in the 32-bit word.
  // Dummys=010 is read as octal 8. The over-long Peds value loses its final 7 and so ends as 1.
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
    // StartProxy refills the game on each call, so one failed start does not spoil the scenarios
    // after it.
    if (!StartProxy(s.buildByte, s.ini)) continue;
    // The proxy is already unloaded here, so the comparison sees only what stays in the game's
    // memory without it.
    ExpectGameAfterStart(s.buildByte, s.written);
  }
}

TEST_F(GameHost, SampleFileChangesNothing) {
  const std::string sample = ReadFile(HostFolder() + "sample-brevanth.ini");
  // ReadFile gives an empty string for a file it cannot open, and empty settings would change
  // nothing either; without this check a missing sample would pass.
  ASSERT_NE(sample.find("[DYNAMIC LIMITS]"), std::string::npos);
  ASSERT_TRUE(StartProxy(kUS10, sample.c_str()));
  ExpectGameAfterStart(kUS10, {});
}

// The block is 4 bytes larger than the setting: IPL Files=200 pushes 0xC8 and needs 204 zeroed
// bytes.
TEST_F(GameHost, IplFilesHandsTheGameAZeroedBlock) {
  ASSERT_TRUE(StartProxy(kUS10, "[DYNAMIC LIMITS]\r\nIPL Files=200\r\n"));
  // The block's address is known only at run time, so the four bytes of the variable holding it
  // are passed as skipped and examined through the pointer below.
  ExpectGameAfterStart(kUS10, {{0x405F25, {0x68, 0xC8, 0x00, 0x00, 0x00}}},
                       {{kIplBlockVariable, {0, 0, 0, 0}}});
  // Read after StartProxy has freed the DLL, so the block has to outlive the proxy that allocated
  // it.
  const auto* block = reinterpret_cast<const uint8_t*>(
      static_cast<uintptr_t>(testground::Word(kIplBlockVariable)));
  ASSERT_NE(block, nullptr);
  MEMORY_BASIC_INFORMATION info = {};
  ASSERT_NE(VirtualQuery(block, &info, sizeof(info)), 0u);
  EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
  EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_EXECUTE_READWRITE));
  // BaseAddress is the start of the page containing the block and RegionSize counts from there, so
  // their sum is the end of the region, which must lie at or beyond the block's last byte.
  EXPECT_GE(reinterpret_cast<const uint8_t*>(info.BaseAddress) + info.RegionSize, block + 204);
  // ASSERT ends the test at the first non-zero byte instead of reporting up to 204 of them.
  for (int i = 0; i < 204; ++i) ASSERT_EQ(block[i], 0) << "block byte " << i;
}

TEST_F(GameHost, DebugTextsOfTheSection) {
  // The unknown build byte matters for Stunt Jumps, whose address differs between US and EU 1.0.
  ASSERT_TRUE(StartProxy(kUnknown, "[DYNAMIC LIMITS]\r\nNode Routes=5\r\nStunt Jumps=3\r\n"));
  EXPECT_TRUE(DebugTextSeen("PROXYDLL: Node Routes is not supported on these builds"));
  EXPECT_TRUE(DebugTextSeen("PROXYDLL: Stunt Jumps: game build not recognised"));
  // Covers the start and exit texts as well: each begins with the 10-character prefix and ends its
  // own line.
  for (const std::string& text : gDebugTexts) {
    EXPECT_EQ(text.compare(0, 10, "PROXYDLL: "), 0) << text;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << text;
  }
}

}  // namespace
}  // namespace patchtest

namespace patchtest {
namespace {

TEST_F(GameHost, WritesTheStartUpLogBesideTheSettings) {
  const std::string logPath = HostFolder() + "brevanth.log";
  // Removed before the start so that the text read back can only come from this run.
  DeleteFileA(logPath.c_str());
  ASSERT_TRUE(StartProxy(kUS10,
                         "[DYNAMIC LIMITS]\r\nPeds=200\r\nVehicles=300\r\nIPL Files=100\r\nPed=3\r\n"
                         "[MISC]\r\nEnable Ads=0\r\n[STATIC LIMITS]\r\nWindowed=1\r\n"));
  const std::string log = ReadFile(logPath);
  DeleteFileA(logPath.c_str());
  const char* expected[] = {
      "ridgemark-proxy " KIT_VERSION ": what happened at start-up\r\n",
      "\r\nGame build: US 1.0\r\n",
      "\r\nSettings: " ,
      "brevanth.ini\r\n",
      "\r\n[DYNAMIC LIMITS] Peds = 200 (value 200): 2 sites, 10 bytes written\r\n",
      "\r\n[DYNAMIC LIMITS] Vehicles = 300 (value 300): 1 site, 2 bytes written\r\n",
      "\r\n[DYNAMIC LIMITS] IPL Files = 100 (value 100): 2 sites, 9 bytes written\r\n",
      "\r\n[MISC] Enable Ads = 0 (value 0): 2 sites, 7 bytes written\r\n",
      "\r\nWritten at every start, whatever the settings: 1 site, 3 bytes written\r\n",
      "\r\n  line 3: [DYNAMIC LIMITS] Vehicles=300: written as one signed byte (-128 to 127), so the game gets 44; "
      "write 127 or less\r\n",
      "\r\n  line 5: [DYNAMIC LIMITS] Ped=3: [DYNAMIC LIMITS] has no key of this name; it changes nothing (did you "
      "mean \"Peds\"?)\r\n",
      "\r\n  line 9: [STATIC LIMITS] Windowed=1: this key belongs in [MISC]; here it changes nothing\r\n",
      "\r\nMemory obtained: 104 bytes\r\n",
  };
  for (const char* part : expected) EXPECT_NE(log.find(part), std::string::npos) << part << "\n---\n" << log;
  // The debug output is what it was before the log.
  EXPECT_EQ(gDebugTexts, (std::vector<std::string>{"PROXYDLL: InitInstance called.\r\n",
                                                   "PROXYDLL: ExitInstance called.\r\n"}));
}

}  // namespace
}  // namespace patchtest
