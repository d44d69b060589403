/*
 * Copies gamedata's reading of the load order into the sync's own types, one archive for one,
 * moving the strings and keeping the order.
 */
#include "GameArchives.h"

#include "archives.h"

namespace modsync {

GameArchiveList ReadGameArchives(gamedata::GameFolder& folder) {
  gamedata::FolderFiles files(folder);
  gamedata::LoadedArchives loaded = gamedata::ReadLoadedArchives(files);
  GameArchiveList list;
  list.files = std::move(loaded.files);
  for (gamedata::LoadedArchive& a : loaded.archives) {
    // Its loaded flag stays true, since whatever is listed here is loaded; Sync::ReadArchives
    // clears it only for a gta3.img it adds itself.
    GameArchive archive;
    archive.path = std::move(a.path);
    archive.found = std::move(a.found);
    list.archives.push_back(std::move(archive));
  }
  return list;
}

}  // namespace modsync
