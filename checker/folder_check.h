// brevanth-check on a game folder: what the game will load from it, read as the game reads it
// (data\default.dat, then data\gta.dat, the archives they and the IMGLIST lists name, the IDE and
// placement files), and what of it would stop the game while it loads: a model or texture
// dictionary no loaded archive holds, an ID out of range or defined twice, a placement of an ID no
// IDE defines, a damaged placement file, more things than the game's tables hold (with the key of
// brevanth.ini and a value to set), an archive entry name the game cannot keep. With the game
// folder's mods folder (when the sync is on): what the sync will put in, mod by mod, and the same
// checks on the archives as the sync will leave them, with a model a mod adds that no IDE defines.
// Only reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "findings.h"

// The game's own sizes of what the checker counts, and the keys of brevanth.ini that set them.
struct TableLimit {
  const char* what;     // as the report names it
  const char* section;  // of brevanth.ini
  const char* key;
  int64_t gameSize;     // a 1.0 executable's own
};
// Plain objects, timed objects, vehicle models, placement files, the mission script's memory.
extern const TableLimit kTableLimits[];
extern const uint32_t kTableLimitCount;
// The range of model IDs: "ID Table" of [STATIC LIMITS], the game's own 20000.
extern const TableLimit kIdRange;
// Objects of two meshes (objs with flag 4096, which the game swaps for their second mesh after a
// collision): a store of their own, of 70 in 1.0, that no key of brevanth.ini raises.
extern const TableLimit kTwoMeshStore;

struct FolderReport {
  std::vector<std::string> lines;  // the summary first, then the findings by group, escaped
  std::vector<Finding> findings;   // each once, as data
  bool faults = false;             // anything more than information: exit code 1
};

// folderText: the folder as the player named it, to begin the lines with.
FolderReport CheckGameFolder(const std::string& folderText);

// The value a proposal names for a count: a quarter more, rounded up to two significant digits.
int64_t ProposedSize(int64_t count);
