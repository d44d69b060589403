/*
 * Turns one line of text into the call of a command handler. ExecuteLine checks the leading '-',
 * gathers the name in lower case, looks it up in a table and passes the handler a cursor that
 * stands just behind the name. The handler takes its arguments off that same cursor with the
 * Read...Arg functions, which report their own errors and return false, so the cursor's final
 * place shows what was left unread. A pointer to the running command is set only around the
 * handler call, and lets error messages quote that command's usage.
 */
#include "commands/CommandLine.h"

#include <algorithm>
#include <cstring>

#include "Console.h"
#include "commands/Handlers.h"

namespace console {

namespace {

// Line breaks are left out on purpose: SkipBlanks must stop at the end of the line, where
// NothingFollows looks for them.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// The range from tab to carriage return also takes in line feed, vertical tab and form feed. Only
// the number reader skips this wider set.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

void SkipBlanks(Cursor& cursor) {
  while (IsBlank(*cursor)) ++cursor;
}

// The 99 for a character that is no digit is above every base up to 36, so a single test "value <
// base" both checks the digit and ends the number.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// The second column has one letter per argument, in the order the handler reads them.
// ReadStringsThenRequireArchive reads a 'p' with ReadPathArg and other letters with ReadStringArg;
// UsageHint counts every letter but 'n' as a quoted argument and takes a capital P, E, V or T as
// optional. Names may use mixed case but only ASCII letters and digits, since ExecuteLine ends a
// name at anything else.
const Command kCommands[] = {
    {"open", "p", Command::kMain, "-open \"path\\\\to\\\\filename.img\"", "Opens IMG archive", CmdOpen},
    {"create", "pv", Command::kMain, "-create \"path\\\\to\\\\filename.img\" \"2\"",
     "Creates IMG archive. The second parameter is archive version.", CmdCreate},
    {"openOrCreate", "pv", Command::kMain, "-openOrCreate \"path\\\\to\\\\filename.img\" \"2\"",
     "Opens IMG archive if exists or creates archive if it does not exist. The second parameter is archive version.",
     CmdOpenOrCreate},
    {"rebuild", "", Command::kMain, "-rebuild", "Rebuilds IMG archive always when executed.", CmdRebuild},
    {"rebuildIfMoreUselessSpaceThan", "n", Command::kMain, "-rebuildIfMoreUselessSpaceThan 31457280",
     "Rebuilds IMG archive only when amount of useless space is greater than specified amount of bytes. More than "
     "30 MB in example.",
     CmdRebuildIfMoreUselessSpaceThan},
    {"rebuildIfArchiveWasModified", "", Command::kMain, "-rebuildIfArchiveWasModified",
     "Rebuilds IMG archive only if archive was modified in any way. Archive was modified if e.g some files were "
     "imported/removed/renamed.",
     CmdRebuildIfArchiveWasModified},
    {"rebuildIfMoreUselessSpaceThanValueOrArchiveWasModified", "n", Command::kMain,
     "-rebuildIfMoreUselessSpaceThanValueOrArchiveWasModified 31457280",
     "Rebuilds IMG archive only if archive was modified in any way / if there is more useless space specified value.",
     CmdRebuildIfMoreUselessSpaceThanValueOrArchiveWasModified},
    {"add", "p", Command::kMain, "-add \"path\\\\to\\\\filename.dff\"",
     "Adds a file, it will always add a file, even though it may already exists. It won't replace existing file.",
     CmdAdd},
    {"import", "p", Command::kMain, "-import \"path\\\\to\\\\filename.dff\"",
     "Imports file - file will be added if not exists or replaced if it exists.", CmdImport},
    {"importFromDirectory", "p", Command::kMain, "-importFromDirectory \"path\\\\to\\\\directory\\\\\"",
     "Imports files from specified directory - files will be added if they don't exist or replaced if they exist.",
     CmdImportFromDirectory},
    {"export", "ep", Command::kMain, "-export \"filename.dff\" \"path\\\\to\\\\export\\\\\"", "Exports file.",
     CmdExport},
    {"exportAll", "p", Command::kMain, "-exportAll \"path\\\\to\\\\export\\\\\"",
     "Exports all files to specified directory.", CmdExportAll},
    {"delete", "e", Command::kMain, "-delete \"filename.dff\"", "Deletes file from archive", CmdDelete},
    {"rename", "et", Command::kMain, "-rename \"oldname.dff\" \"newname.dff\"", "Renames file.", CmdRename},
    {"getAmountOfUnusedSpace", "", Command::kMain, "-getAmountOfUnusedSpace",
     "Returns amount of unused space in IMG archive", CmdGetAmountOfUnusedSpace},
    {"printString", "t", Command::kMain, "-printString \"message to print\"",
     "Prints message, useful for script mode.", CmdPrintString},
    {"close", "", Command::kMain, "-close", "Closes handle of IMG archive", CmdClose},
    {"exit", "", Command::kMain, "-exit", "Quits quillmoss IMG console, process is terminated.", CmdExit},

    {"list", "E", Command::kMore, "-list \"*.dff\"",
     "Lists entries (all without a pattern): name, offset and size in sectors, size in bytes for version 3.",
     CmdList},
    {"info", "", Command::kMore, "-info",
     "Shows version, number of entries, file size, header size, unused space and the largest hole.", CmdInfo},
    {"verify", "", Command::kMore, "-verify",
     "Checks the directory: overlaps, entries past the end or in the directory area, duplicate or faulty names, "
     "empty entries.",
     CmdVerify},
    {"exportMatching", "ep", Command::kMore, "-exportMatching \"*.dff\" \"path\\\\to\\\\export\\\\\"",
     "Exports every file whose name matches the pattern.", CmdExportMatching},
    {"deleteMatching", "e", Command::kMore, "-deleteMatching \"*.dff\"",
     "Deletes every file whose name matches the pattern.", CmdDeleteMatching},

    {"beginMod", "t", Command::kMods, "-beginMod \"name\"",
     "Every change until -endMod belongs to the mod of that name (at most 64 characters).", CmdBeginMod},
    {"endMod", "", Command::kMods, "-endMod",
     "Ends the mod; -close, opening another archive or the end of the script end it too.", CmdEndMod},
    {"uninstallMod", "t", Command::kMods, "-uninstallMod \"name\"",
     "Puts back every entry the mod touched as it was before it; later mods keep their bytes.", CmdUninstallMod},
    {"listMods", "", Command::kMods, "-listMods",
     "Lists the installed mods and the entries that two or more mods touched.", CmdListMods},

    {"syncMods", "p", Command::kModsFolder, "-syncMods \"GAME FOLDER\"",
     "Installs new and changed mod folders, takes out the ones that are gone, and prints what it did.",
     CmdSyncMods},
    {"previewMods", "p", Command::kModsFolder, "-previewMods \"GAME FOLDER\"",
     "Says what -syncMods would change; changes nothing.", CmdPreviewMods},

    {"help", "", Command::kUnlisted, "-help", "Shows the commands.", CmdHelp},
    {"save", "", Command::kUnlisted, "-save", "Not implemented.", CmdSave},
    {"hell", "", Command::kUnlisted, "-hell", "Draws a figure.", CmdHell},
    {"quillmoss", "", Command::kUnlisted, "-quillmoss", "Lists the programs of this kit.", CmdQuillmoss},
};

// Null except while ExecuteLine is inside a handler, so users of CurrentCommand must test it
// first.
const Command* g_current = nullptr;

// The hint after an argument that could not be read: " (what to type)" while a command runs.
std::string HintForCurrent() {
  // The leading blank lets callers append the hint straight to their text. For -delete it gives:
  // (-delete expects a quoted argument: -delete "filename.dff").
  return g_current ? " (" + UsageHint(*g_current) + ")" : std::string();
}

// The rest of a line as a message shows it: without its line break, control characters escaped.
std::string RestOfLine(Cursor cursor) {
  // The cursor is a copy, so the caller's position does not move.
  SkipBlanks(cursor);
  std::string rest(cursor);
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r' || IsBlank(rest.back()))) rest.pop_back();
  return PrintableName(rest);
}

// Only the table's name is lowered here; the other must already be in lower case. Both lengths
// count: "open" against "openorcreate" leaves the loop with i = 4, which is not 12, and the
// reverse fails inside the loop once i reaches 4.
bool NameMatches(const char* tableName, const std::string& lowerCaseName) {
  size_t i = 0;
  for (; tableName[i] != 0; ++i) {
    if (i >= lowerCaseName.size() || AsciiLower(tableName[i]) != lowerCaseName[i]) return false;
  }
  return i == lowerCaseName.size();
}

}  // namespace

// Works like strtol with a 32-bit long: skips white space, takes a sign and clamps instead of
// wrapping. When there is no digit it returns 0 and sets end back to text itself, before any
// skipped space or sign, which is how a caller can tell that nothing was read.
int32_t StringToLong32(const char* text, const char** end, int base) {
  const char* p = text;
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  // The prefix is skipped only if a hex digit follows it. Otherwise the 0 is itself the number and
  // reading stops at the x.
  if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) p += 2;
  // The negative side reaches one further: 2147483648 against 2147483647.
  const uint64_t limit = negative ? 0x80000000ull : 0x7FFFFFFFull;
  uint64_t magnitude = 0;
  const char* digits = p;
  while (DigitValue(*p) < base) {
    magnitude = magnitude * unsigned(base) + unsigned(DigitValue(*p));
    // Clamping at each digit keeps the 64-bit product from overflowing however long the number is,
    // while the remaining digits are still consumed. For 4294967295 the last step exceeds the
    // limit and the result is 2147483647.
    if (magnitude > limit) {
      magnitude = limit;
    }
    ++p;
  }
  if (p == digits) {
    if (end) *end = text;
    return 0;
  }
  if (end) *end = p;
  // Negated in 64 bits, because 2147483648 has no positive int32_t form.
  return negative ? int32_t(-int64_t(magnitude)) : int32_t(magnitude);
}

