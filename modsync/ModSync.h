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

}  // namespace modsync
