// The section "STATIC LIMITS" on a game image whose old arrays are addressed from every site the
// keys name (and, for the keys with too many sites to list, from made-up complete lists).
#include <unistd.h>

#include <cstring>
#include <functional>
#include <stdexcept>

#include "fixture.h"
#include "limits/limits.h"
#include "limits/static_limits.h"
#include "static_limits_game.h"

namespace patchtest {
namespace {

using statictest::Key;
using statictest::KeySpec;
using statictest::Le32;
using statictest::PlantedGame;

// A key set to a number, on a build.
struct Setting {
  const char* key;
  const char* text;
  int32_t n;
  uint32_t build;
  std::vector<uint32_t> sizes;  // of its blocks, in the order they are obtained
};

// One setting per key at least, in the order the keys are read; the sizes are worked out by hand.
const std::vector<Setting>& Settings() {
  static const std::vector<Setting> settings = {
    {"Current Mission",     "200000", 200000, 1, {200000}},
    {"Timed Objects",       "3",      3,      1, {112}},
    {"Vehicle Models",      "212",    212,    1, {164516}},
    {"Water Planes",        "0x800",  2048,   1, {40964}},
    {"Pickups",             "1000",   1000,   1, {32004}},
    {"Markers",             "500",    500,    1, {20004}},
    {"Garages",             "300",    300,    1, {160204}},
    {"CarCols",             "512",    512,    1, {2052}},
    {"IPLs",                "512",    512,    1, {516}},
    {"IPLs",                "512",    512,    2, {516}},
    {"IPLs",                "512",    512,    0, {516}},
    {"IDEs",                "14000",  14000,  1, {448004}},
    {"Weapon IDs",          "3",      3,      1, {900}},
    {"Audio",               "1000",   1000,   1, {32004}},
    {"CarMods",             "40",     40,     1, {1444}},
    {"SCM Block",           "300000", 300000, 1, {300004}},
    {"ID Table",            "20000",  20000,  1, {160004, 640004}},
    {"ID Table",            "020",    16,     2, {132, 516}},
    {"SCM Local Variables", "1024",   1024,   1, {4100}},
    {"SCM Threads",         "128",    128,    1, {516}},
  };
  return settings;
}

const Setting& FirstSettingOf(const std::string& key) {
  for (const Setting& s : Settings()) {
    if (key == s.key) return s;
  }
  throw std::runtime_error("no setting for " + key);
}

class StaticLimits : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    ASSERT_NE(getcwd(previousFolder_, sizeof(previousFolder_)), nullptr);
    ASSERT_EQ(chdir(folder_.c_str()), 0);  // saweapons.txt is looked for here
    game_ = &PlantedGame::Instance();
    game_->Plant(kFill);
    TwinClearMessages();
    ReleaseWeaponNames();
  }

  void TearDown() override {
    ReleaseWeaponNames();
    std::remove(WeaponsPath().c_str());
    EXPECT_EQ(chdir(previousFolder_), 0);
    GameTest::TearDown();
  }

  std::string WeaponsPath() const { return folder_ + "/saweapons.txt"; }

  void WriteWeapons(const char* text) const {
    FILE* out = std::fopen(WeaponsPath().c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs(text, out);
    std::fclose(out);
  }

  void Run(const std::string& keys) {
    WriteIni("[STATIC LIMITS]\n" + keys);
    ApplyStaticLimits();
  }

  // The game as it was before, with what each setting must have written; and the blocks the
  // settings obtained, in order, each with its elements built.
  void ExpectApplied(const std::vector<uint8_t>& before, const std::vector<const Setting*>& applied) {
    std::vector<uint8_t> image = before;
    std::vector<uint32_t> sizes;
    for (const Setting* s : applied) sizes.insert(sizes.end(), s->sizes.begin(), s->sizes.end());
    ASSERT_EQ(TwinAllocations(), sizes);
    size_t next = 0;
    for (const Setting* s : applied) {
      SCOPED_TRACE(s->key);
      const KeySpec& key = Key(s->key);
      uint32_t blocks[2] = {};
      for (uint8_t b = 0; b < key.blocks.size(); ++b) {
        blocks[b] = TwinAllocatedBlocks()[next++];
        ASSERT_NE(blocks[b], 0u);
        const std::vector<uint8_t> expected = PlantedGame::ExpectedBlock(key, b, s->n);
        ASSERT_EQ(expected.size(), s->sizes[b]);
        EXPECT_EQ(std::memcmp(testground::At(blocks[b]), expected.data(), expected.size()), 0)
            << "block " << int(b) << " does not hold its elements";
      }
      const uint32_t names = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(WeaponNames));
      game_->ApplyExpected(image, key, s->n, blocks, s->build, names);
    }
    EXPECT_EQ(statictest::CompareWithGame(image), "");
  }

