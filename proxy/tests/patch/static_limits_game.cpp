/*
 * Builds the expected side of the static limits tests: a table of keys, a set of addresses where
 * each key's old array is referenced, and the bytes a correct run must leave behind. The table is
 * built once by MakeKeys, and the PlantedGame constructor turns it into full site lists, inventing
 * addresses where a row gives only figures. A test then plants the operands, takes a Snapshot,
 * runs the proxy, replays the expected writes on that copy with ApplyExpected and hands it to
 * CompareWithGame. Tables and site lists stay unchanged after construction, so tests share them;
 * only the game memory has to be planted again.
 */
#include "static_limits_game.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "game_image.h"

namespace statictest {
namespace {

// Encodes the x86 instruction push imm32, five bytes long: n = 14000 gives 68 B0 36 00 00. A count
// site using it names the opcode's address, not the operand's.
std::vector<uint8_t> Push32(int32_t n) {
  std::vector<uint8_t> bytes = Le32(static_cast<uint32_t>(n));
  bytes.insert(bytes.begin(), 0x68);
  return bytes;
}
// Encodes push imm8, two bytes: n = 40 gives 6A 28. The operand is a single byte which the
// processor sign-extends, so only counts up to 127 come through unchanged.
std::vector<uint8_t> Push8(int32_t n) { return {0x6A, static_cast<uint8_t>(n)}; }
// Only the four operand bytes, for sites that name the number itself and leave the opcode before
// it alone.
std::vector<uint8_t> Word(int32_t n) { return Le32(static_cast<uint32_t>(n)); }
// Encodes cmp esi, imm8 with the last valid index rather than the count: n = 3 gives 83 FE 02. The
// operand is one byte, so larger values are cut to their low eight bits.
std::vector<uint8_t> CmpEsiLast(int32_t n) { return {0x83, 0xFE, static_cast<uint8_t>(n - 1)}; }

const std::vector<uint8_t> kFF = {0xFF, 0xFF};

// Each entry first fills the fields in KeySpec's declaration order (name, blocks, template,
// template size, two listed sets, summaries, counts, nops, names site) and then assigns the lists
// it needs. The order of the entries matters too: KeyIndex derives the old array addresses from
// it, and the tests compare it with the proxy's own order.
std::vector<KeySpec> MakeKeys() {
  std::vector<KeySpec> keys;

  {
    // Has no extra four bytes, so the block is exactly n bytes: 200000 gives 200000.
    KeySpec k{"Current Mission", {{1, 0, 0, nullptr}}, {}, 0, {}, {}, {}, {}, {}, 0};
    k.listed = {{0, {0x4899D7, 0x4899F6, 0x489A0E, 0x489A60, 0x489A76, 0x489A8E}}};
    k.counts = {{Word, {0x4899D2, 0x489A5B}}};
    keys.push_back(k);
  }
  {
    // The block takes 36 * n + 4 bytes, 112 for n = 3. The 36 is repeated as the template size
    // because ExpectedBlock steps by that field and not by the block's own element size.
    KeySpec k{"Timed Objects", {{36, 0, 4, "Failed to Allocate Timed Object Pool"}}, {}, 36, {}, {}, {}, {}, {}, 0};
    k.element = {{0, {0xB0, 0xBC, 0x85}}, {10, kFF}, {34, kFF}};
    k.listed = {{0, {0x4C66B1, 0x4C66C2, 0x84BC51, 0x856261, 0x4C683B}}, {4, {0x4C6464, 0x4C66BD}}};
    keys.push_back(k);
  }
  {
    KeySpec k{"Vehicle Models", {{776, 0, 4, "Failed to Allocate Vehicle Model Slots"}}, {}, 776, {}, {}, {}, {}, {}, 0};
    k.element = {{0, {0xC8, 0xC5, 0x85}}};
    k.listed = {{0, {0x4C6771, 0x4C6786, 0x4C64ED, 0x4C6508, 0x84BCD1, 0x8562A1, 0x4C6853}},
                {4, {0x4C64F8, 0x4C6780}}};
    k.counts = {{Push32, {0x4C6375, 0x4C5F5B}}};
    keys.push_back(k);
  }
  {
    KeySpec k{"Water Planes", {{20, 0, 4, "Failed to Allocate Water Blocks"}}, {}, 0, {}, {}, {}, {}, {}, 0};
    // The row for offset 16 names all four of its sites, lowest and highest included, so nothing
    // is made up for it; the row for offset 8 knows two of 24 and gets 22 invented ones.
    k.summaries = {{0, 0, 35, 0x6E5B6E, 0x6EFE31, {}},
                   {0, 2, 37, 0x6E5B36, 0x6EFE2A, {}},
                   {0, 4, 33, 0x6E5863, 0x6EFE1E, {}},
                   {0, 8, 24, 0x6E5CEF, 0x6E9FA1, {}},
                   {0, 12, 24, 0x6E5D30, 0x6E9FB4, {}},
                   {0, 16, 4, 0x6EA0EE, 0x6EA1CB, {0x6EA0EE, 0x6EA149, 0x6EA193, 0x6EA1CB}},
                   {0, 20, 4, 0x6EA0F5, 0x6EA1D2, {0x6EA0F5, 0x6EA150, 0x6EA19A, 0x6EA1D2}}};
    keys.push_back(k);
  }
  {
    KeySpec k{"Pickups", {{32, 0, 4, "Failed to Allocate Pickup Slots"}}, {}, 0, {}, {}, {}, {}, {}, 0};
    k.summaries = {{0, 0, 12, 0x4020BC, 0x5D35A3, {}},  {0, 4, 4, 0x455472, 0x458E2C, {}},
                   {0, 8, 1, 0x4571EA, 0x4571EA, {}},   {0, 12, 4, 0x455205, 0x45728C, {}},
                   {0, 16, 1, 0x456D33, 0x456D33, {}},  {0, 18, 3, 0x4563AA, 0x456A84, {}},
                   {0, 22, 1, 0x4571F6, 0x4571F6, {}},  {0, 24, 1, 0x45729D, 0x45729D, {}},
                   {0, 26, 10, 0x4556D5, 0x457372, {}}, {0, 28, 5, 0x456F52, 0x458FE6, {}},
                   {0, 29, 6, 0x4571FC, 0x45731B, {}},  {0, 60, 3, 0x456F65, 0x45709A, {}}};
    keys.push_back(k);
  }
  {
    KeySpec k{"Markers", {{40, 0, 4, "Failed to Allocate Markers"}}, {}, 0, {}, {}, {}, {}, {}, 0};
    k.summaries = {{0, 0, 6, 0x405B05, 0x586D77, {}},   {0, 4, 7, 0x5838C6, 0x587C88, {}},
                   {0, 8, 4, 0x58386B, 0x58795B, {}},   {0, 12, 1, 0x583B17, 0x583B17, {}},
                   {0, 20, 25, 0x58282D, 0x587F81, {}}, {0, 24, 7, 0x5838BC, 0x587CA0, {}},
                   {0, 28, 9, 0x5838CD, 0x587FD2, {}},  {0, 32, 7, 0x5838E0, 0x5D5868, {}},
                   {0, 36, 8, 0x5838D3, 0x5883A5, {}},  {0, 37, 35, 0x582894, 0x587F89, {}},
                   {0, 38, 18, 0x583865, 0x587CC3, {}}, {0, 77, 2, 0x583840, 0x5839BD, {}}};
    keys.push_back(k);
  }
  {
    KeySpec k{"Garages", {{534, 0, 4, "Failed to Allocate Garages"}}, {}, 0, {}, {}, {}, {}, {}, 0};
    k.summaries = {{0, 0, 14, 0x401089, 0x85613D, {}}, {0, 4, 1, 0x44749D, 0x44749D, {}},
                   {0, 8, 1, 0x4474A3, 0x4474A3, {}},  {0, 12, 4, 0x4474A9, 0x447514, {}},
                   {0, 16, 4, 0x4474C2, 0x447528, {}}, {0, 20, 4, 0x4474D0, 0x447558, {}},
                   {0, 24, 4, 0x4474DE, 0x44756C, {}}, {0, 28, 1, 0x4474E4, 0x4474E4, {}},
                   {0, 32, 2, 0x447506, 0x447522, {}}, {0, 36, 2, 0x44754A, 0x447566, {}},
                   {0, 40, 4, 0x447296, 0x44C9B2, {}}, {0, 44, 1, 0x447333, 0x447333, {}},
                   {0, 48, 4, 0x4473E0, 0x44CA0C, {}}, {0, 52, 1, 0x44747D, 0x44747D, {}},
                   {0, 56, 5, 0x44A554, 0x44A5E2, {}}, {0, 68, 1, 0x447583, 0x447583, {}},
                   {0, 76, 6, 0x447572, 0x44C95A, {}}, {0, 78, 7, 0x4475A1, 0x44A604, {}},
                   {0, 79, 1, 0x447578, 0x447578, {}}};
    keys.push_back(k);
  }
  {
    KeySpec k{"CarCols", {{4, 0, 4, "Failed to Allocate Car Colours"}}, {}, 0, {}, {}, {}, {}, {}, 0};
    k.listed = {{0, {0x6A6FFA, 0x44B1C1, 0x4C8390, 0x5817CC, 0x582176}},
                {1, {0x4C8399, 0x5B68D8}},
                {2, {0x4C83A3}}};
    keys.push_back(k);
  }
  {
    KeySpec k{"IPLs", {{1, 0, 4, "Failed to Allocate IPLs"}}, {}, 0, {}, {}, {}, {}, {}, 0};
    // The last number of the first two rows ties them to build 1 or 2. Both sets are planted
    // whatever the build, which lets a test see that the other build's sites stay untouched.
    k.listed = {{0, {0x1569777, 0x15649FA, 0x1561160}, 1},
                {0, {0x1569717, 0x156495A, 0x156115C}, 2},
                {0, {0x40619B, 0x405C3D}}};
    keys.push_back(k);
  }
  {
    KeySpec k{"IDEs", {{32, 0, 4, "Failed to Allocate IDEs"}}, {}, 32, {}, {}, {}, {}, {}, 0};
    k.counts = {{Push32, {0x4C5845, 0x4C5CBB}}};
    k.element = {{0, {0xF0, 0xBB, 0x85}}, {10, kFF}};
    k.listed = {{0, {0x4C6621, 0x4C6633, 0x4C63E1, 0x4C63FE, 0x84BBF1, 0x856231, 0x4C6865,
                     0x4C689A, 0x4C68B5, 0x4C68E8, 0x4C68F9, 0x4C6927, 0x4C6938, 0x4C6966,
                     0x4C6977, 0x4C69A5, 0x4C69B6, 0x4C69E4, 0x4C69F5, 0x4C6A23, 0x4C6A34}},
                {4, {0x4C662D, 0x4C6822, 0x4C6829, 0x4C6877, 0x4C6881, 0x4C6890, 0x4C68A5,
                     0x4C68F3, 0x4C6932, 0x4C6971, 0x4C69B0, 0x4C69EF, 0x4C6A2E, 0x4C63F2}},
                {28, {0x4C68AC}}};
    keys.push_back(k);
  }
  {
    // Five elements are added to the count, so n = 3 gives 112 * (3 + 5) + 4 = 900 bytes. The
    // closing address is the seven-byte instruction that loads from the names table.
    KeySpec k{"Weapon IDs", {{112, 5, 4, nullptr}}, {}, 0, {}, {}, {}, {}, {}, 0x743D20};
    k.counts = {{CmpEsiLast, {0x743D36}}};
    k.listed = {{0, {0x5BE779, 0x5BE9E5, 0x743C7B, 0x743C90, 0x743CA8, 0x743CC0, 0x855E1F, 0x856C6A}},
                {4, {0x5BE76F, 0x5BE9F5, 0x5BF77E}},
                {8, {0x5BE789, 0x5BE9FF}},
                {12, {0x5BE793, 0x5BEA16}},
                {16, {0x5BE783, 0x5BEA24}},
                {20, {0x5BE7AB, 0x5BEA35}},
                {24, {0x5BE7D5, 0x5BEACE}},
                {28, {0x5BE84E, 0x5BEB8F, 0x5BEB95}},
                {32, {0x5BEA3C}},
                {34, {0x5BEA51}},
                {36, {0x5BEA5B}},
                {48, {0x5BEB02}},
                {52, {0x5BEAA2}},
                {56, {0x5BEAB6}},
                {60, {0x5BEA98}},
                {64, {0x5BEA05, 0x5BEBCB, 0x5BEBF1}},
                {68, {0x5BEA42, 0x5BEBC2, 0x5BEBF7}},
                {72, {0x5BEA70}},
                {76, {0x5BEAAC, 0x5BEC03, 0x5BEC2E}},
                {80, {0x5BEAD8, 0x5BEBFD, 0x5BEC34}},
                {84, {0x5BEB0E}},
                {88, {0x5BEB27}},
                {92, {0x5BEADE}},
                {108, {0x5BEAC8}},
                {112, {0x5BEB08}},
                {116, {0x5BEB14}},
                {120, {0x5BEBAA}},
                {122, {0x5BE7BE}},
                {123, {0x5BE7B1}}};
    keys.push_back(k);
  }
  {
    KeySpec k{"Audio", {{32, 0, 4, nullptr}}, {}, 0, {}, {}, {}, {}, {}, 0};
    k.summaries = {{0, 0, 47, 0x4C51CE, 0x84C001, {}},  {0, 16, 11, 0x40C747, 0x682340, {}},
                   {0, 18, 1, 0x4D401A, 0x4D401A, {}},  {0, 20, 2, 0x4D3EDE, 0x4D3F02, {}},
                   {0, 24, 2, 0x4D3EEA, 0x4D3F24, {}},  {0, 28, 2, 0x6BF4B1, 0x6BF878, {}}};
    keys.push_back(k);
  }
  {
    KeySpec k{"CarMods", {{36, 0, 4, "Failed to Allocate Car Mods"}}, {}, 36, {}, {}, {}, {}, {}, 0};
    k.element = {{0, {0x30, 0xBC, 0x85}}, {10, kFF}};
    k.listed = {{0, {0x4C640B, 0x4C6428, 0x4C65E0, 0x4C6651, 0x4C6662, 0x4C682F, 0x84BC11, 0x856241}},
                {4, {0x4C6416, 0x4C665D}}};
    k.counts = {{Push8, {0x4C5D1B, 0x4C5865}}};
    keys.push_back(k);
  }
  {
    // 59 sites of offset 0 in four stretches.
    KeySpec k{"SCM Block", {{1, 0, 4, "Failed to Allocate SCM Block"}}, {}, 0, {}, {}, {}, {}, {}, 0};
    // All four rows share block 0 and offset 0, so RowSites returns them merged: indexes 0 to 7
    // lie in the first stretch and 8 to 40 in the second. Each row still gets its made-up sites
    // within its own bounds.
    k.summaries = {{0, 0, 8, 0x44CA44, 0x44CBAF, {}},
                   {0, 0, 33, 0x463DAE, 0x469F34, {}},
                   {0, 0, 8, 0x5D4C94, 0x5D5380, {}},
                   {0, 0, 10, 0x11A36C5, 0x11B097A, {}}};
    k.nops = {{0x468D62, 2}};
    keys.push_back(k);
  }
  {
    // The one key with two blocks: n = 20000 gives 8 * n + 4 = 160004 and 32 * n + 4 = 640004
    // bytes. The first number of each summary below picks the block.
    KeySpec k{"ID Table", {{8, 0, 4, "Failed to Allocate ID Block"}, {32, 0, 4, "Failed to Allocate Model Pool"}},
              {}, 0, {}, {}, {}, {}, {}, 0};
    k.summaries = {{0, 0, 707, 0x40122D, 0x11B1A60, {}},
                   {0, 4, 2, 0x409E77, 0x5B36C9, {}},
                   {0, 28, 3, 0x48338F, 0x613B6A, {0x612DBD}},
                   {1, 0, 46, 0x407B04, 0x11A9176, {}},
                   {1, 4, 3, 0x409FCD, 0x5B64A6, {0x40CEDE}},
                   {1, 6, 80, 0x4044EB, 0x11AE621, {}},
                   {1, 7, 7, 0x408FC9, 0x11A7A4B, {0x409FC6, 0x40A067, 0x40CC48, 0x5B646A, 0x11A79DB}},
                   {1, 8, 5, 0x409FB3, 0x11A7A3E, {0x40A054, 0x40CC5A, 0x11A79ED}},
                   {1, 12, 15, 0x408AC5, 0x11A7A44, {}},
                   {1, 16, 116, 0x4044CA, 0x11B19C3, {}},
                   {1, 156, 2, 0x408FBB, 0x40CDFA, {}}};
    k.counts = {{Word, {0x407B1B, 0x407B6C, 0x407B8C, 0x40885A, 0x4088FD, 0x4089C8, 0x408BA0,
                        0x408CCA, 0x408D15, 0x408EB6}}};
    k.nops = {{0x408EEB, 1}, {0x408EF1, 1}, {0x408EF4, 5}, {0x40710E, 5}};
    keys.push_back(k);
  }
  {
    KeySpec k{"SCM Local Variables", {{4, 0, 4, nullptr}}, {}, 0, {}, {}, {}, {}, {}, 0};
    k.listed = {{0, {0x463CDE, 0x46410B, 0x46417F, 0x4641DC, 0x4643EB, 0x464438, 0x464495,
                     0x464582, 0x4645F6, 0x464653, 0x4647F2, 0x465B08, 0x465BA6, 0x465C9A,
                     0x468D6A, 0x11AB519, 0x11AF8C1, 0x11AF98C, 0x11B0997}}};
    keys.push_back(k);
  }
  {
    KeySpec k{"SCM Threads", {{4, 0, 4, nullptr}}, {}, 0, {}, {}, {}, {}, {}, 0};
    k.listed = {{0, {0x468D7B, 0x11A3636, 0x11AF823}}};
    keys.push_back(k);
  }
  return keys;
}

// Stretches the made-up sites must keep clear of: the build byte and the proxy's fixed patch.
const NopRun kReserved[] = {{0x156DDE9, 1}, {0x6D2600, 3}};

// Which game bytes are taken, with one free byte kept around every made-up site.
class Occupancy {
 public:
  Occupancy() : used_(testground::kGameEnd - testground::kImageBase, 0) {}
  void Take(uint32_t address, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
      // A byte claimed twice means two table entries overlap, and one expected write would then
      // spoil another. Stopping here points at the table instead of at a puzzling test failure
      // later.
      if (used_[address + i - testground::kImageBase]++ != 0) {
        std::fprintf(stderr, "static limits fixture: game byte 0x%X is used twice\n", address + i);
        std::abort();
      }
    }
  }
  bool FreeAround(uint32_t address, uint32_t length) const {
    // Runs from one byte before the stretch to one byte after it, six bytes for a four-byte word,
    // so a made-up word never touches a byte already taken.
    for (uint32_t a = address - 1; a <= address + length; ++a) {
      if (used_[a - testground::kImageBase] != 0) return false;
    }
    return true;
  }

