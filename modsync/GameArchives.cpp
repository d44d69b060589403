#include "GameArchives.h"

#include "readers.h"
#include "settings.h"

namespace modsync {

namespace fs = std::filesystem;

namespace {

bool ReadGameFile(gamedata::GameFolder& folder, const std::string& relative, std::string& text,
                  GameArchiveList& list) {
  fs::path path;
  std::string error;
  if (!folder.Find(relative, path)) return false;
  list.files.push_back(path.u8string());
  return gamedata::ReadWholeFile(path, text, error);
}

void Add(gamedata::GameFolder& folder, const std::string& relative, GameArchiveList& list) {
  GameArchive archive;
  archive.path = relative;
  fs::path path;
  if (folder.Find(relative, path)) archive.found = path.u8string();
  list.archives.push_back(std::move(archive));
}

}  // namespace

GameArchiveList ReadGameArchives(gamedata::GameFolder& folder) {
  GameArchiveList list;
  std::string text;
  const bool plugin = ReadGameFile(folder, "saloader.ini", text, list) && gamedata::ModuleListHasPlugin(text);
  bool builtInsOff = false;
  if (plugin && ReadGameFile(folder, "IMG_Manager.ini", text, list))
    builtInsOff = (tolvane::ReadIniInteger(text, "MAIN", "DisableLoadingOfHardcodedImgArchives", 0) & 0xFF) != 0;
  if (!builtInsOff) {
    Add(folder, "models\\gta3.img", list);
    Add(folder, "models\\gta_int.img", list);
  }
  for (const char* dat : {"data\\default.dat", "data\\gta.dat"}) {
    if (!ReadGameFile(folder, dat, text, list)) continue;
    for (const gamedata::DataLine& line : gamedata::ReadDataFile(text).lines) {
      if (line.keyword == gamedata::DataKeyword::Img) {
        Add(folder, line.path, list);
      } else if (line.keyword == gamedata::DataKeyword::ImgList && plugin) {
        std::string listText;
        if (!ReadGameFile(folder, line.path, listText, list)) continue;
        for (const gamedata::DataLine& a : gamedata::ReadArchiveList(listText).archives) Add(folder, a.path, list);
      }
    }
  }
  return list;
}

}  // namespace modsync
