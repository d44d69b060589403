#include "commands/CommandLine.h"

#include <cstring>

#include "Console.h"
#include "commands/Handlers.h"

namespace console {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsAsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

void SkipBlanks(Cursor& cursor) {
  while (IsBlank(*cursor)) ++cursor;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

const Command kCommands[] = {
    {"open", CmdOpen},
    {"create", CmdCreate},
    {"openOrCreate", CmdOpenOrCreate},
    {"close", CmdClose},
    {"exit", CmdExit},
    {"help", CmdHelp},
    {"printString", CmdPrintString},
    {"save", CmdSave},
    {"hell", CmdHell},
    {"quillmoss", CmdQuillmoss},
    {"add", CmdAdd},
    {"import", CmdImport},
    {"importFromDirectory", CmdImportFromDirectory},
    {"export", CmdExport},
    {"exportAll", CmdExportAll},
    {"delete", CmdDelete},
    {"rename", CmdRename},
    {"rebuild", CmdRebuild},
    {"rebuildIfArchiveWasModified", CmdRebuildIfArchiveWasModified},
    {"rebuildIfMoreUselessSpaceThan", CmdRebuildIfMoreUselessSpaceThan},
    {"rebuildIfMoreUselessSpaceThanValueOrArchiveWasModified",
     CmdRebuildIfMoreUselessSpaceThanValueOrArchiveWasModified},
    {"getAmountOfUnusedSpace", CmdGetAmountOfUnusedSpace},
    {"list", CmdList},
    {"info", CmdInfo},
    {"verify", CmdVerify},
    {"exportMatching", CmdExportMatching},
    {"deleteMatching", CmdDeleteMatching},
    {"beginMod", CmdBeginMod},
    {"endMod", CmdEndMod},
    {"uninstallMod", CmdUninstallMod},
    {"listMods", CmdListMods},
    {"syncMods", CmdSyncMods},
    {"previewMods", CmdPreviewMods},
};

bool NameMatches(const char* tableName, const std::string& lowerCaseName) {
  size_t i = 0;
  for (; tableName[i] != 0; ++i) {
    if (i >= lowerCaseName.size() || AsciiLower(tableName[i]) != lowerCaseName[i]) return false;
  }
  return i == lowerCaseName.size();
}

}  // namespace

int32_t StringToLong32(const char* text, const char** end, int base) {
  const char* p = text;
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) p += 2;
  const uint64_t limit = negative ? 0x80000000ull : 0x7FFFFFFFull;
  uint64_t magnitude = 0;
  const char* digits = p;
  while (DigitValue(*p) < base) {
    magnitude = magnitude * unsigned(base) + unsigned(DigitValue(*p));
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
  return negative ? int32_t(-int64_t(magnitude)) : int32_t(magnitude);
}

bool ReadStringArg(Cursor& cursor, std::string& value) {
  value.clear();
  SkipBlanks(cursor);
  if (*cursor != '"') {
    ReportMessage(kError, "String not found.");
    return false;
  }
  ++cursor;
  for (;;) {
    const char c = *cursor;
    if (c == 0) {
      ReportMessage(kError, "Unterminated string");
      return false;
    }
    ++cursor;
    if (c == '"') {
      SkipBlanks(cursor);
      return true;
    }
    if (c != '\\') {
      value += c;
      continue;
    }
    const char e = *cursor;
    if (e == 0) {
      ReportMessage(kError, "Unterminated string");
      return false;
    }
    ++cursor;
    switch (e) {
      case '\\': value += '\\'; break;
      case 'a': value += '\a'; break;
      case 'b': value += '\b'; break;
      case 'f': value += '\f'; break;
      case 'n': value += '\n'; break;
      case 'r': value += '\r'; break;
      case 't': value += '\t'; break;
      case 'v': value += '\v'; break;
      case 'x': {
        const char* end = cursor;
        const int32_t number = StringToLong32(cursor, &end, 16);
        value += char(uint32_t(number) & 0xFF);
        cursor = end;
        break;
      }
      default:
        ReportMessage(kWarning, "'%c' : unrecognized character escape sequence", {e});
        break;
    }
  }
}

bool ReadIntArg(Cursor& cursor, int32_t& value) {
  SkipBlanks(cursor);
  int base = 10;
  if (cursor[0] == '0' && cursor[1] == 'x') {
    cursor += 2;
    base = 16;
  } else if (!(*cursor >= '0' && *cursor <= '9')) {
    ReportMessage(kError, "Unable to read integer value.");
    return false;
  }
  const char* end = cursor;
  value = StringToLong32(cursor, &end, base);
  cursor = end;
  SkipBlanks(cursor);
  return true;
}

const Command* FindCommand(const std::string& lowerCaseName) {
  for (const Command& command : kCommands) {
    if (NameMatches(command.name, lowerCaseName)) return &command;
  }
  return nullptr;
}

CommandList AllCommands() { return {kCommands, sizeof(kCommands) / sizeof(kCommands[0])}; }

bool ExecuteLine(const std::string& line) {
  Cursor cursor = line.c_str();
  SkipBlanks(cursor);
  const char first = *cursor;
  if (first == 0 || first == '\n' || first == '\r') return false;
  if (first == '/' && cursor[1] == '/') return false;
  if (first != '-') {
    ReportMessage(kError, "'-' expected, but '%c' found.", {first});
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
    if (!IsAsciiAlnum(c)) break;
    name += AsciiLower(c);
    ++cursor;
  }
  if (name.empty()) {
    OutLine("Command name not found.");
    return false;
  }
  const Command* command = FindCommand(name);
  if (!command) {
    if (const Command* meant = ClosestCommand(name)) {
      ReportMessage(kError, "Unknown command: -%hs (did you mean -%hs?)", {name, meant->name});
    } else {
      ReportMessage(kError, "Unknown command: -%hs", {name});
    }
    return false;
  }
  return command->handler(cursor);
}

}  // namespace console