// Expects the cursor just behind the opening quote and leaves it behind the closing one, or on the
// terminating zero with closed still false. afterSeparator counts characters of the source text,
// not of the decoded value: in a\\b.img the doubled backslash ends at 3, the place of the b,
// although the value holds only two characters before it.
QuotedText ReadQuoted(Cursor& p) {
  QuotedText text;
  const Cursor start = p;
  for (;;) {
    const char c = *p;
    if (c == 0) return text;
    ++p;
    if (c == '"') {
      text.closed = true;
      return text;
    }
    if (c != '\\') {
      text.value += c;
      if (c == '/') text.afterSeparator = std::size_t(p - start);
      continue;
    }
    const char e = *p;
    // A backslash as the very last character has nothing to escape; the string counts as
    // unterminated.
    if (e == 0) return text;
    ++p;
    switch (e) {
      case '\\': text.value += '\\'; break;
      case 'a': text.value += '\a'; break;
      case 'b': text.value += '\b'; break;
      case 'f': text.value += '\f'; break;
      case 'n': text.value += '\n'; break;
      case 'r': text.value += '\r'; break;
      case 't': text.value += '\t'; break;
      case 'v': text.value += '\v'; break;
      // Takes as many hex digits as follow, not just two, and keeps the low byte: \x141 gives
      // 0x41, the letter A. With no digit after the x, end stays at p and a zero byte is added.
      case 'x': {
        const char* end = p;
        const int32_t number = StringToLong32(p, &end, 16);
        text.value += char(uint32_t(number) & 0xFF);
        p = end;
        break;
      }
      case '"':
        // \" stands for nothing, as it always has: the string goes on after it.
        text.unknownEscapes += e;
        break;
      default:
        // A backslash before a letter that is no escape is kept, with the letter: "models\gta3.img"
        // names the file in the folder models, as it reads.
        text.unknownEscapes += e;
        text.value += '\\';
        text.value += e;
        text.afterSeparator = std::size_t(p - 1 - start);  // the letter after the kept backslash
        continue;
    }
    if (text.value.back() == '/' || text.value.back() == '\\') text.afterSeparator = std::size_t(p - start);
  }
}

