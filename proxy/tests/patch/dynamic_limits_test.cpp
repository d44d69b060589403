// The section "DYNAMIC LIMITS" written into the game image.
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "fixture.h"
#include "limits/dynamic_limits.h"
#include "limits/limits.h"

namespace patchtest {
namespace {


// One line "key=text" read on the given build, with the bytes it has to leave behind. An empty
// list means that the game stays untouched.
struct LimitCase {
  const char* key;
  const char* text;
  uint32_t version;
  std::vector<Bytes> written;  // everything else in the game stays as it was
};

// One case per key at least, in the order the keys are read.
const std::vector<LimitCase>& Cases() {
  // Operands are stored lowest byte first: 12288 is 0x3000, hence 00 30 00 00 behind the opcode.
  // Numbers follow C notation, so "010" is octal and gives 8. A one-byte operand keeps only the
  // low byte: 300 is 0x12C and leaves 0x2C. Streaming Memory is multiplied by 2^20 in 32 bits: 256
  // gives 0x10000000, 4096 wraps to 0 and 4097 wraps to 0x00100000. Stunt Jumps and Entry Exits
  // have different addresses on builds 1 and 2 and none on build 0.
  static const std::vector<LimitCase> cases = {
    {"Buildings",          "12288", 1, {{0x55105E, {0x68, 0x00, 0x30, 0x00, 0x00}}}},
    {"Buildings",          "0x3000", 1, {{0x55105E, {0x68, 0x00, 0x30, 0x00, 0x00}}}},
    {"Dummys",             "40000", 1, {{0x5510CE, {0x68, 0x40, 0x9C, 0x00, 0x00}}}},
    {"PtrNode Doubles",    "010", 1, {{0x550F81, {0x68, 0x08, 0x00, 0x00, 0x00}}}},
    {"IPL Files",          "200", 1, {{0x405F25, {0x68, 0xC8, 0x00, 0x00, 0x00}}}},
    {"Stunt Jumps",        "300", 1, {{0x156DDE4, {0x68, 0x2C, 0x01, 0x00, 0x00}}}},
    {"Stunt Jumps",        "300", 2, {{0x156DE14, {0x68, 0x2C, 0x01, 0x00, 0x00}}}},
    {"Stunt Jumps",        "300", 0, {}},
    {"ColModels",          "20000", 1, {{0x551106, {0x68, 0x20, 0x4E, 0x00, 0x00}}}},
    {"Collision Files",    "512", 1, {{0x411457, {0x68, 0x00, 0x02, 0x00, 0x00}}}},
    {"QuadTreeNodes",      "1000", 1, {{0x552C3E, {0x68, 0xE8, 0x03, 0x00, 0x00}}}},
    {"QuadTreeNodes2",     "100", 1, {{0x405F4C, {0x6A, 0x64}}, {0x41147E, {0x6A, 0x64}}}},
    {"MatDataPool",        "-1", 1, {{0x5DA08D, {0x68, 0xFF, 0xFF, 0xFF, 0xFF}},
                                     {0x5DA105, {0x68, 0xFF, 0xFF, 0xFF, 0xFF}}}},
    {"AtmDataPool",        "70000", 1, {{0x5DA0C9, {0x68, 0x70, 0x11, 0x01, 0x00}}}},
    {"Vehicles",           "110", 1, {{0x551029, {0x6A, 0x6E}}}},
    {"Vehicles",           "300", 1, {{0x551029, {0x6A, 0x2C}}}},
    {"Vehicles Structs",   "200", 1, {{0x5B8FE3, {0x6A, 0xC8}}}},
    {"Peds",               "200", 1, {{0x550FF1, {0x68, 0xC8, 0x00, 0x00, 0x00}},
                                     {0x551282, {0x68, 0xC8, 0x00, 0x00, 0x00}}}},
    {"Polygons",           "0x1000", 1, {{0x731F5F, {0x68, 0x00, 0x10, 0x00, 0x00}}}},
    {"PtrNode Singles",    "100000", 1, {{0x550F45, {0x68, 0xA0, 0x86, 0x01, 0x00}}}},
    {"EntryInfoNodes",     "1000", 1, {{0x550FB9, {0x68, 0xE8, 0x03, 0x00, 0x00}}}},
    {"Objects",            "700", 1, {{0x551096, {0x68, 0xBC, 0x02, 0x00, 0x00}}}},
    {"Tasks",              "1500", 1, {{0x55113E, {0x68, 0xDC, 0x05, 0x00, 0x00}}}},
    {"Events",             "400", 1, {{0x551176, {0x68, 0x90, 0x01, 0x00, 0x00}}}},
    {"Point Routes",       "127", 1, {{0x5511AE, {0x6A, 0x7F}}}},
    {"Patrol Routes",      "50", 1, {}},
    {"Node Routes",        "50", 2, {}},
    {"Task Allocators",    "0x40", 1, {{0x55124D, {0x6A, 0x40}}}},
    {"Ped Attractors",     "-2", 1, {{0x5512BB, {0x6A, 0xFE}}}},
    {"Entry Exits",        "800", 1, {{0x156A797, {0x68, 0x20, 0x03, 0x00, 0x00}}}},
    {"Entry Exits",        "800", 2, {{0x156A777, {0x68, 0x20, 0x03, 0x00, 0x00}}}},
    {"Entry Exits",        "800", 0, {}},
    {"Streaming Memory",   "256", 1, {{0x8A5A80, {0x00, 0x00, 0x00, 0x10}}, {0x5B8E64, Nops(10)},
                                     {0x5BCD50, Nops(5)}, {0x5BCD78, Nops(5)}}},
    {"Streaming Memory",   "4096", 1, {{0x8A5A80, {0x00, 0x00, 0x00, 0x00}}, {0x5B8E64, Nops(10)},
                                      {0x5BCD50, Nops(5)}, {0x5BCD78, Nops(5)}}},
    {"Streaming Memory",   "4097", 1, {{0x8A5A80, {0x00, 0x00, 0x10, 0x00}}, {0x5B8E64, Nops(10)},
                                      {0x5BCD50, Nops(5)}, {0x5BCD78, Nops(5)}}},
    {"Streaming Vehicles", "50", 1, {{0x8A5A84, {0x32, 0x00, 0x00, 0x00}}, {0x611C3D, {0x83, 0xFA, 0x32}},
                                    {0x5BCD9C, Nops(5)}, {0x5B8E6E, Nops(10)}}},
  };
  return cases;
}

// This word receives the address of an allocated block, which no test can know beforehand.
// Comparisons of the whole game therefore skip its four bytes wherever a block is expected.
const uint32_t kIplBlockVariable = 0x8E3FAC;

class DynamicLimits : public GameTest {
 protected:
  // The game word where IPL Files stores its block, read as a pointer.
  static uint8_t* IplBlock() {
    // The game word has 32 bits, so the result is a usable pointer in a 64-bit test process only
    // if the block was allocated below 4 GB.
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(testground::Word(kIplBlockVariable)));
  }
  // A failed ASSERT leaves only this helper; the calling test goes on with its next statement.
  static void ExpectZeroedBlock(const uint8_t* block, uint32_t size) {
    ASSERT_NE(block, nullptr);
    for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(block[i], 0) << "block byte " << i;
  }
};

// The order is part of the behaviour, since a key without a number takes over the number of the
// key read before it. The count is asserted first so that the loop cannot run past the local list.
TEST_F(DynamicLimits, TheKeysInTheirOrder) {
  const char* const keys[] = {
    "Buildings", "Dummys", "PtrNode Doubles", "IPL Files", "Stunt Jumps", "ColModels",
    "Collision Files", "QuadTreeNodes", "QuadTreeNodes2", "MatDataPool", "AtmDataPool", "Vehicles",
    "Vehicles Structs", "Peds", "Polygons", "PtrNode Singles", "EntryInfoNodes", "Objects", "Tasks",
    "Events", "Point Routes", "Patrol Routes", "Node Routes", "Task Allocators", "Ped Attractors",
    "Entry Exits", "Streaming Memory", "Streaming Vehicles"};
  ASSERT_EQ(kDynamicLimitCount, sizeof(keys) / sizeof(keys[0]));
  for (uint32_t i = 0; i < kDynamicLimitCount; ++i) EXPECT_STREQ(kDynamicLimits[i].key, keys[i]);
}

TEST_F(DynamicLimits, EachKeyWritesItsBytesAndNothingElse) {
  std::set<std::string> covered;
  for (const LimitCase& c : Cases()) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.text + " on build " + std::to_string(c.version));
    // SetUp runs once per test, not once per case, so the state it prepares is renewed here.
    // Without the refill the bytes of the previous case would count as unexpected changes, and
    // without the reader reset its number could carry over.
    testground::FillGame(kFill);
    ResetReaderVars();
    TwinClearDebugTexts();
    GameVersion = c.version;
    WriteIni(std::string("[DYNAMIC LIMITS]\n") + c.key + "=" + c.text + "\n");
    ApplyDynamicLimits();
    // Only this key stores a block address. For the others that word must still hold the fill
    // byte, so it is not skipped.
    if (std::strcmp(c.key, "IPL Files") == 0) {
      ExpectGame(c.written, {{kIplBlockVariable, {0, 0, 0, 0}}});
    } else {
      ExpectGame(c.written);
    }
    covered.insert(c.key);
  }
  // The set holds distinct keys, so a key added to the table without a case in the list makes this
  // fail.
  EXPECT_EQ(covered.size(), kDynamicLimitCount);
}

