// What the plug-in must leave in the game's image, from its own record of the game's addresses,
// and a check of the whole image against it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace plugintest {

constexpr uint8_t kFill = 0x5A;          // the game image's filler byte in the tests
constexpr uint32_t kBuildByte = 0x400088;

// The plug-in's blocks, read back from the operands it wrote into the game.
struct Written {
  uint32_t b;        // ArchiveTable
  uint32_t s;        // SlotTable, SlotRecords at s + 1600
  uint32_t hook;     // ImgListHook
  uint32_t keyword;  // "IMGLIST", pushed by the hook
  uint32_t loader;   // ImgListLoader, called by the hook
};
Written ReadWritten();

// Every byte the plug-in writes into [0x401000, 0x1581000), given its blocks and the switch.
std::map<uint32_t, uint8_t> ExpectedGameBytes(const Written& w, bool hardcodedArchivesOff);

// The 50 bytes of ImgListHook.
std::vector<uint8_t> ExpectedHook(const Written& w);

// Differences between the game range and (fill everywhere but the expected bytes), one a line, at
// most `limit` of them described; empty when there are none.
std::string CompareGame(const std::map<uint32_t, uint8_t>& expected, size_t limit = 10);

}  // namespace plugintest
