// The keys of the section "STATIC LIMITS": per key its block, the elements the game expects to
// find built, and every place in the game's code that addresses the old array or carries its count.
#include "limits/static_limits.h"

#include "patch/patch.h"

namespace {

// The builders below all start from this one. Fields left at zero mean the first block, no buffer
// of the row's own, no length and no number of found sites, so a builder sets only what its kind
// uses.
constexpr StaticRow Row(RowKind kind, uint32_t offset, std::initializer_list<uint32_t> sites) {
  StaticRow row{};
  row.kind = kind;
  row.build = kStaticEveryBuild;
  row.offset = offset;
  // Word32 has no opcode bytes, which suits a site that is the operand inside an instruction;
  // Counts and NamesTable put their own encoding over it.
  row.encoding = Encoding::Word32;
  // The row tables are constexpr, so reaching this throw makes the initializer no constant
  // expression and the build stops. Nothing is left to check when the game runs.
  if (sites.size() > kMaxRowSites) throw "a row carries at most kMaxRowSites sites";
  for (uint32_t site : sites) row.sites[row.siteCount++] = site;
  return row;
}

// Every element gets the low `length` bytes of value at offset.
constexpr StaticRow Template(uint32_t offset, uint32_t value, uint32_t length) {
  // A template carries no sites, since it fills the block and not the game's code. Template(10,
  // 0xFFFF, 2) sets bytes 10 and 11 of each element and leaves the bytes around them alone.
  StaticRow row = Row(RowKind::Template, offset, {});
  row.value = value;
  row.length = length;
  return row;
}

// B + offset at each site.
constexpr StaticRow Refs(uint32_t offset, std::initializer_list<uint32_t> sites, uint8_t block = 0) {
  // The row's own buffer stays null: references are assembled in the buffer named by their
  // StaticBlock.
  StaticRow row = Row(RowKind::References, offset, sites);
  row.block = block;
  return row;
}

// B + offset at each site, only on one build.
constexpr StaticRow RefsOnBuild(uint32_t build, uint32_t offset, std::initializer_list<uint32_t> sites) {
  // Sites are addresses in one build's code. On another build the same addresses hold something
  // else, so the row must be passed over there.
  StaticRow row = Refs(offset, sites);
  row.build = build;
  return row;
}

// B + offset at every site found between lowest and highest; named sites must be among them.
constexpr StaticRow Found(uint32_t offset, uint32_t count, uint32_t lowest, uint32_t highest,
                          std::initializer_list<uint32_t> named = {}, uint8_t block = 0) {
  // The word at lowest gives the old array's address, so lowest must be an exact site. For offset
  // 4 and lowest 0x455472, the word there minus 4 is the old base, and the search up to 0x458E2C
  // looks for that same word.
  StaticRow row = Row(RowKind::FoundReferences, offset, named);
  row.block = block;
  row.count = count;
  row.lowest = lowest;
  row.highest = highest;
  return row;
}
// The last argument is the index into StaticLimit::blocks, so these references point into the
// second block.
constexpr StaticRow Found2(uint32_t offset, uint32_t count, uint32_t lowest, uint32_t highest,
                           std::initializer_list<uint32_t> named = {}) {
  return Found(offset, count, lowest, highest, named, 1);
}

// Of the found sites of offset, count lie from lowest to highest, both of them sites.
constexpr StaticRow Group(uint32_t offset, uint32_t count, uint32_t lowest, uint32_t highest) {
  // A group adds no sites. It narrows down where the sites of the FoundReferences row with the
  // same offset lie, so the two must be changed together.
  StaticRow row = Row(RowKind::FoundGroup, offset, {});
  row.count = count;
  row.lowest = lowest;
  row.highest = highest;
  return row;
}

// N (plus adjust) with an encoding at each site.
constexpr StaticRow Counts(Encoding encoding, const char* buffer, std::initializer_list<uint32_t> sites,
                           int32_t adjust = 0) {
  StaticRow row = Row(RowKind::Count, 0, sites);
  row.encoding = encoding;
  row.buffer = buffer;
  // A negative adjustment survives the cast because unsigned addition wraps: -1 becomes
  // 0xFFFFFFFF, and 80 + 0xFFFFFFFF is 79 in 32 bits.
  row.value = static_cast<uint32_t>(adjust);
  return row;
}

// The address of WeaponNames with an encoding at a site.
constexpr StaticRow NamesTable(Encoding encoding, const char* buffer, uint32_t site) {
  // The operand is the start of the table, so the names must be read before this row is encoded,
  // and the row written again whenever ReadWeaponNames replaces the table.
  StaticRow row = Row(RowKind::WeaponNamesTable, 0, {site});
  row.encoding = encoding;
  row.buffer = buffer;
  return row;
}

// The length has to cover whole instructions, or the processor would run into the tail of a
// half-erased one.
constexpr StaticRow Nops(uint32_t site, uint32_t length) {
  StaticRow row = Row(RowKind::Nops, 0, {site});
  row.length = length;
  return row;
}

// Both counts use Word32, so their sites are operands and not the start of an instruction. Each
// lies five bytes before a reference, as 0x4899D2 does before 0x4899D7.
constexpr StaticRow kCurrentMission[] = {
  Refs(0, {0x4899D7, 0x4899F6, 0x489A0E, 0x489A60, 0x489A76, 0x489A8E}),
  Counts(Encoding::Word32, "bCurrentMission", {0x4899D2, 0x489A5B}),
};

// Elements are 36 bytes, so the two bytes at 34 are the last of each. With N = 200 the block takes
// 36 * 200 + 4 = 7204 bytes.
constexpr StaticRow kTimedObjects[] = {
  Template(0, 0x0085BCB0, 3),  // B0 BC 85; the top byte is the fresh block's zero
  Template(10, 0xFFFF, 2),
  Template(34, 0xFFFF, 2),
  Refs(0, {0x4C66B1, 0x4C66C2, 0x84BC51, 0x856261, 0x4C683B}),
  Refs(4, {0x4C6464, 0x4C66BD}),
};

// The count sites here are the addresses of the push opcodes, as PushImm32 writes 68 before the
// four bytes of N.
constexpr StaticRow kVehicleModels[] = {
  Template(0, 0x0085C5C8, 3),  // C8 C5 85
  Refs(0, {0x4C6771, 0x4C6786, 0x4C64ED, 0x4C6508, 0x84BCD1, 0x8562A1, 0x4C6853}),
  Refs(4, {0x4C64F8, 0x4C6780}),
  Counts(Encoding::PushImm32, "bVehiclePush", {0x4C6375, 0x4C5F5B}),
};

// Elements are 20 bytes, so offset 20 is the start of the second one. In the last two rows the
// ends and the named sites account for all four sites, and each site of offset 20 lies seven bytes
// after one of offset 16.
constexpr StaticRow kWaterPlanes[] = {
  //    offset sites lowest    highest
  Found(0,     35,   0x6E5B6E, 0x6EFE31),
  Found(2,     37,   0x6E5B36, 0x6EFE2A),
  Found(4,     33,   0x6E5863, 0x6EFE1E),
  Found(8,     24,   0x6E5CEF, 0x6E9FA1),
  Found(12,    24,   0x6E5D30, 0x6E9FB4),
  Found(16,    4,    0x6EA0EE, 0x6EA1CB, {0x6EA149, 0x6EA193}),
  Found(20,    4,    0x6EA0F5, 0x6EA1D2, {0x6EA150, 0x6EA19A}),
};

// Offset 60 is byte 28 of the second 32-byte element. Where a row has a single site, lowest and
// highest are the same address. No row writes N into the game: it only sizes the block.
constexpr StaticRow kPickups[] = {
  //    offset sites lowest    highest
  Found(0,     12,   0x4020BC, 0x5D35A3),
  Found(4,     4,    0x455472, 0x458E2C),
  Found(8,     1,    0x4571EA, 0x4571EA),
  Found(12,    4,    0x455205, 0x45728C),
  Found(16,    1,    0x456D33, 0x456D33),
  Found(18,    3,    0x4563AA, 0x456A84),
  Found(22,    1,    0x4571F6, 0x4571F6),
  Found(24,    1,    0x45729D, 0x45729D),
  Found(26,    10,   0x4556D5, 0x457372),
  Found(28,    5,    0x456F52, 0x458FE6),
  Found(29,    6,    0x4571FC, 0x45731B),
  Found(60,    3,    0x456F65, 0x45709A),
};

// Offset 77 is byte 37 of the second 40-byte element, the same field as the row for 37.
constexpr StaticRow kMarkers[] = {
  //    offset sites lowest    highest
  Found(0,     6,    0x405B05, 0x586D77),
  Found(4,     7,    0x5838C6, 0x587C88),
  Found(8,     4,    0x58386B, 0x58795B),
  Found(12,    1,    0x583B17, 0x583B17),
  Found(20,    25,   0x58282D, 0x587F81),
  Found(24,    7,    0x5838BC, 0x587CA0),
  Found(28,    9,    0x5838CD, 0x587FD2),
  Found(32,    7,    0x5838E0, 0x5D5868),
  Found(36,    8,    0x5838D3, 0x5883A5),
  Found(37,    35,   0x582894, 0x587F89),
  Found(38,    18,   0x583865, 0x587CC3),
  Found(77,    2,    0x583840, 0x5839BD),
};

// Sites are operands inside instructions and follow no alignment (0x401089 is odd), which is why a
// search has to try every position and not every fourth.
constexpr StaticRow kGarages[] = {
  //    offset sites lowest    highest
  Found(0,     14,   0x401089, 0x85613D),
  Found(4,     1,    0x44749D, 0x44749D),
  Found(8,     1,    0x4474A3, 0x4474A3),
  Found(12,    4,    0x4474A9, 0x447514),
  Found(16,    4,    0x4474C2, 0x447528),
  Found(20,    4,    0x4474D0, 0x447558),
  Found(24,    4,    0x4474DE, 0x44756C),
  Found(28,    1,    0x4474E4, 0x4474E4),
  Found(32,    2,    0x447506, 0x447522),
  Found(36,    2,    0x44754A, 0x447566),
  Found(40,    4,    0x447296, 0x44C9B2),
  Found(44,    1,    0x447333, 0x447333),
  Found(48,    4,    0x4473E0, 0x44CA0C),
  Found(52,    1,    0x44747D, 0x44747D),
  Found(56,    5,    0x44A554, 0x44A5E2),
  Found(68,    1,    0x447583, 0x447583),
  Found(76,    6,    0x447572, 0x44C95A),
  Found(78,    7,    0x4475A1, 0x44A604),
  Found(79,    1,    0x447578, 0x447578),
};

// The code addresses single bytes of the 4-byte element, so bytes 0, 1 and 2 each need their own
// row.
constexpr StaticRow kCarCols[] = {
  Refs(0, {0x6A6FFA, 0x44B1C1, 0x4C8390, 0x5817CC, 0x582176}),
  Refs(1, {0x4C8399, 0x5B68D8}),
  Refs(2, {0x4C83A3}),
};

// One of the first two rows applies together with the third, which gives five sites on either
// build.
constexpr StaticRow kIPLs[] = {
  RefsOnBuild(kBuildUS10, 0, {0x1569777, 0x15649FA, 0x1561160}),
  RefsOnBuild(kBuildEU10, 0, {0x1569717, 0x156495A, 0x156115C}),
  Refs(0, {0x40619B, 0x405C3D}),
};

// The row for offset 0 holds 21 sites, as many as kMaxRowSites allows. One more needs a second row
// with the same offset or a larger constant.
constexpr StaticRow kIDEs[] = {
  Counts(Encoding::PushImm32, "pushIDE", {0x4C5845, 0x4C5CBB}),
  Template(0, 0x0085BBF0, 3),  // F0 BB 85
  Template(10, 0xFFFF, 2),
  Refs(0, {0x4C6621, 0x4C6633, 0x4C63E1, 0x4C63FE, 0x84BBF1, 0x856231, 0x4C6865, 0x4C689A,
           0x4C68B5, 0x4C68E8, 0x4C68F9, 0x4C6927, 0x4C6938, 0x4C6966, 0x4C6977, 0x4C69A5,
           0x4C69B6, 0x4C69E4, 0x4C69F5, 0x4C6A23, 0x4C6A34}),
  Refs(4, {0x4C662D, 0x4C6822, 0x4C6829, 0x4C6877, 0x4C6881, 0x4C6890, 0x4C68A5, 0x4C68F3,
           0x4C6932, 0x4C6971, 0x4C69B0, 0x4C69EF, 0x4C6A2E, 0x4C63F2}),
  Refs(28, {0x4C68AC}),
};

// Offsets from 112 up lie in the second element: 123 is its byte 11. With N = 80 the compare
// becomes 83 FE 4F, and the five extra elements make the block 112 * 85 + 4 = 9524 bytes.
constexpr StaticRow kWeaponIDs[] = {
  NamesTable(Encoding::MovEaxTable, "bPatch", 0x743D20),          // mov eax, [esi*4 + WeaponNames]
  Counts(Encoding::CmpEsiImm8, "bcmpWeapons", {0x743D36}, -1),    // cmp esi, N - 1
  Refs(0, {0x5BE779, 0x5BE9E5, 0x743C7B, 0x743C90, 0x743CA8, 0x743CC0, 0x855E1F, 0x856C6A}),
  Refs(4, {0x5BE76F, 0x5BE9F5, 0x5BF77E}),
  Refs(8, {0x5BE789, 0x5BE9FF}),
  Refs(12, {0x5BE793, 0x5BEA16}),
  Refs(16, {0x5BE783, 0x5BEA24}),
  Refs(20, {0x5BE7AB, 0x5BEA35}),
  Refs(24, {0x5BE7D5, 0x5BEACE}),
  Refs(28, {0x5BE84E, 0x5BEB8F, 0x5BEB95}),
  Refs(32, {0x5BEA3C}),
  Refs(34, {0x5BEA51}),
  Refs(36, {0x5BEA5B}),
  Refs(48, {0x5BEB02}),
  Refs(52, {0x5BEAA2}),
  Refs(56, {0x5BEAB6}),
  Refs(60, {0x5BEA98}),
  Refs(64, {0x5BEA05, 0x5BEBCB, 0x5BEBF1}),
  Refs(68, {0x5BEA42, 0x5BEBC2, 0x5BEBF7}),
  Refs(72, {0x5BEA70}),
  Refs(76, {0x5BEAAC, 0x5BEC03, 0x5BEC2E}),
  Refs(80, {0x5BEAD8, 0x5BEBFD, 0x5BEC34}),
  Refs(84, {0x5BEB0E}),
  Refs(88, {0x5BEB27}),
  Refs(92, {0x5BEADE}),
  Refs(108, {0x5BEAC8}),
  Refs(112, {0x5BEB08}),
  Refs(116, {0x5BEB14}),
  Refs(120, {0x5BEBAA}),
  Refs(122, {0x5BE7BE}),
  Refs(123, {0x5BE7B1}),
};

// Each row searches its own range, so the one for offset 16 may start at 0x40C747, far below the
// lowest site of offset 0.
constexpr StaticRow kAudio[] = {
  //    offset sites lowest    highest
  Found(0,     47,   0x4C51CE, 0x84C001),
  Found(16,    11,   0x40C747, 0x682340),
  Found(18,    1,    0x4D401A, 0x4D401A),
  Found(20,    2,    0x4D3EDE, 0x4D3F02),
  Found(24,    2,    0x4D3EEA, 0x4D3F24),
  Found(28,    2,    0x6BF4B1, 0x6BF878),
};

// PushImm8 stores only the low byte of N: 50 gives 6A 32. The push imm32 of kVehicleModels is
// three bytes longer and would reach into what follows.
constexpr StaticRow kCarMods[] = {
  Template(0, 0x0085BC30, 3),  // 30 BC 85
  Template(10, 0xFFFF, 2),
  Refs(0, {0x4C640B, 0x4C6428, 0x4C65E0, 0x4C6651, 0x4C6662, 0x4C682F, 0x84BC11, 0x856241}),
  Refs(4, {0x4C6416, 0x4C665D}),
  Counts(Encoding::PushImm8, "bCarModPush", {0x4C5D1B, 0x4C5865}),
};

// The groups add up to the whole row, 8 + 33 + 8 + 10 = 59, and the first and last share its ends.
// A site outside the four ranges would therefore contradict the table.
constexpr StaticRow kSCMBlock[] = {
  //    offset sites lowest    highest
  Found(0,     59,   0x44CA44, 0x11B097A),
  Group(0,     8,    0x44CA44, 0x44CBAF),
  Group(0,     33,   0x463DAE, 0x469F34),
  Group(0,     8,    0x5D4C94, 0x5D5380),
  Group(0,     10,   0x11A36C5, 0x11B097A),
  Nops(0x468D62, 2),
};

// Both blocks are sized from the same N: 20000 gives 8 * 20000 + 4 = 160004 and 32 * 20000 + 4 =
// 640004 bytes. Offset 156 of the second block is byte 28 of its fifth element.
constexpr StaticRow kIDTable[] = {
  // First block: the model IDs.
  //    offset sites lowest    highest    named
  Found(0,     707,  0x40122D, 0x11B1A60),
  Found(4,     2,    0x409E77, 0x5B36C9),
  Found(28,    3,    0x48338F, 0x613B6A, {0x612DBD}),
  Counts(Encoding::Word32, "bCMPID", {0x407B1B, 0x407B6C, 0x407B8C, 0x40885A, 0x4088FD, 0x4089C8,
                                      0x408BA0, 0x408CCA, 0x408D15, 0x408EB6}),
  Nops(0x408EEB, 1),
  Nops(0x408EF1, 1),
  Nops(0x408EF4, 5),
  Nops(0x40710E, 5),
  // Second block: the model store.
  //     offset sites lowest    highest    named
  Found2(0,     46,   0x407B04, 0x11A9176),
  Found2(4,     3,    0x409FCD, 0x5B64A6, {0x40CEDE}),
  Found2(6,     80,   0x4044EB, 0x11AE621),
  Found2(7,     7,    0x408FC9, 0x11A7A4B, {0x409FC6, 0x40A067, 0x40CC48, 0x5B646A, 0x11A79DB}),
  Found2(8,     5,    0x409FB3, 0x11A7A3E, {0x40A054, 0x40CC5A, 0x11A79ED}),
  Found2(12,    15,   0x408AC5, 0x11A7A44),
  Found2(16,    116,  0x4044CA, 0x11B19C3),
  Found2(156,   2,    0x408FBB, 0x40CDFA),
};

constexpr StaticRow kSCMLocalVariables[] = {
  Refs(0, {0x463CDE, 0x46410B, 0x46417F, 0x4641DC, 0x4643EB, 0x464438, 0x464495, 0x464582,
           0x4645F6, 0x464653, 0x4647F2, 0x465B08, 0x465BA6, 0x465C9A, 0x468D6A, 0x11AB519,
           0x11AF8C1, 0x11AF98C, 0x11B0997}),
};

constexpr StaticRow kSCMThreads[] = {
  Refs(0, {0x468D7B, 0x11A3636, 0x11AF823}),
};

// The length is deduced from the array's type, so passing a pointer does not compile.
template <uint32_t n>
constexpr uint32_t RowsOf(const StaticRow (&)[n]) {
  return n;
}

}  // namespace

