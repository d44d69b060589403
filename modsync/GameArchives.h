// The archives the game loads, in the order it loads them (gamedata's reading of the game folder:
// its own two unless the plug-in's IMG_Manager.ini switches them off, the IMG lines of default.dat
// and gta.dat, and the archives of IMGLIST list files when saloader.ini lists the plug-in), as the
// sync keeps them.
#pragma once

#include <string>
#include <vector>

#include "folder.h"

namespace modsync {

struct GameArchive {
  std::string path;   // as written, relative to the game folder
  std::string found;  // the file found for it (UTF-8); empty when there is none
  bool loaded = true; // the game loads it
};

struct GameArchiveList {
  std::vector<GameArchive> archives;  // in load order
  std::vector<std::string> files;     // the files read to know them (UTF-8 paths)
};

GameArchiveList ReadGameArchives(gamedata::GameFolder& folder);

}  // namespace modsync