  static void ExpectDebugText(const std::string& part) {
    EXPECT_TRUE(DebugTextContains(part)) << "no debug text with: " << part;
  }

  static uint32_t FreeSpotBetween(uint32_t from, uint32_t to) {
    const uint32_t at = statictest::FreeSpotBetween(from, to, kFill);
    EXPECT_NE(at, 0u) << std::hex << "no free spot between 0x" << from << " and 0x" << to;
    return at != 0 ? at : from;
  }

  void PlantWord(const KeySpec& key, uint8_t block, uint32_t offset, uint32_t at) const {
    testground::Write(at, Le32(game_->OldArray(key, block) + offset));
  }

  PlantedGame* game_ = nullptr;
  char previousFolder_[4096] = {};
};

TEST_F(StaticLimits, TheKeysInTheirOrder) {
  const std::vector<KeySpec>& keys = statictest::Keys();
  ASSERT_EQ(kStaticLimitCount, keys.size());
  for (uint32_t i = 0; i < kStaticLimitCount; ++i) EXPECT_EQ(kStaticLimits[i].key, keys[i].key);
  EXPECT_STREQ(kStaticLimitsSection, "STATIC LIMITS");
}

TEST_F(StaticLimits, EachKeyAloneMovesItsArrayAndNothingElse) {
  for (const Setting& s : Settings()) {
    SCOPED_TRACE(std::string(s.key) + "=" + s.text + " on build " + std::to_string(s.build));
    game_->Plant(kFill);
    const std::vector<uint8_t> before = statictest::Snapshot();
    TwinClearAllocations();
    TwinClearDebugTexts();
    ResetReaderVars();
    GameVersion = s.build;
    if (std::strcmp(s.key, "Weapon IDs") == 0) WriteWeapons("Pistol\nShotgun\nRifle\n");
    Run(std::string(s.key) + "=" + s.text + "\n");
    ExpectApplied(before, {&s});
    EXPECT_TRUE(TwinMessages().empty());
    EXPECT_FALSE(DebugTextContains("nothing written"));
    EXPECT_EQ(dwAlloc, TwinAllocatedBlocks().back());
  }
}

TEST_F(StaticLimits, IplsOnAnUnknownBuildWriteOnlyTheSitesOfEveryBuild) {
  GameVersion = kUnknownBuild;
  const std::vector<uint8_t> before = statictest::Snapshot();
  Run("IPLs=512\n");
  const Setting unknown = {"IPLs", "512", 512, 0, {516}};
  ExpectApplied(before, {&unknown});
  ExpectDebugText("PROXYDLL: IPLs: game build not recognised");
  // Neither build's own sites moved.
  for (uint32_t site : {0x1569777u, 0x15649FAu, 0x1561160u, 0x1569717u, 0x156495Au, 0x156115Cu}) {
    EXPECT_EQ(testground::Word(site), game_->OldArray(Key("IPLs"), 0)) << std::hex << site;
  }
}

TEST_F(StaticLimits, AllKeysAtOnce) {
  const std::vector<uint8_t> before = statictest::Snapshot();
  WriteWeapons("Pistol Shotgun Rifle\n");
  std::string ini;
  std::vector<const Setting*> applied;
  for (const KeySpec& key : statictest::Keys()) {
    const Setting& s = FirstSettingOf(key.key);
    ini += std::string(s.key) + "=" + s.text + "\n";
    applied.push_back(&s);
  }
  Run(ini);
  ExpectApplied(before, applied);
  EXPECT_TRUE(TwinMessages().empty());
  EXPECT_FALSE(DebugTextContains("nothing written"));
}

