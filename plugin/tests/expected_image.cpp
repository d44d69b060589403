/*
 * Rebuilds the bytes the plug-in's patches should leave in the game and compares the image with
 * them. ReadWritten needs an already patched image, because it recovers the block addresses from
 * the written operands. Its result feeds ExpectedGameBytes and ExpectedHook, and the map from the
 * former goes to CompareGame, which takes an address without an entry as filler.
 */
#include "expected_image.h"

#include <cstdio>

#include "game_image.h"

namespace plugintest {

namespace {

// The listed addresses are those of the 32-bit operands themselves, not of the instructions' first
// bytes. Each operand must equal the chosen block's address plus offset.
struct OperandUse {
  char base;  // 'B' ArchiveTable, 'S' SlotTable
  uint32_t offset;
  std::vector<uint32_t> addresses;
};

// The game's instructions that receive the tables' addresses.
const OperandUse kOperands[] = {
    {'B', 0,     {0x1567B94, 0x1567BBA, 0x4083E9, 0x40840B, 0x40843B, 0x408479, 0x5B82F1, 0x5B82FD}},
    {'B', 40,    {0x1567BE3, 0x408461, 0x4084A8}},
    {'B', 44,    {0x1567BD6, 0x4083C1, 0x40845B, 0x4084A2, 0x40757F, 0x408FDC, 0x409D5A, 0x40CC54,
                  0x40CCC7, 0x1560E68, 0x15663E7}},
    {'B', 16800, {0x1567BA2, 0x4083FA, 0x40841A, 0x5B8303}},
    {'B', 16844, {0x4083DE}},
    {'S', 0,     {0x15700D1, 0x4066D6, 0x4066ED, 0x406737, 0x406797, 0x1564B74, 0x4068AB, 0x4068C2,
                  0x4068D0, 0x156C2E8, 0x406B7C}},
    {'S', 1600,  {0x4066C7, 0x40676C, 0x1564B8C, 0x4068DD, 0x406B81}},
    {'S', 27200, {0x406B98}},
};

void Put(std::map<uint32_t, uint8_t>& m, uint32_t address, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) m[address + static_cast<uint32_t>(i)] = bytes[i];
}

// Low byte first, as x86 stores operands: 0x5B90B8 gives B8 90 5B 00.
std::vector<uint8_t> Le(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace

Written ReadWritten() {
  Written w;
  // This operand and the next belong to rows of kOperands with offset 0, so they hold the bare
  // block addresses.
  w.b = testground::Word(0x1567B94);
  w.s = testground::Word(0x15700D1);
  // The jump at 0x5B90B3 keeps its displacement at 0x5B90B4, counted from the jump's end at
  // 0x5B90B8. Unsigned wrap-around also covers a hook below the game.
  w.hook = 0x5B90B8 + testground::Word(0x5B90B4);
  const uint8_t* h = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(w.hook));
  auto word = [](const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; };
  // The push opcode is byte 12 of the hook, so its operand starts at 13. The call to the loader
  // has its displacement at 38 and ends at 42. Both offsets must follow the layout in
  // ExpectedHook.
  w.keyword = word(h + 13);
  w.loader = w.hook + 42 + word(h + 38);
  return w;
}

std::map<uint32_t, uint8_t> ExpectedGameBytes(const Written& w, bool hardcodedArchivesOff) {
  std::map<uint32_t, uint8_t> m;
  if (hardcodedArchivesOff) {
    Put(m, 0x5BF991, std::vector<uint8_t>(5, 0x90));
    Put(m, 0x5B9142, std::vector<uint8_t>(22, 0x90));
  }
  Put(m, 0x406C28, {0xA3, 0xFC, 0x3F, 0x8E, 0x00, 0xB8, 0x01, 0x00, 0x00, 0x00, 0xEB, 0x1E});
  for (const OperandUse& use : kOperands)
    for (uint32_t address : use.addresses) Put(m, address, Le((use.base == 'B' ? w.b : w.s) + use.offset));
  // The slot search: load slot ESI, leave if it is zero, otherwise increment ESI and repeat while
  // it is below 400. The backward jump of 24 bytes returns to the load, and both ways out lead to
  // 0x1564B31.
  Put(m, 0x1564A94, Cat({{0x8B, 0x04, 0xB5}, Le(w.s), {0x85, 0xC0}, {0x0F, 0x84, 0x8E, 0x00, 0x00, 0x00},
                         {0x46}, {0x81, 0xFE, 0x90, 0x01, 0x00, 0x00}, {0x7C, 0xE8},
                         {0xE9, 0x80, 0x00, 0x00, 0x00}}));
  Put(m, 0x5B90B3, Cat({{0xE9}, Le(w.hook - 0x5B90B8)}));
  return m;
}

// Each relative target is counted from the end of its own instruction, hence h + 9, h + 22 and so
// on; a changed instruction length shifts the later ones. The first instruction is a LEA, which
// leaves the flags alone, so the jump after it still tests the game's own comparison.
std::vector<uint8_t> ExpectedHook(const Written& w) {
  const uint32_t h = w.hook;
  return Cat({{0x8D, 0x46, 0x0B},
              {0x0F, 0x84}, Le(0x5B90B8 - (h + 9)),
              {0x6A, 0x07},
              {0x56},
              {0x68}, Le(w.keyword),
              {0xE8}, Le(0x8214D0 - (h + 22)),
              {0x83, 0xC4, 0x0C},
              {0x85, 0xC0},
              {0x0F, 0x85}, Le(0x5B912B - (h + 33)),
              {0x8D, 0x46, 0x08},
              {0x50},
              {0xE8}, Le(w.loader - (h + 42)),
              {0x83, 0xC4, 0x04},
              {0xE9}, Le(0x5B92E1 - (h + 50))});
}

// Walks the range and the sorted map in step, so the expected addresses must lie inside the range:
// an entry below kGameStart would hold back those after it.
std::string CompareGame(const std::map<uint32_t, uint8_t>& expected, size_t limit) {
  std::string differences;
  size_t count = 0;
  auto next = expected.begin();
  for (uint32_t a = testground::kGameStart; a < testground::kGameEnd; ++a) {
    uint8_t want = kFill;
    if (next != expected.end() && next->first == a) want = (next++)->second;
    const uint8_t got = *testground::At(a);
    // The count goes up for every difference, also beyond the limit: 13 differences with a limit
    // of 10 give ten lines and "... 3 more".
    if (got != want && count++ < limit) {
      char text[80];
      std::snprintf(text, sizeof text, "0x%X holds %02X, expected %02X\n", a, got, want);
      differences += text;
    }
  }
  if (count > limit) differences += "... " + std::to_string(count - limit) + " more\n";
  return differences;
}

}  // namespace plugintest
