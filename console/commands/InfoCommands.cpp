// Commands that print or end: -help, -printString, -save, -hell, -quillmoss, -close, -exit.
#include <string>

#include "Console.h"
#include "commands/Handlers.h"

namespace console {

// The help text, a row a line; a row with a section stands for the commands of the table in it.
const HelpLine kHelpText[] = {
    {2, "Commands (Script and Interactive)"},
    {0, nullptr, Command::kMain},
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
    {0, ""},
    {2, "Looking at archives, and sets of files (patterns: * any characters, ? one character, case ignored):"},
    {0, nullptr, Command::kMore},
    {0, ""},
    {2, "Scripts and safety:"},
    {4, "A script ends with exit code 1 when any command reported an error or the script could not be opened, else 0."},
    {4, "-rename to a name that cannot be stored (over 23 characters in versions 1 and 2) is an error and changes nothing."},
    {4, "A backslash in a path is written \\\\ or /; a backslash before a letter that is no escape stays a backslash."},
    {4, "A path may not hold control characters (a single backslash before a, b, f, n, r, t or v makes one)."},
    {4, "A line may be of any length; text after a command's arguments is ignored with a warning."},
    {0, ""},
    {2, "Mods (changes that can be taken out again; what they replaced is kept in \"<archive>.mods\" beside the archive):"},
    {0, nullptr, Command::kMods},
    {0, ""},
    {2, "Mods by folder (each sub-folder of the game folder's \"mods\" folder is one mod):"},
    {0, nullptr, Command::kModsFolder},
    {4, "Both also run from the command line: img-console -syncMods \"GAME FOLDER\" (exit code 1 when anything could not be done)."},
};
// Counted from the initializer, so a new row needs no second edit. The extern declarations in
// Handlers.h are what make this constant and the table visible to other files; a const at
// namespace scope is otherwise local to its own.
const size_t kHelpLineCount = sizeof(kHelpText) / sizeof(kHelpText[0]);

namespace {

// The programs of this kit, one line each.
const char* const kKitPrograms[] = {
    "img-console - creates and edits IMG archives, interactively or from a script file",
    "ridgemark-proxy - d3d9.dll for the game folder: raises the game's limits, applies tweaks and loads extra modules",
    "tolvane-plugin - plug-in that enlarges the game's archive tables and loads IMG archives named by IMGLIST lines",
};

}  // namespace

// Walks kHelpText from top to bottom; a row without text is replaced by the commands of its
// section, in table order. A command added to the table therefore appears without a change here,
// provided its section has a row.
bool CmdHelp(Cursor&) {
  for (size_t i = 0; i < kHelpLineCount; ++i) {
    const HelpLine& row = kHelpText[i];
    // An empty string is still text and prints a blank line; only nullptr selects a section.
    if (row.text) {
      OutLine(std::string(size_t(row.spaces), ' ') + row.text);
      continue;
    }
    for (const Command& command : AllCommands()) {
      if (command.section != row.section) continue;
      if (command.section == Command::kMain) {
        OutLine(std::string("    ") + command.usage);
        OutLine(std::string("      ") + command.help);
      } else {
        OutLine(std::string("    ") + command.usage + " - " + command.help);
      }
    }
  }
  return false;
}

// A string that cannot be read ends the command without output from here. The result is false in
// both cases, since true would end the program, not signal success.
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
  // Pending output is flushed before the attribute changes, so that earlier text is not drawn in
  // the new colour.
  FlushOutput();
  platform::SetTextAttribute(0x0C);
  OutLine("You won't get out of here alive. It's hell.");
  // Draws the upper half of a diamond centred on column 30: blanks plus half the stars make 30 in
  // each row. It runs from 30 blanks and no star (i = 0) to 1 blank and 58 stars (i = 29).
  for (int i = 0; i < 30; ++i) {
    OutLine(std::string(size_t(30 - i), ' ') + std::string(size_t(2 * i), '*'));
  }
  // The lower half keeps the same centre, from 60 stars at the margin (j = 0) to 29 blanks and 2
  // stars (j = 29).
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
  // The order matters: the running mod is ended while the archive is still open and the store
  // attached, then the store is detached, and the archive is closed last. The text passed along
  // names the occasion.
  EndModBeforeClosing("the archive is closed");
  Mods().Detach();
  Archive().Close();
  OutLine("Archive closed");
  return false;
}

// Follows the closing order of CmdClose but without asking whether an archive is open, so leaving
// with none open is no error. This is the one handler here that returns true, which ends the
// program.
bool CmdExit(Cursor&) {
  EndModBeforeClosing("the program ends");
  Mods().Detach();
  Archive().Close();
  return true;
}

}  // namespace console