// Only the garages move; every other array stays where the game put it.
TEST_F(StaticLimits, OnlyGarages) {
  const std::vector<uint8_t> before = statictest::Snapshot();
  Run("Garages=300\n;Pickups=1000\nMarkers=\n");
  ExpectApplied(before, {&FirstSettingOf("Garages")});
}

TEST_F(StaticLimits, NothingWithoutTheSection) {
  const std::vector<uint8_t> before = statictest::Snapshot();
  WriteIni("[DYNAMIC LIMITS]\nGarages=300\nIDEs=100\n[STATIC LIMITS]\n;IDEs=100\nID Table=\n");
  ApplyStaticLimits();
  EXPECT_EQ(statictest::CompareWithGame(before), "");
  EXPECT_TRUE(TwinAllocations().empty());
}

// A summarised key whose sites in the game do not come out as the table says is refused whole;
// the key after it is still applied.
struct Refusal {
  const char* name;
  const char* setting;  // key=value
  std::function<void()> change;
  std::vector<std::string> said;  // parts of the debug text
};

TEST_F(StaticLimits, RefusedKeysLeaveTheGameAsItWas) {
  auto rowSites = [this](const char* key, uint8_t block, uint32_t offset) {
    return game_->RowSites(Key(key), block, offset);
  };
  const std::vector<Refusal> refusals = {
    {"one site too many", "Water Planes=2048",
     [&] {
       const std::vector<uint32_t> sites = rowSites("Water Planes", 0, 8);
       PlantWord(Key("Water Planes"), 0, 8, FreeSpotBetween(sites[3], sites[4]));
     },
     {"PROXYDLL: Water Planes: offset 8 has 25 sites from 0x6E5CEF to 0x6E9FA1, expected 24 from "
      "0x6E5CEF to 0x6E9FA1; nothing written\r\n"}},
    {"one site too few", "Markers=500",
     [&] { testground::Write(rowSites("Markers", 0, 20)[10], {kFill, kFill, kFill, kFill}); },
     {"PROXYDLL: Markers: offset 20 has 24 sites", "expected 25"}},
    {"the highest site missing", "Audio=1000",
     [&] { testground::Write(0x682340, {kFill, kFill, kFill, kFill}); },
     {"PROXYDLL: Audio: offset 16 has 10 sites", "to 0x682340; nothing written"}},
    {"a named site missing, another in its place", "ID Table=20000",
     [&] {
       testground::Write(0x40A067, {kFill, kFill, kFill, kFill});
       PlantWord(Key("ID Table"), 1, 7, FreeSpotBetween(0x40A067, 0x40CC48));
     },
     {"PROXYDLL: ID Table: second block, offset 7 has no site at 0x40A067; nothing written"}},
    {"rows that disagree on the old array", "Pickups=1000",
     [&] {
       // Offset 4 read from its lowest site gives an array 0x100 bytes further on.
       testground::Write(0x455472, Le32(game_->OldArray(Key("Pickups"), 0) + 0x104));
     },
     {"PROXYDLL: Pickups: offset 4 addresses an array at 0xA80110, offset 0 one at 0xA80010"}},
    {"a site moved out of its stretch", "SCM Block=300000",
     [&] {
       testground::Write(rowSites("SCM Block", 0, 0)[20], {kFill, kFill, kFill, kFill});
       PlantWord(Key("SCM Block"), 0, 0, FreeSpotBetween(0x469F34, 0x5D4C94));
     },
     {"PROXYDLL: SCM Block: offset 0 has 32 sites from 0x463DAE to 0x469F34 in its stretch "
      "0x463DAE-0x469F34, expected 33; nothing written"}},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    game_->Plant(kFill);
    r.change();
    std::vector<uint8_t> expected = statictest::Snapshot();
    TwinClearAllocations();
    TwinClearDebugTexts();
    ResetReaderVars();
    Run(std::string(r.setting) + "\nSCM Threads=128\n");
    // Only SCM Threads, read after the refused key, was applied.
    ExpectApplied(expected, {&FirstSettingOf("SCM Threads")});
    for (const std::string& part : r.said) ExpectDebugText(part);
    EXPECT_TRUE(TwinMessages().empty());
  }
}