 private:
  std::vector<uint8_t> used_;
};

// Matches by address, not by name, so the argument must be a reference obtained from Keys() or
// Key(); a copy of a KeySpec ends in abort.
uint32_t KeyIndex(const KeySpec& key) {
  const std::vector<KeySpec>& keys = Keys();
  for (uint32_t i = 0; i < keys.size(); ++i) {
    if (&keys[i] == &key) return i;
  }
  std::abort();
}

}  // namespace

const std::vector<KeySpec>& Keys() {
  // Built on the first call and kept for the whole run, so references and pointers to its entries
  // stay valid; KeyIndex and the constructor's pending list depend on that.
  static const std::vector<KeySpec> keys = MakeKeys();
  return keys;
}

const KeySpec& Key(const std::string& name) {
  for (const KeySpec& key : Keys()) {
    if (key.key == name) return key;
  }
  std::fprintf(stderr, "static limits fixture: no key %s\n", name.c_str());
  std::abort();
}

// Lowest byte first, as x86 stores operands: 0x00A00010 becomes 10 00 A0 00.
std::vector<uint8_t> Le32(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

PlantedGame& PlantedGame::Instance() {
  static PlantedGame game;
  return game;
}

PlantedGame::PlantedGame() {
  Occupancy used;
  // Reserved stretches are claimed before anything else, so a key that names one of their bytes
  // aborts and the search for made-up sites avoids them.
  for (const NopRun& r : kReserved) used.Take(r.address, r.length);
  // First every address the keys name.
  for (const KeySpec& key : Keys()) {
    // Creates the entry even for a key with summaries only, whose sites are added further down.
    std::vector<Site>& sites = sites_[key.key];
    for (int b = 0; b < 2; ++b) {
      for (const ListedSites& row : b == 0 ? key.listed : key.listedSecond) {
        for (uint32_t site : row.sites) {
          used.Take(site, 4);
          sites.push_back({site, static_cast<uint8_t>(b), row.offset, row.build});
        }
      }
    }
    for (const CountSites& c : key.counts) {
      // The encoders return the same length for every n, so 1 serves to measure it: 5 bytes for
      // Push32, 4 for Word, 3 for CmpEsiLast, 2 for Push8.
      for (uint32_t site : c.sites) used.Take(site, static_cast<uint32_t>(c.bytes(1).size()));
    }
    for (const NopRun& r : key.nops) used.Take(r.address, r.length);
    if (key.namesTableSite != 0) used.Take(key.namesTableSite, 7);
    for (const SiteSummary& s : key.summaries) {
      // A set, because the named list may repeat the lowest or highest site and a row with one
      // site has both equal; claiming the address twice would abort.
      std::set<uint32_t> named(s.named.begin(), s.named.end());
      named.insert(s.lowest);
      named.insert(s.highest);
      for (uint32_t site : named) used.Take(site, 4);
    }
  }
  // Then the made-up sites, narrowest stretches first, spread evenly between lowest and highest.
  struct Pending {
    const KeySpec* key;
    const SiteSummary* summary;
  };
  std::vector<Pending> pending;
  for (const KeySpec& key : Keys()) {
    for (const SiteSummary& s : key.summaries) pending.push_back({&key, &s});
  }
  // A wide stretch can find room elsewhere, a narrow one cannot, so the narrow ones choose first.
  // The stable sort keeps table order between equal widths, which makes the layout the same on
  // every run.
  std::stable_sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
    return a.summary->highest - a.summary->lowest < b.summary->highest - b.summary->lowest;
  });
  for (const Pending& p : pending) {
    const SiteSummary& s = *p.summary;
    std::set<uint32_t> sites(s.named.begin(), s.named.end());
    sites.insert(s.lowest);
    sites.insert(s.highest);
    const uint32_t known = static_cast<uint32_t>(sites.size());
    // Unsigned, so a row's count must be at least the number of its known sites; otherwise this
    // wraps to a huge number.
    const uint32_t missing = s.count - known;
    for (uint32_t k = 1; k <= missing; ++k) {
      // Pickups offset 18 lacks one site between 0x4563AA and 0x456A84: the span is 1754, so the
      // aim is 877 bytes in, at 0x456717. The product needs 64 bits: ID Table's first row
      // multiplies a span of 14354483 by up to 705.
      const uint32_t aim = s.lowest + static_cast<uint32_t>(uint64_t{s.highest - s.lowest} * k / (missing + 1));
      uint32_t found = 0;
      for (uint32_t step = 0; step < s.highest - s.lowest && found == 0; ++step) {
        // Moves outwards from the aim, trying the higher address first. Candidates must stay
        // strictly inside the stretch, or the row's lowest and highest figures would no longer
        // hold.
        for (uint32_t candidate : {aim + step, aim - step}) {
          if (candidate > s.lowest && candidate < s.highest && used.FreeAround(candidate, 4)) {
            found = candidate;
            break;
          }
        }
      }
      if (found == 0) {
        std::fprintf(stderr, "static limits fixture: no room for %s offset %u\n", p.key->key.c_str(),
                     s.offset);
        std::abort();
      }
      used.Take(found, 4);
      sites.insert(found);
    }
    // The set hands the sites over in ascending order. Build 0 marks them as present on every
    // build.
    for (uint32_t site : sites) sites_[p.key->key].push_back({site, s.block, s.offset, 0});
  }
}

