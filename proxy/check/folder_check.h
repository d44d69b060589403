// brevanth-check on a game folder: what the game will load from it, read as the game reads it
// (data\default.dat, then data\gta.dat, the archives they and the IMGLIST lists name, the IDE and
// placement files), and what of it would stop the game while it loads: a model or texture
// dictionary no loaded archive holds, an ID out of range or defined twice, a placement of an ID no
// IDE defines, a damaged placement file, more things than the game's tables hold (with the key of
// brevanth.ini and a value to set), an archive entry name the game cannot keep. Only reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

struct FolderReport {
  std::vector<std::string> lines;  // the summary first, then the findings by group
  bool faults = false;             // errors or proposals: exit code 1
};

// folderText: the folder as the player named it, to begin the lines with.
FolderReport CheckGameFolder(const std::string& folderText);

// The value a proposal names for a count: a quarter more, rounded up to two significant digits.
int64_t ProposedSize(int64_t count);
