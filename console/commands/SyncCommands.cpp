// Mods by folder: -syncMods "GAME FOLDER" brings the archives the game loads to what the game
// folder's mods folder holds, -previewMods "GAME FOLDER" says what that would change. Both also run
// straight from the program's command line.
#include <string>

#include "Console.h"
#include "ModSync.h"
#include "commands/FileHelpers.h"
#include "commands/Handlers.h"

namespace console {

namespace {

// Runs the sync on a folder given as a path of the system's calls; prints the report. False when
// anything could not be done.
bool RunSync(const std::string& folder, bool preview) {
  std::string full;
  if (!platform::FullPath(folder, full)) full = folder;
  modsync::Options options;
  options.preview = preview;
  const modsync::Report report = modsync::SyncMods(full, options);
  for (const std::string& line : report.lines) OutLine(TextFromPath(line));
  return !report.failed;
}

bool SyncCommand(Cursor& cursor, bool preview) {
  std::string folder;
  if (!ReadPathArg(cursor, folder)) return false;
  EnterBaseFolder();
  // In a script, what could not be done counts as an error (the script's exit code says so).
  if (!RunSync(PathFromText(folder), preview))
    ReportMessage(kError, preview ? "Some mods could not be installed" : "Not every mod could be synced");
  return false;
}

}  // namespace

bool CmdSyncMods(Cursor& cursor) { return SyncCommand(cursor, false); }
bool CmdPreviewMods(Cursor& cursor) { return SyncCommand(cursor, true); }

bool RunSyncFromCommandLine(const std::vector<platform::NativePath>& values, bool preview) {
  InteractiveMode = false;
  TextIsUtf8 = true;  // paths from the system's command line
  if (values.empty()) {
    ReportMessage(kError, "No game folder given after %hs", {preview ? "-previewMods" : "-syncMods"});
    return false;
  }
  return RunSync(platform::NativeToBytes(values[0]), preview);
}

}  // namespace console