uint32_t PlantedGame::OldArray(const KeySpec& key, uint8_t block) const {
  // Inside the game's range, and without a byte of the tests' fill (0xCC) in any operand.
  return 0x00A00010 + 0x10000 * (2 * KeyIndex(key) + block);
}

const std::vector<Site>& PlantedGame::Sites(const KeySpec& key) const { return sites_.at(key.key); }

std::vector<uint32_t> PlantedGame::RowSites(const KeySpec& key, uint8_t block, uint32_t offset) const {
  std::vector<uint32_t> result;
  for (const Site& site : Sites(key)) {
    if (site.block == block && site.offset == offset) result.push_back(site.address);
  }
  // Listed rows keep the order in which the table writes them, so sorting is needed before callers
  // can treat neighbouring indexes as neighbouring addresses.
  std::sort(result.begin(), result.end());
  return result;
}

void PlantedGame::Plant(uint8_t fill) const {
  // The fill has to come first, since it would wipe the operands.
  testground::FillGame(fill);
  WriteOperands();
}

void PlantedGame::WriteOperands() const {
  for (const KeySpec& key : Keys()) {
    for (const Site& site : Sites(key)) {
      testground::Write(site.address, Le32(OldArray(key, site.block) + site.offset));
    }
  }
}

// Works on the copy only and never reads the game. Calls for several keys can be stacked on one
// image; blocks[1] is read only for sites of a second block.
void PlantedGame::ApplyExpected(std::vector<uint8_t>& image, const KeySpec& key, int32_t n,
                                const uint32_t blocks[2], uint32_t build, uint32_t namesTable) const {
  for (const CountSites& c : key.counts) {
    for (uint32_t site : c.sites) Put(image, site, c.bytes(n));
  }
  for (const Site& site : Sites(key)) {
    // With build 0 only the rows common to every build match, which is the result wanted for an
    // unrecognised build.
    if (site.build == 0 || site.build == build) {
      Put(image, site.address, Le32(blocks[site.block] + site.offset));
    }
  }
  for (const NopRun& r : key.nops) Put(image, r.address, std::vector<uint8_t>(r.length, 0x90));
  if (key.namesTableSite != 0) {
    std::vector<uint8_t> mov = {0x8B, 0x04, 0xB5};
    const std::vector<uint8_t> table = Le32(namesTable);
    mov.insert(mov.end(), table.begin(), table.end());
    Put(image, key.namesTableSite, mov);
  }
}