// All keys in one file: every key's bytes land together, read in one pass.
TEST_F(DynamicLimits, AllKeysAtOnce) {
  for (uint32_t version : {1u, 2u}) {
    testground::FillGame(kFill);
    ResetReaderVars();
    GameVersion = version;
    std::string ini = "[DYNAMIC LIMITS]\n";
    std::vector<Bytes> written;
    std::set<std::string> keys;
    for (const LimitCase& c : Cases()) {
      // The build is compared first, so a case for another build does not use up the key. Of
      // several cases for one key only the first is taken: on build 1 Buildings comes in as 12288,
      // and the line with 0x3000 is passed over.
      if (c.version != version || !keys.insert(c.key).second) continue;
      ini += std::string(c.key) + "=" + c.text + "\n";
      // The pieces may be collected in any order, because ExpectGame sorts its ranges by address.
      written.insert(written.end(), c.written.begin(), c.written.end());
    }
    WriteIni(ini);
    ApplyDynamicLimits();
    ExpectGame(written, {{kIplBlockVariable, {0, 0, 0, 0}}});
  }
}

TEST_F(DynamicLimits, IplFilesGetsAZeroedBlockOfTheCountAndFour) {
  WriteIni("[DYNAMIC LIMITS]\nIPL Files=200\n");
  ApplyDynamicLimits();
  // One allocation of 200 + 4 bytes and no other. The braces make a list with the single element
  // 204, not 204 elements.
  ASSERT_EQ(TwinAllocations(), std::vector<uint32_t>{204});
  ExpectZeroedBlock(IplBlock(), 204);
  ExpectGame({{0x405F25, {0x68, 0xC8, 0x00, 0x00, 0x00}}}, {{kIplBlockVariable, {0, 0, 0, 0}}});
}