// A word of the array outside a row's stretch is not one of its sites.
TEST_F(StaticLimits, WordsOutsideARowsStretchStay) {
  const KeySpec& water = Key("Water Planes");
  PlantWord(water, 0, 16, 0x6EA1CB + 0x20);
  PlantWord(water, 0, 16, 0x6EA0EE - 0x20);
  const std::vector<uint8_t> before = statictest::Snapshot();
  Run("Water Planes=2048\n");
  ExpectApplied(before, {&FirstSettingOf("Water Planes")});
  EXPECT_EQ(testground::Word(0x6EA1CB + 0x20), game_->OldArray(water, 0) + 16);
}

// Without its block (or either block of ID Table) a key writes nothing: a key with a message
// shows it, the others say so on the debug output.
TEST_F(StaticLimits, NoBlockNoWrite) {
  for (const KeySpec& key : statictest::Keys()) {
    SCOPED_TRACE(key.key);
    game_->Plant(kFill);
    const std::vector<uint8_t> before = statictest::Snapshot();
    TwinClearAllocations();
    TwinClearDebugTexts();
    TwinClearMessages();
    TwinFailAllocations(true);
    Run(key.key + "=" + FirstSettingOf(key.key).text + "\n");
    TwinFailAllocations(false);
    EXPECT_EQ(statictest::CompareWithGame(before), "");
    EXPECT_EQ(TwinAllocations().size(), 1u) << "the second block of ID Table is not asked for";
    if (key.blocks[0].message != nullptr) {
      ASSERT_EQ(TwinMessages().size(), 1u);
      EXPECT_EQ(TwinMessages()[0].text, key.blocks[0].message);
      EXPECT_EQ(TwinMessages()[0].caption, "Ridgemark");
    } else {
      EXPECT_TRUE(TwinMessages().empty());
      ExpectDebugText("PROXYDLL: " + key.key + ": no memory block of ");
    }
  }
}

TEST_F(StaticLimits, IdTableWithoutItsSecondBlockWritesNeither) {
  const std::vector<uint8_t> before = statictest::Snapshot();
  TwinFailAllocationNumber(2);
  Run("ID Table=20000\n");
  TwinFailAllocationNumber(0);
  EXPECT_EQ(statictest::CompareWithGame(before), "");
  EXPECT_EQ(TwinAllocations(), (std::vector<uint32_t>{160004, 640004}));
  ASSERT_EQ(TwinMessages().size(), 1u);
  EXPECT_EQ(TwinMessages()[0].text, "Failed to Allocate Model Pool");
  EXPECT_EQ(TwinMessages()[0].caption, "Ridgemark");
}