// On success the cursor stands behind the closing quote and any blanks, ready for the next
// argument, so handlers can call the readers one after another. On failure value is left empty,
// since it is filled only once the closing quote has been found.
bool ReadStringArg(Cursor& cursor, std::string& value) {
  value.clear();
  SkipBlanks(cursor);
  if (*cursor != '"') {
    ReportMessage(kError, "String not found.%hs", {HintForCurrent()});
    return false;
  }
  ++cursor;
  QuotedText text = ReadQuoted(cursor);
  // Comes before the check for the closing quote, so an unterminated string still gets its escape
  // warnings.
  for (const char e : text.unknownEscapes)
    ReportMessage(kWarning, "'%c' : unrecognized character escape sequence", {e});
  if (!text.closed) {
    ReportMessage(kError, "Unterminated string%hs", {HintForCurrent()});
    return false;
  }
  SkipBlanks(cursor);
  value = std::move(text.value);
  return true;
}

// Catches paths whose single backslashes were decoded as escapes: "models\new.img" holds a line
// feed after "models" and is refused, while "models\gta3.img" passes because \g is no escape.
bool ReadPathArg(Cursor& cursor, std::string& value) {
  if (!ReadStringArg(cursor, value)) return false;
  // Only the text up to the first zero byte is checked, the same part the handlers keep through
  // AsCString. The value itself is not cut here.
  const std::string path(value.c_str());
  for (const char c : path) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
    // without this cast.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      ReportMessage(kError,
                    "The path \"%hs\" holds a control character (a single backslash before a, b, f, n, r, t or v "
                    "makes one): write a backslash in a path as \\\\ or /",
                    {PrintableName(path)});
      return false;
    }
  }
  return true;
}

// The number must start with a decimal digit or with 0x in lower case, so 31457280 and 0x1E00000
// give the same value. Larger numbers are clamped by StringToLong32: 3000000000 becomes
// 2147483647.
bool ReadIntArg(Cursor& cursor, int32_t& value) {
  SkipBlanks(cursor);
  int base = 10;
  if (cursor[0] == '0' && cursor[1] == 'x') {
    cursor += 2;
    base = 16;
  } else if (!(*cursor >= '0' && *cursor <= '9')) {
    ReportMessage(kError, "Unable to read integer value.%hs", {HintForCurrent()});
    return false;
  }
  const char* end = cursor;
  value = StringToLong32(cursor, &end, base);
  cursor = end;
  SkipBlanks(cursor);
  return true;
}