// Without its block the game sees neither the new count nor a null block.
TEST_F(DynamicLimits, IplFilesWithoutABlockWritesNothing) {
  // Two ways to end up without a block. For 200 the allocator is told to fail. For -5 it is not,
  // but -5 + 4 is -1, which as an unsigned 32-bit size is 0xFFFFFFFF.
  const char* const values[] = {"200", "-5"};
  for (const char* value : values) {
    SCOPED_TRACE(value);
    testground::FillGame(kFill);
    TwinClearDebugTexts();
    TwinFailAllocations(std::strcmp(value, "200") == 0);
    // Peds comes after IPL Files in the reading order, so its two writes show that the remaining
    // keys are still handled after the failure.
    WriteIni(std::string("[DYNAMIC LIMITS]\nIPL Files=") + value + "\nPeds=200\n");
    ApplyDynamicLimits();
    // Nothing is skipped here: the block variable itself has to keep its fill bytes, as does the
    // push of the count.
    ExpectGame({{0x550FF1, {0x68, 0xC8, 0x00, 0x00, 0x00}}, {0x551282, {0x68, 0xC8, 0x00, 0x00, 0x00}}});
    EXPECT_TRUE(DebugTextContains("PROXYDLL: IPL Files: no memory block"));
    for (const std::string& text : TwinDebugTexts()) {
      EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    }
  }
}

TEST_F(DynamicLimits, RoutesWithoutAnAddressSaySo) {
  WriteIni("[DYNAMIC LIMITS]\nPatrol Routes=50\nNode Routes=60\nPoint Routes=70\n");
  ApplyDynamicLimits();
  // 70 is 0x46. Point Routes is written although the two unsupported keys stand before it in the
  // file.
  ExpectGame({{0x5511AE, {0x6A, 0x46}}});
  EXPECT_TRUE(DebugTextContains("PROXYDLL: Patrol Routes is not supported on these builds"));
  EXPECT_TRUE(DebugTextContains("PROXYDLL: Node Routes is not supported on these builds"));
}

