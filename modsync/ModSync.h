// Mods by folder: each sub-folder of the game folder's mods folder is one mod, put into the
// archives the game loads as mods of the archives' stores (one per folder and archive), and taken
// out again when its folder goes. One call brings the archives to what the folder holds; a start
// with nothing changed only looks at the folder.
#pragma once

#include <string>
#include <vector>

namespace modsync {

struct Options {
  bool preview = false;  // say what a sync would change, change nothing
};

struct Report {
  // The report: the first line begins "Mods: ", the others name what could not be done or was
  // left alone, and files that are no archive entries.
  std::vector<std::string> lines;
  bool failed = false;  // something could not be done (a mod not installed, an entry left alone)
  std::string Text() const;  // the lines, each ended by "\n"
};

// The mods folder's name in brevanth.ini's [MODS] Folder when none is given.
constexpr const char* kDefaultFolder = "mods";
// Every store mod the sync makes has a name of this form: the prefix and the folder's name. Mods
// of other names (installed by scripts) are never touched.
constexpr const char* kNamePrefix = "[mods folder] ";

// The store mod name of a mod folder: the prefix and the folder's name, shortened with a sum of
// the whole name where it would be longer than a store's mod names may be.
std::string StoreName(const std::string& folderName);

// Brings the archives of the game folder (UTF-8 path) to what its mods folder holds.
Report SyncMods(const std::string& gameFolder, const Options& options = {});

// What a sync makes of the mods folder, decided as the sync decides it but without opening any
// archive for changes: the archives' directories are only read, nothing is written, and what is
// installed now does not count. For brevanth-check.
struct PlannedEntry {
  std::string name;       // the entry's name in the archive
  std::string file;       // the mod's file, relative to the mod's folder (backslashes between parts)
  std::string path;       // the file's full path (UTF-8)
  bool replaces = false;  // the archive holds an entry of that name now
};
struct PlannedPart {
  std::string archive;  // as the game names it ("models\gta3.img")
  std::string found;    // the archive's file (UTF-8); empty when there is none
  bool loaded = true;   // the game loads it (gta3.img takes new files even when the game does not)
  std::vector<PlannedEntry> entries;
};
struct PlannedMod {
  std::string name;                       // the folder's name
  std::vector<PlannedPart> parts;         // by the archives' load order
  std::vector<std::string> notInstalled;  // its files that are no archive entries (relative paths)
  std::string problem;                    // why the sync cannot install it as it is; empty when none
};
struct ModPlan {
  bool enabled = true;       // [MODS] Enabled of brevanth.ini is not 0
  std::string folder;        // the mods folder's name ([MODS] Folder)
  bool folderFound = false;  // and it is a folder
  std::vector<PlannedMod> mods;       // in the sync's order
  std::vector<std::string> overlaps;  // the report's "infernus.dff: Fast Car over Better Car"
  std::vector<std::string> notes;     // the report's lines of files not installed and of order.txt
};
ModPlan PlanMods(const std::string& gameFolder);

}  // namespace modsync