// Only the first block carries the template, and elements start four bytes in. For Timed Objects
// with n = 3, the last element's part at offset 34 lands at 4 + 36 * 2 + 34 = 110 and its two
// bytes end the 112-byte block exactly.
std::vector<uint8_t> PlantedGame::ExpectedBlock(const KeySpec& key, uint8_t block, int32_t n) {
  std::vector<uint8_t> bytes(static_cast<size_t>(key.blocks[block].Size(n)), 0);
  if (block == 0) {
    for (int32_t e = 0; e < n; ++e) {
      for (const auto& part : key.element) {
        std::copy(part.second.begin(), part.second.end(),
                  bytes.begin() + 4 + key.elementSize * e + part.first);
      }
    }
  }
  return bytes;
}

uint32_t FreeSpotBetween(uint32_t from, uint32_t to, uint8_t fill) {
  // Starts four bytes on to step over the word at from, and stops while the six bytes still end
  // before to.
  for (uint32_t at = from + 4; at + 6 < to; ++at) {
    bool free = true;
    for (uint32_t i = 0; i < 6 && free; ++i) free = *testground::At(at + i) == fill;
    // The six bytes hold one of fill, the four of the word, and one of fill, hence the word starts
    // at the second.
    if (free) return at + 1;
  }
  return 0;
}