// Returns a pointer into the static table, valid for the whole run, or null. The first match wins,
// so a second row with the same name would not be reached.
const Command* FindCommand(const std::string& lowerCaseName) {
  for (const Command& command : kCommands) {
    if (NameMatches(command.name, lowerCaseName)) return &command;
  }
  return nullptr;
}

CommandList AllCommands() { return {kCommands, sizeof(kCommands) / sizeof(kCommands[0])}; }

const Command* CurrentCommand() { return g_current; }

// A // comment may follow the arguments of a command and counts as nothing. The cursor is a copy
// and is not moved for the caller.
bool NothingFollows(Cursor cursor) {
  SkipBlanks(cursor);
  return *cursor == 0 || *cursor == '\n' || *cursor == '\r' || (cursor[0] == '/' && cursor[1] == '/');
}

// Builds the hint from the argument letters: "ep" gives "expects 2 quoted arguments", "n" gives
// "expects a number". A row that mixed 'n' with quoted arguments would have only the quoted ones
// named, and the optional form exists only for a single argument, as for -list.
std::string UsageHint(const Command& command) {
  const std::string name = std::string("-") + command.name;
  const std::string kinds = command.arguments;
  const std::size_t quoted = std::size_t(std::count_if(kinds.begin(), kinds.end(), [](char k) { return k != 'n'; }));
  const bool optional = kinds.find_first_of("PEVT") != std::string::npos;
  std::string expects;
  if (kinds.empty()) {
    expects = " takes no argument";
  } else if (quoted == 0) {
    expects = " expects a number";
  } else if (quoted == 1) {
    expects = optional ? " expects a quoted argument or none" : " expects a quoted argument";
  } else {
    expects = " expects " + std::to_string(quoted) + " quoted arguments";
  }
  return name + expects + ": " + command.usage;
}

// Returns what the handler returned, and false for lines that run no handler: blank lines,
// comments and faulty commands. False therefore does not mean success; errors show through
// ErrorCount.
bool ExecuteLine(const std::string& line) {
  // The cursor points into line's own buffer, and its terminating zero is what stops each reader.
  Cursor cursor = line.c_str();
  SkipBlanks(cursor);
  const char first = *cursor;
  if (first == 0 || first == '\n' || first == '\r') return false;
  if (first == '/' && cursor[1] == '/') return false;
  if (first != '-') {
    ReportMessage(kError, "'-' expected, but '%c' found. (a command begins with '-', as in -help; a line that "
                          "begins with // is a comment)",
                  {first});
    return false;
  }
  ++cursor;
  std::string name;
  for (;;) {
    const char c = *cursor;
    if (name.size() == kMaxCommandName) {
      if (c != 0) {
        ReportMessage(kError, "Command name may not be longer than %d characters.",
                      {int(kMaxCommandName)});
        return false;
      }
      break;
    }
    // No blank is needed after the name: -open"a.img" ends it at the quote, where ReadStringArg
    // starts.
    if (!IsAsciiAlnum(c)) break;
    name += AsciiLower(c);
    ++cursor;
  }
  if (name.empty()) {
    ReportMessage(kError, "Command name not found. (the name follows the '-' without a blank, as in -help)");
    return false;
  }
  const Command* command = FindCommand(name);
  if (!command) {
    if (const Command* meant = ClosestCommand(name)) {
      ReportMessage(kError, "Unknown command: -%hs (did you mean -%hs?)", {name, meant->name});
    } else {
      ReportMessage(kError, "Unknown command: -%hs (-help lists the commands)", {name});
    }
    return false;
  }
  // Asked after the lookup, so a misspelt command is still reported; when the answer is true,
  // neither the handler nor the check for leftover text runs.
  if (SkippedInFailedMod(name)) return false;
  // The handlers for the archive return false both when they succeed and when they fail, so a
  // change in the error count is what tells a failure here.
  const std::size_t errorsBefore = ErrorCount();
  g_current = command;
  const bool end = command->handler(cursor);
  g_current = nullptr;
  // Text the command did not read is named, so that a second argument given by mistake is not
  // passed over in silence (after an error the command has said what went wrong).
  if (ErrorCount() == errorsBefore && !NothingFollows(cursor)) {
    // For -delete "a.dff" "b.dff" the first file has already been handled when this names "b.dff"
    // as ignored. The command is passed directly because g_current is null again by now.
    ReportMessage(kWarning, "%hs; the rest of the line is ignored: %hs", {UsageHint(*command), RestOfLine(cursor)});
  }
  return end;
}

}  // namespace console
