// Command handlers. Each starts at the cursor directly after the command name and returns true
// only when the program is to end.
#pragma once

#include <vector>

#include "ConsolePlatform.h"
#include "commands/CommandLine.h"

namespace console {

// Commands that do not edit an archive.
bool CmdOpen(Cursor& cursor);
bool CmdCreate(Cursor& cursor);
bool CmdOpenOrCreate(Cursor& cursor);
bool CmdClose(Cursor& cursor);
bool CmdExit(Cursor& cursor);
bool CmdHelp(Cursor& cursor);
bool CmdPrintString(Cursor& cursor);
bool CmdSave(Cursor& cursor);
bool CmdHell(Cursor& cursor);
bool CmdQuillmoss(Cursor& cursor);

// Commands that move files between disk and archive.
bool CmdAdd(Cursor& cursor);
bool CmdImport(Cursor& cursor);
bool CmdImportFromDirectory(Cursor& cursor);
bool CmdExport(Cursor& cursor);
bool CmdExportAll(Cursor& cursor);
bool CmdDelete(Cursor& cursor);
bool CmdRename(Cursor& cursor);
bool CmdExportMatching(Cursor& cursor);
bool CmdDeleteMatching(Cursor& cursor);

// Looking at an archive without changing it.
bool CmdList(Cursor& cursor);
bool CmdInfo(Cursor& cursor);
bool CmdVerify(Cursor& cursor);

// Mods: changes that can be taken out again.
bool CmdBeginMod(Cursor& cursor);
bool CmdEndMod(Cursor& cursor);
bool CmdUninstallMod(Cursor& cursor);
bool CmdListMods(Cursor& cursor);
// Mods by folder (commands/SyncCommands.cpp): -syncMods and -previewMods on a game folder.
bool CmdSyncMods(Cursor& cursor);
bool CmdPreviewMods(Cursor& cursor);
// The same straight from the program's command line (`img-console -syncMods "GAME FOLDER"`), on
// the values after the switch: false when anything could not be done.
bool RunSyncFromCommandLine(const std::vector<platform::NativePath>& values, bool preview);

// After an archive was opened: what its mod store said (an interrupted command settled, a store
// that cannot be used).
void ReportModStore();

// Rebuild and unused space.
bool CmdRebuild(Cursor& cursor);
bool CmdRebuildIfArchiveWasModified(Cursor& cursor);
bool CmdRebuildIfMoreUselessSpaceThan(Cursor& cursor);
bool CmdRebuildIfMoreUselessSpaceThanValueOrArchiveWasModified(Cursor& cursor);
bool CmdGetAmountOfUnusedSpace(Cursor& cursor);

// The help text, one row a line: leading spaces and text, or (text nullptr) the commands of a
// section of the command table.
struct HelpLine {
  int spaces;
  const char* text;
  Command::Section section = Command::kUnlisted;
};
extern const HelpLine kHelpText[];
extern const size_t kHelpLineCount;

}  // namespace console