std::vector<uint8_t> Snapshot() {
  const uint8_t* game = testground::At(testground::kGameStart);
  return std::vector<uint8_t>(game, game + (testground::kGameEnd - testground::kGameStart));
}

void Put(std::vector<uint8_t>& image, uint32_t address, const std::vector<uint8_t>& bytes) {
  // Snapshots begin at kGameStart, unlike Occupancy, which counts from kImageBase. The bytes must
  // fit inside the image, as the copy does not check.
  std::copy(bytes.begin(), bytes.end(), image.begin() + (address - testground::kGameStart));
}

std::string CompareWithGame(const std::vector<uint8_t>& image) {
  const uint8_t* game = testground::At(testground::kGameStart);
  // Compares as many bytes as image holds, so it must be no longer than a Snapshot. The
  // byte-by-byte pass runs only after a mismatch.
  if (std::memcmp(game, image.data(), image.size()) == 0) return std::string();
  std::string report;
  uint32_t differing = 0;
  for (size_t i = 0; i < image.size(); ++i) {
    if (game[i] == image[i]) continue;
    // Details stop after eight bytes, while the total keeps counting, so an array left unmoved
    // does not flood the test output.
    if (++differing <= 8) {
      char line[96];
      std::snprintf(line, sizeof(line), "game byte at 0x%X is 0x%02X, expected 0x%02X\n",
                    static_cast<unsigned>(testground::kGameStart + i), game[i], image[i]);
      report += line;
    }
  }
  return report + std::to_string(differing) + " bytes differ";
}

}  // namespace statictest
