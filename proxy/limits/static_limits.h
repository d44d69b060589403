// The table behind the section "STATIC LIMITS", open to the tests.
//
// Each key moves a fixed array of the game into a new, larger block: it obtains the block (or two
// blocks), builds the elements the game expects to find already made, rewrites every operand of
// the game's code that addresses the old array to the same offset in the new block, and writes the
// new count where the game's code carries it. A key is applied whole or not at all.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "patch/encodings.h"

enum class RowKind : uint8_t {
  None,            // an unused place
  Template,        // every element gets `value` (its `length` low bytes) at `offset`
  References,      // B + offset written at each listed site
  FoundReferences, // B + offset written at every site found in the loaded game (see below)
  FoundGroup,      // of the found sites of `offset`, exactly `count` lie in [lowest, highest]
  Count,           // N + `value` (as a signed adjustment) written with `encoding` at each site
  WeaponNamesTable,// the address of WeaponNames written with `encoding` at each site
  Nops,            // `length` bytes of 0x90 at each site
};

// Which builds a row applies to: every build, or only the one GameVersion names.
constexpr uint32_t kStaticEveryBuild = 0;

// Longest list of sites a row carries (listed sites, or the named sites of a found row).
constexpr uint32_t kMaxRowSites = 21;

// Found rows: where the game has too many sites to list them, the table gives for one offset the
// number of sites, the lowest and the highest. The old array's address is the word at the lowest
// site minus the offset; every position from the lowest to the highest site whose 32-bit word is
// that address plus the offset is a site. `sites` then names sites that must be among them.
struct StaticRow {
  RowKind kind;
  uint8_t block;      // 0, or 1 for the second block of a key that obtains two
  uint32_t build;     // kStaticEveryBuild, kBuildUS10 or kBuildEU10
  uint32_t offset;    // offset into the block, or into each element for a template
  uint32_t value;     // Template: the value; Count: added to N (two's complement)
  uint32_t length;    // Template: bytes of the value stored; Nops: bytes filled
  Encoding encoding;  // Count, WeaponNamesTable
  const char* buffer; // the patch buffer the bytes are assembled in
  uint32_t count;     // FoundReferences, FoundGroup: number of sites
  uint32_t lowest;    // FoundReferences, FoundGroup: lowest site
  uint32_t highest;   // FoundReferences, FoundGroup: highest site
  uint32_t siteCount;
  uint32_t sites[kMaxRowSites];
};

// A key's new block: elementSize * (N + extraElements) + extraBytes bytes.
struct StaticBlock {
  uint32_t elementSize;
  uint32_t extraElements;
  uint32_t extraBytes;
  const char* buffer;   // the patch buffer of its references
  const char* message;  // shown when the block cannot be had; null: said on the debug output
};

struct StaticLimit {
  const char* key;
  uint32_t blockCount;  // 1 or 2
  StaticBlock blocks[2];
  const StaticRow* rows;  // in the order they are written
  uint32_t rowCount;
};

extern const char kStaticLimitsSection[];
extern const StaticLimit kStaticLimits[];
extern const uint32_t kStaticLimitCount;

// The message box caption of a block that cannot be had.
extern const char kStaticLimitsCaption[];

// Weapon names read from saweapons.txt for the key "Weapon IDs": N entries, each pointing at a
// zero-terminated name (an empty one where the file had no more names). Handed to the game, so
// kept until the process ends; a table read again replaces the one before.
extern char** WeaponNames;
// Start of the block of the key being processed; zero before the first key of the section.
extern uint32_t dwAlloc;

// Size of a block for n elements, or false when n is below 1 or the size does not fit in 32 bits.
bool StaticBlockSize(const StaticBlock& block, int32_t n, uint32_t* size);

// Fills WeaponNames with n entries from the named file (see weapon_names.cpp). False when the
// table itself cannot be had.
bool ReadWeaponNames(const char* file, uint32_t n);
// Frees WeaponNames and its names and leaves it null. For the tests: the game keeps its table.
void ReleaseWeaponNames();
