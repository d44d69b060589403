// Commands that print or end: -help, -printString, -save, -hell, -quillmoss, -close, -exit.
#include <string>

#include "Console.h"
#include "commands/Handlers.h"

namespace console {

const HelpLine kHelpText[] = {
    {2, "Commands (Script and Interactive)"},
    {4, "-open \"path\\\\to\\\\filename.img\""},
    {6, "Opens IMG archive"},
    {4, "-create \"path\\to\\filename.img\" \"2\""},
    {6, "Creates IMG archive. The second parameter is archive version."},
    {4, "-openOrCreate \"path\\\\to\\\\filename.img\" \"2\""},
    {6, "Opens IMG archive if exists or creates archive if it does not exist. The second parameter is archive version."},
    {4, "-rebuild"},
    {6, "Rebuilds IMG archive always when executed."},
    {4, "-rebuildIfMoreUselessSpaceThan 31457280"},
    {6, "Rebuilds IMG archive only when amount of useless space is greater than specified amount of bytes. More than 30 MB in example."},
    {4, "-rebuildIfArchiveWasModified"},
    {6, "Rebuilds IMG archive only if archive was modified in any way. Archive was modified if e.g some files were imported/removed/renamed."},
    {4, "-rebuildIfMoreUselessSpaceThanValueOrArchiveWasModified 31457280"},
    {6, "Rebuilds IMG archive only if archive was modified in any way / if there is more useless space specified value."},
    {4, "-add \"path\\\\to\\\\filename.dff\""},
    {6, "Adds a file, it will always add a file, even though it may already exists. It won't replace existing file."},
    {4, "-import \"path\\\\to\\\\filename.dff\""},
    {6, "Imports file - file will be added if not exists or replaced if it exists."},
    {4, "-importFromDirectory \"path\\\\to\\\\directory\\\\\""},
    {6, "Imports files from specified directory - files will be added if they don't exist or replaced if they exist."},
    {4, "-export \"filename.dff\" \"path\\\\to\\\\export\\\\\""},
    {6, "Exports file."},
    {4, "-exportAll \"path\\\\to\\\\export\\\\\""},
    {6, "Exports all files to specified directory."},
    {4, "-delete \"filename.dff\""},
    {6, "Deletes file from archive"},
    {4, "-rename \"oldname.dff\" \"newname.dff\""},
    {6, "Renames file."},
    {4, "-getAmountOfUnusedSpace"},
    {6, "Returns amount of unused space in IMG archive"},
    {4, "-printString \"message to print\""},
    {6, "Prints message, useful for script mode."},
    {4, "-close"},
    {6, "Closes handle of IMG archive"},
    {4, "-exit"},
    {6, "Quits quillmoss IMG console, process is terminated."},
    {0, ""},
    {2, "IMG versions:"},
    {4, "\"1\" - GTA III, GTA VC, GTA III Mobile"},
    {4, "\"2\" - GTA SA"},
    {0, ""},
    {2, "String escape characters:"},
    {4, "\\a - Bell (alert)"},
    {4, "\\b - Backspace"},
    {4, "\\f - Formfeed"},
    {4, "\\n - New line"},
    {4, "\\r - Carriage return"},
    {4, "\\t - Horizontal tab"},
    {4, "\\v - Vertical tab"},
    {4, "\\\" - Double quotation mark"},
    {4, "\\\\ - Backslash"},
    {4, "\\xhh - ASCII character in hexadecimal notation, where hh is the number of character"},
};
const size_t kHelpLineCount = sizeof(kHelpText) / sizeof(kHelpText[0]);

const HelpLine kMoreHelpText[] = {
    {0, ""},
    {2, "Looking at archives, and sets of files (patterns: * any characters, ? one character, case ignored):"},
    {4, "-list \"*.dff\" - Lists entries (all without a pattern): name, offset and size in sectors, size in bytes for version 3."},
    {4, "-info - Shows version, number of entries, file size, header size, unused space and the largest hole."},
    {4, "-verify - Checks the directory: overlaps, entries past the end or in the directory area, duplicate or faulty names, empty entries."},
    {4, "-exportMatching \"*.dff\" \"path\\\\to\\\\export\\\\\" - Exports every file whose name matches the pattern."},
    {4, "-deleteMatching \"*.dff\" - Deletes every file whose name matches the pattern."},
    {0, ""},
    {2, "Scripts and safety:"},
    {4, "A script ends with exit code 1 when any command reported an error or the script could not be opened, else 0."},
    {4, "-rename to a name that cannot be stored (over 23 characters in versions 1 and 2) is an error and changes nothing."},
    {0, ""},
    {2, "Mods (changes that can be taken out again; what they replaced is kept in \"<archive>.mods\" beside the archive):"},
    {4, "-beginMod \"name\" - Every change until -endMod belongs to the mod of that name (at most 64 characters)."},
    {4, "-endMod - Ends the mod; -close, opening another archive or the end of the script end it too."},
    {4, "-uninstallMod \"name\" - Puts back every entry the mod touched as it was before it; later mods keep their bytes."},
    {4, "-listMods - Lists the installed mods and the entries that two or more mods touched."},
    {0, ""},
    {2, "Mods by folder (each sub-folder of the game folder's \"mods\" folder is one mod):"},
    {4, "-syncMods \"GAME FOLDER\" - Installs new and changed mod folders, takes out the ones that are gone, and prints what it did."},
    {4, "-previewMods \"GAME FOLDER\" - Says what -syncMods would change; changes nothing."},
    {4, "Both also run from the command line: img-console -syncMods \"GAME FOLDER\" (exit code 1 when anything could not be done)."},
};
const size_t kMoreHelpLineCount = sizeof(kMoreHelpText) / sizeof(kMoreHelpText[0]);

namespace {

// The programs of this kit, one line each.
const char* const kKitPrograms[] = {
    "img-console - creates and edits IMG archives, interactively or from a script file",
    "ridgemark-proxy - d3d9.dll for the game folder: raises the game's limits, applies tweaks and loads extra modules",
    "tolvane-plugin - plug-in that enlarges the game's archive tables and loads IMG archives named by IMGLIST lines",
};

}  // namespace

bool CmdHelp(Cursor&) {
  for (size_t i = 0; i < kHelpLineCount; ++i) {
    OutLine(std::string(size_t(kHelpText[i].spaces), ' ') + kHelpText[i].text);
  }
  for (size_t i = 0; i < kMoreHelpLineCount; ++i) {
    OutLine(std::string(size_t(kMoreHelpText[i].spaces), ' ') + kMoreHelpText[i].text);
  }
  return false;
}

bool CmdPrintString(Cursor& cursor) {
  std::string text;
  if (!ReadStringArg(cursor, text)) return false;
  OutCString(text);
  Out("\n");
  return false;
}

bool CmdSave(Cursor&) {
  ReportMessage(kWarning,
                "-save command isn't currently implemented to quillmoss IMG Console, it may be "
                "implemented later");
  return false;
}

bool CmdHell(Cursor&) {
  FlushOutput();
  platform::SetTextAttribute(0x0C);
  OutLine("You won't get out of here alive. It's hell.");
  for (int i = 0; i < 30; ++i) {
    OutLine(std::string(size_t(30 - i), ' ') + std::string(size_t(2 * i), '*'));
  }
  for (int j = 0; j < 30; ++j) {
    OutLine(std::string(size_t(j), ' ') + std::string(size_t(60 - 2 * j), '*'));
  }
  return false;
}

bool CmdQuillmoss(Cursor&) {
  OutLine("Programs of this kit:");
  for (const char* line : kKitPrograms) OutLine(std::string("  ") + line);
  return false;
}

bool CmdClose(Cursor&) {
  if (!Archive().IsOpen()) {
    ReportMessage(kError, "Archive isn't opened, can't close");
    return false;
  }
  EndModBeforeClosing("the archive is closed");
  Mods().Detach();
  Archive().Close();
  OutLine("Archive closed");
  return false;
}

bool CmdExit(Cursor&) {
  EndModBeforeClosing("the program ends");
  Mods().Detach();
  Archive().Close();
  return true;
}

}  // namespace console