// Vehicles has one address for every build, so it is still written (110 is 0x6E), while the two
// keys with an address per build only report.
TEST_F(DynamicLimits, UnknownBuildSkipsOnlyTheBuildKeys) {
  GameVersion = kUnknownBuild;
  WriteIni("[DYNAMIC LIMITS]\nStunt Jumps=300\nEntry Exits=800\nVehicles=110\n");
  ApplyDynamicLimits();
  ExpectGame({{0x551029, {0x6A, 0x6E}}});
  EXPECT_TRUE(DebugTextContains("PROXYDLL: Stunt Jumps: game build not recognised"));
  EXPECT_TRUE(DebugTextContains("PROXYDLL: Entry Exits: game build not recognised"));
}

// A key with text but no number takes the number of the key read before it.
TEST_F(DynamicLimits, KeyWithoutANumberRepeatsThePreviousOne) {
  // 5000 is 0x1388, so both pushes receive 88 13 00 00.
  WriteIni("[DYNAMIC LIMITS]\nBuildings=5000\nDummys=many\n");
  ApplyDynamicLimits();
  ExpectGame({{0x55105E, {0x68, 0x88, 0x13, 0x00, 0x00}}, {0x5510CE, {0x68, 0x88, 0x13, 0x00, 0x00}}});
}

// An empty key after one that parsed writes nothing, although the shared number is still set;
// the key after it is read as usual.
TEST_F(DynamicLimits, EmptyKeyAfterOneThatParsedWritesNothing) {
  // A value made only of spaces counts as empty too, as PtrNode Doubles shows.
  WriteIni("[DYNAMIC LIMITS]\nBuildings=5000\nDummys=\nPtrNode Doubles=  \nPeds=200\n");
  ApplyDynamicLimits();
  ExpectGame({{0x55105E, {0x68, 0x88, 0x13, 0x00, 0x00}},
              {0x550FF1, {0x68, 0xC8, 0x00, 0x00, 0x00}},
              {0x551282, {0x68, 0xC8, 0x00, 0x00, 0x00}}});
}

TEST_F(DynamicLimits, NothingChangesWithoutTheSection) {
  // In turn: no file, an empty file, the right keys under another section's name, and the right
  // section with its keys empty or commented out.
  const char* const files[] = {
    nullptr,
    "",
    "[STATIC LIMITS]\nPeds=200\nVehicles=110\nIPL Files=200\nStreaming Memory=256\n",
    "[DYNAMIC LIMITS]\nPeds=\nVehicles=\n;IPL Files=200\n",
  };
  for (const char* file : files) {
    SCOPED_TRACE(file ? file : "(no file)");
    // The folder is shared by all rounds, so a file left by an earlier round would otherwise be
    // read in the round that wants none.
    std::remove(IniPath().c_str());
    if (file) WriteIni(file);
    ApplyDynamicLimits();
    ExpectGame({});
    // A block requested for IPL Files would not necessarily show in the game bytes, so the
    // allocations are checked separately.
    EXPECT_TRUE(TwinAllocations().empty());
  }
}

// The shipped sample names every key and changes nothing until a value is set.
TEST_F(DynamicLimits, SampleFileChangesNothing) {
  std::ifstream sample(KIT_SAMPLE_INI, std::ios::binary);
  ASSERT_TRUE(sample.good()) << KIT_SAMPLE_INI;
  std::stringstream text;
  text << sample.rdbuf();
  WriteIni(text.str());
  ApplyDynamicLimits();
  ExpectGame({});
  for (uint32_t i = 0; i < kDynamicLimitCount; ++i) {
    // The line break and semicolon in the search text require each key to stand commented out at
    // the start of a line.
    EXPECT_NE(text.str().find(std::string("\n;") + kDynamicLimits[i].key + "="), std::string::npos)
        << kDynamicLimits[i].key;
  }
  EXPECT_NE(text.str().find("[DYNAMIC LIMITS]"), std::string::npos);
}

}  // namespace
}  // namespace patchtest