// Numbers that give no block: nothing is asked for or written, and the debug output says why.
TEST_F(StaticLimits, NumbersWithoutABlock) {
  const struct {
    const char* setting;
    const char* said;
  } cases[] = {
    {"Garages=0", "PROXYDLL: Garages: 0 is not a number of elements; nothing written\r\n"},
    {"Audio=-1", "PROXYDLL: Audio: -1 is not a number of elements; nothing written\r\n"},
    {"Current Mission=-2147483648", "PROXYDLL: Current Mission: -2147483648 is not a number"},
    {"Garages=8043010", "PROXYDLL: Garages: a block for 8043010 elements does not fit in 32 bits"},
    {"Weapon IDs=38347918", "PROXYDLL: Weapon IDs: a block for 38347918 elements does not fit"},
    // The first block would fit; the second does not.
    {"ID Table=134217728", "PROXYDLL: ID Table: a block for 134217728 elements does not fit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    TwinClearDebugTexts();
    const std::vector<uint8_t> before = statictest::Snapshot();
    Run(std::string(c.setting) + "\n");
    EXPECT_EQ(statictest::CompareWithGame(before), "");
    EXPECT_TRUE(TwinAllocations().empty());
    ExpectDebugText(c.said);
  }
  // The largest counts that still fit are asked for.
  TwinFailAllocations(true);
  Run("Garages=8043009\nWeapon IDs=38347917\n");
  TwinFailAllocations(false);
  EXPECT_EQ(TwinAllocations(), (std::vector<uint32_t>{4294966810u, 4294967268u}));
}

struct NamesCase {
  const char* name;
  const char* file;  // null: no saweapons.txt
  int32_t n;
  std::vector<std::string> names;
};

TEST_F(StaticLimits, WeaponNamesFromSaweaponsTxt) {
  const std::string longName(150, 'x');
  const std::string longFile = longName + "  next\n";
  const std::vector<NamesCase> cases = {
    {"three names on three lines", "Pistol\nShotgun\nRifle\n", 3, {"Pistol", "Shotgun", "Rifle"}},
    {"only the first two of five", "a b c d e\n", 2, {"a", "b"}},
    {"fewer names than weapons", "Knife\r\n\tBat  \r\n", 4, {"Knife", "Bat", "", ""}},
    {"no file", nullptr, 3, {"", "", ""}},
    {"an empty file", "", 1, {""}},
    {"a name of 150 characters", longFile.c_str(), 2, {std::string(99, 'x'), "next"}},
  };
  for (const NamesCase& c : cases) {
    SCOPED_TRACE(c.name);
    game_->Plant(kFill);
    const std::vector<uint8_t> before = statictest::Snapshot();
    std::remove(WeaponsPath().c_str());
    if (c.file != nullptr) WriteWeapons(c.file);
    TwinClearAllocations();
    TwinClearDebugTexts();
    ReleaseWeaponNames();
    Run("Weapon IDs=" + std::to_string(c.n) + "\n");
    ASSERT_NE(WeaponNames, nullptr);
    for (int32_t i = 0; i < c.n; ++i) {
      ASSERT_NE(WeaponNames[i], nullptr) << "entry " << i;
      EXPECT_EQ(WeaponNames[i], c.names[i]) << "entry " << i;
    }
    const Setting s = {"Weapon IDs", "", c.n, 1, {static_cast<uint32_t>(112 * (c.n + 5) + 4)}};
    ExpectApplied(before, {&s});
    // mov eax, [esi*4 + WeaponNames]; cmp esi, N - 1
    std::vector<uint8_t> mov = {0x8B, 0x04, 0xB5};
    const std::vector<uint8_t> table = Le32(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(WeaponNames)));
    mov.insert(mov.end(), table.begin(), table.end());
    EXPECT_EQ(testground::Read(0x743D20, 7), mov);
    EXPECT_EQ(testground::Read(0x743D36, 3), (std::vector<uint8_t>{0x83, 0xFE, uint8_t(c.n - 1)}));
    if (c.file == nullptr) ExpectDebugText("PROXYDLL: Weapon IDs: saweapons.txt not found");
  }
}

// The sites of a key are taken as they are when its turn comes: a word that looked like one of
// its sites when the game was searched, but that an earlier key has written over since, is not
// written again.
TEST_F(StaticLimits, SitesAreTakenAsTheyAreWhenTheKeyComesUp) {
  // Water Planes searches the game for every summarised key still to come, ID Table included;
  // IDEs then writes its count where the game seemed to address the model IDs.
  PlantWord(Key("ID Table"), 0, 0, 0x4C5845);
  const std::vector<uint8_t> before = statictest::Snapshot();
  Run("Water Planes=0x800\nIDEs=14000\nID Table=20000\n");
  ExpectApplied(before, {&FirstSettingOf("Water Planes"), &FirstSettingOf("IDEs"),
                         &FirstSettingOf("ID Table")});
  EXPECT_EQ(testground::Read(0x4C5845, 5), (std::vector<uint8_t>{0x68, 0xB0, 0x36, 0x00, 0x00}));
  EXPECT_FALSE(DebugTextContains("nothing written"));
}

}  // namespace
}  // namespace patchtest