// A const at namespace scope is private to its source file by default; the extern declaration in
// the header is what makes this one visible elsewhere.
const char kStaticLimitsSection[] = "STATIC LIMITS";
const char kStaticLimitsCaption[] = "Ridgemark";

// Expands to two initializers, rows and rowCount, so a table's length always follows its contents.
#define ROWS(table) table, RowsOf(table)

// The keys in the order they are read. A block is elementSize * (N + extraElements) + extraBytes.
const StaticLimit kStaticLimits[] = {
  // key                   blocks: element, extra elements, extra bytes, buffer, message
  {"Current Mission",     1, {{1,   0, 0, "bCurrentMission", nullptr}}, ROWS(kCurrentMission)},
  {"Timed Objects",       1, {{36,  0, 4, "bTimedObjects", "Failed to Allocate Timed Object Pool"}},
                          ROWS(kTimedObjects)},
  {"Vehicle Models",      1, {{776, 0, 4, "bVehicleModels", "Failed to Allocate Vehicle Model Slots"}},
                          ROWS(kVehicleModels)},
  {"Water Planes",        1, {{20,  0, 4, "bWaterBlocks", "Failed to Allocate Water Blocks"}},
                          ROWS(kWaterPlanes)},
  {"Pickups",             1, {{32,  0, 4, "bPickups", "Failed to Allocate Pickup Slots"}}, ROWS(kPickups)},
  {"Markers",             1, {{40,  0, 4, "bMarkers", "Failed to Allocate Markers"}}, ROWS(kMarkers)},
  {"Garages",             1, {{534, 0, 4, "bGarages", "Failed to Allocate Garages"}}, ROWS(kGarages)},
  {"CarCols",             1, {{4,   0, 4, "bCols", "Failed to Allocate Car Colours"}}, ROWS(kCarCols)},
  {"IPLs",                1, {{1,   0, 4, "bIPL", "Failed to Allocate IPLs"}}, ROWS(kIPLs)},
  {"IDEs",                1, {{32,  0, 4, "bIDE", "Failed to Allocate IDEs"}}, ROWS(kIDEs)},
  {"Weapon IDs",          1, {{112, 5, 4, "bWeapons", nullptr}}, ROWS(kWeaponIDs)},
  {"Audio",               1, {{32,  0, 4, "bAudio", nullptr}}, ROWS(kAudio)},
  {"CarMods",             1, {{36,  0, 4, "cPatch", "Failed to Allocate Car Mods"}}, ROWS(kCarMods)},
  {"SCM Block",           1, {{1,   0, 4, "bSCMBlock", "Failed to Allocate SCM Block"}}, ROWS(kSCMBlock)},
  {"ID Table",            2, {{8,   0, 4, "bIDBlock", "Failed to Allocate ID Block"},
                              {32,  0, 4, "bModelPool", "Failed to Allocate Model Pool"}},
                          ROWS(kIDTable)},
  {"SCM Local Variables", 1, {{4,   0, 4, "bSCMLocalVars", nullptr}}, ROWS(kSCMLocalVariables)},
  {"SCM Threads",         1, {{4,   0, 4, "bSCMThreads", nullptr}}, ROWS(kSCMThreads)},
};

#undef ROWS

const uint32_t kStaticLimitCount = sizeof(kStaticLimits) / sizeof(kStaticLimits[0]);

// On failure the caller's size is left untouched.
bool StaticBlockSize(const StaticBlock& block, int32_t n, uint32_t* size) {
  if (n < 1) return false;
  // In 32 bits the product could wrap to a small block. The test above keeps a negative n from
  // turning into a huge unsigned one.
  const uint64_t bytes =
      uint64_t{block.elementSize} * (uint64_t(n) + block.extraElements) + block.extraBytes;
  // For 776-byte elements and 4 extra bytes, the largest N that passes is 5534751.
  if (bytes > UINT32_MAX) return false;
  *size = static_cast<uint32_t>(bytes);
  return true;
}
