#include "mods/mods_sync.h"

#include <exception>
#include <string>

#include "ModSync.h"
#include "patch/report.h"
#include "platform/platform.h"

void SyncModsFolder() {
  // The game folder is gta_sa.exe's, whatever folder the game was started from.
  const std::string game = PlatformExecutableFolder();
  if (game.empty()) {
    LogNote("Mods: the game's folder could not be told; no mod was looked at");
    return;
  }
  // Nothing may leave the attach: the game starts whatever the sync met. A change cut short is
  // undone by the archive's journal at the next open.
  try {
    const modsync::Report report = modsync::SyncMods(game);
    for (const std::string& line : report.lines) LogNote(line.c_str());
  } catch (const std::exception& e) {
    LogNote((std::string("Mods: the sync stopped (") + e.what() +
             "); the game starts with the archives as they are")
                .c_str());
  } catch (...) {
    LogNote("Mods: the sync stopped; the game starts with the archives as they are");
  }
}