namespace patchtest {
namespace {

// ---- 1.0's code at the push sites ----

std::vector<PushSite> PushSites() {
  // The first call has no room and only returns the number of sites; the second fills a vector of
  // that size. EXPECT is used because ASSERT cannot leave a function that returns a value.
  std::vector<PushSite> sites(BuildIndependentPushSites(nullptr, 0));
  EXPECT_EQ(BuildIndependentPushSites(sites.data(), static_cast<uint32_t>(sites.size())), sites.size());
  return sites;
}

// The sites are the pushes of the table that every build shares: 18 push imm32, 7 push imm8.
TEST_F(DynamicLimits, PushSitesAreTheBuildIndependentPushesOfTheTable) {
  const std::vector<PushSite> sites = PushSites();
  ASSERT_EQ(sites.size(), 25u);
  std::set<uint32_t> pushImm32, pushImm8;
  // Whatever is not 0x68 lands in the second set. As the sets drop duplicates, 18 + 7 = 25 also
  // proves that no address occurs twice.
  for (const PushSite& s : sites) (s.opcode == 0x68 ? pushImm32 : pushImm8).insert(s.address);
  EXPECT_EQ(pushImm32.size(), 18u);
  EXPECT_EQ(pushImm8.size(), 7u);
  EXPECT_EQ(sites.front().address, 0x55105Eu);
  EXPECT_STREQ(sites.front().key, "Buildings");
  for (uint32_t address : {0x550FF1u, 0x551282u, 0x405F25u, 0x5DA105u, 0x731F5Fu}) EXPECT_EQ(pushImm32.count(address), 1u);
  for (uint32_t address : {0x405F4Cu, 0x41147Eu, 0x551029u, 0x5B8FE3u, 0x5512BBu}) EXPECT_EQ(pushImm8.count(address), 1u);
  // Not the build's own addresses, nor words, compares or fills.
  for (uint32_t address : {0x156DDE4u, 0x156DE14u, 0x156A797u, 0x156A777u, 0x8A5A80u, 0x611C3Du, 0x5B8E64u})
    EXPECT_EQ(pushImm32.count(address) + pushImm8.count(address), 0u);
  // A short room gets what fits and still learns the number.
  PushSite two[2] = {};
  EXPECT_EQ(BuildIndependentPushSites(two, 2), 25u);
  EXPECT_EQ(two[1].address, sites[1].address);
}

TEST_F(DynamicLimits, GameHasOneZeroCodeOnlyWithEveryPushOpcodeInPlace) {
  const std::vector<PushSite> sites = PushSites();
  // Only the opcodes are planted and the operands keep the fill byte, so the check must not depend
  // on the operands.
  for (const PushSite& s : sites) testground::Write(s.address, {s.opcode});
  // The made-up values show that the output is left alone when nothing differs.
  PushSite differing = {"untouched", 1, 0};
  EXPECT_TRUE(GameHasOneZeroCode(&differing));
  EXPECT_STREQ(differing.key, "untouched");

  // Each site alone, and the other push opcode in its place, is found.
  for (const PushSite& s : sites) {
    SCOPED_TRACE(testing::Message() << std::hex << s.address);
    // Flipping bit 0x02 turns 0x68 into 0x6A and back, so each site is also tried with the opcode
    // of the other push size.
    for (uint8_t other : {uint8_t(s.opcode ^ 0x02), uint8_t(0x90), kFill}) {
      testground::Write(s.address, {other});
      ASSERT_FALSE(GameHasOneZeroCode(&differing));
      EXPECT_EQ(differing.address, s.address);
      EXPECT_EQ(differing.opcode, s.opcode);
      EXPECT_STREQ(differing.key, s.key);
    }
    // The right opcode goes back in, so that the next round again has exactly one differing site.
    testground::Write(s.address, {s.opcode});
  }
  // With two changed, the first in the table's order.
  testground::Write(sites[20].address, {0x00});
  // Site 7 is changed after site 20, so reporting it cannot come from the order of the writes.
  testground::Write(sites[7].address, {0x00});
  ASSERT_FALSE(GameHasOneZeroCode(&differing));
  EXPECT_EQ(differing.address, sites[7].address);
  // A game full of another byte.
  testground::FillGame(kFill);
  EXPECT_FALSE(GameHasOneZeroCode(&differing));
  // The first site is 0x55105E although the table also has lower addresses such as 0x405F25: the
  // search follows the table, not the addresses.
  EXPECT_EQ(differing.address, sites[0].address);
}

}  // namespace
}  // namespace patchtest
