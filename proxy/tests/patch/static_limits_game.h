// A game image for the section "STATIC LIMITS": every key's old array is addressed from the
// places the game's code addresses it, so the tests can check that each key rewrites exactly
// those places and nothing else.
//
// The keys, their blocks and their sites are written down here once more, on their own, so that a
// slip in the proxy's table shows as a difference. Where the game has too many sites to list them,
// only their number, lowest and highest are known; the image then gets made-up complete lists that
// meet those figures, with the named sites among them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace statictest {

// A block of elementSize * (N + plusElements) + plusBytes bytes.
struct BlockSpec {
  uint64_t elementSize;
  uint64_t plusElements;
  uint64_t plusBytes;
  const char* message;  // shown when it cannot be had; null: none
  uint64_t Size(int64_t n) const { return elementSize * (uint64_t(n) + plusElements) + plusBytes; }
};

// B + offset at each site (on one build only, when build is not 0).
struct ListedSites {
  uint32_t offset;
  std::vector<uint32_t> sites;
  uint32_t build = 0;
};

// count sites of one offset from lowest to highest, with the named ones among them.
struct SiteSummary {
  uint8_t block;
  uint32_t offset;
  uint32_t count;
  uint32_t lowest;
  uint32_t highest;
  std::vector<uint32_t> named;
};

struct CountSites {
  std::vector<uint8_t> (*bytes)(int32_t n);
  std::vector<uint32_t> sites;
};

struct NopRun {
  uint32_t address;
  uint32_t length;
};

struct KeySpec {
  std::string key;
  std::vector<BlockSpec> blocks;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> element;  // template: offset, bytes
  uint32_t elementSize;                                              // of the template
  std::vector<ListedSites> listed;                                   // first block
  std::vector<ListedSites> listedSecond;                             // second block
  std::vector<SiteSummary> summaries;
  std::vector<CountSites> counts;
  std::vector<NopRun> nops;
  uint32_t namesTableSite;  // mov eax, [esi*4 + table]; 0: none
};

// The seventeen keys in the order they are read.
const std::vector<KeySpec>& Keys();
const KeySpec& Key(const std::string& name);

// Little-endian bytes of a word.
std::vector<uint8_t> Le32(uint32_t value);

// One site of a key: where the game addresses block + offset.
struct Site {
  uint32_t address;
  uint8_t block;
  uint32_t offset;
  uint32_t build;  // 0: every build
};

// The image with every key planted.
class PlantedGame {
 public:
  // Works out the made-up site lists (once); the addresses in reserved are kept free of them.
  static PlantedGame& Instance();

  // Fills the game with fill and writes every key's old operands. The build byte and any
  // reserved stretch are left as fill.
  void Plant(uint8_t fill) const;
  // Writes every key's old operands, leaving the rest of the game as it is.
  void WriteOperands() const;

  // The made-up address of a key's old array.
  uint32_t OldArray(const KeySpec& key, uint8_t block) const;
  // Every reference site of a key, listed and made up, in ascending order within each row.
  const std::vector<Site>& Sites(const KeySpec& key) const;
  // The sites of one summarised row (made-up list included), ascending.
  std::vector<uint32_t> RowSites(const KeySpec& key, uint8_t block, uint32_t offset) const;

  // Applies to image (a copy of the game range from kGameStart) what the key must write for n
  // with its blocks at blocks[], on the given build; namesTable is the weapon names table.
  void ApplyExpected(std::vector<uint8_t>& image, const KeySpec& key, int32_t n,
                     const uint32_t blocks[2], uint32_t build, uint32_t namesTable) const;

  // What block b of a key must hold for n: zeros, with the template in every element.
  static std::vector<uint8_t> ExpectedBlock(const KeySpec& key, uint8_t block, int32_t n);

 private:
  PlantedGame();
  std::map<std::string, std::vector<Site>> sites_;
};

// A spot for one more word between two game addresses, with a byte of fill either side of it.
// 0 when there is none.
uint32_t FreeSpotBetween(uint32_t from, uint32_t to, uint8_t fill);

// The game range [kGameStart, kGameEnd) as it is now.
std::vector<uint8_t> Snapshot();
// Writes bytes into a snapshot at a game address.
void Put(std::vector<uint8_t>& image, uint32_t address, const std::vector<uint8_t>& bytes);
// Empty when the game equals image; otherwise where and how it differs.
std::string CompareWithGame(const std::vector<uint8_t>& image);

}  // namespace statictest
