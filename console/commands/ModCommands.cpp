// Commands of mods: -beginMod, -endMod, -uninstallMod and -listMods, and the messages about the
// store beside the archive.
#include <string>
#include <vector>

#include "Console.h"
#include "commands/FileHelpers.h"
#include "commands/Handlers.h"

namespace console {

namespace {

// Carries out the mod commands by calling the store behind Mods() and reporting what came of it. A
// typed name takes two forms: ModNameFromText makes the one the store is given, PrintableModName
// the one that is shown. When CmdBeginMod fails, SkipModBlock sets the two skip variables;
// SkippedInFailedMod then answers for each later command until -endMod or EndModBlockSkip clears
// the flag. The handlers return false in either case, so failures show in the messages alone.
std::string AsCString(const std::string& text) { return std::string(text.c_str()); }

// A mod's name is text: the library holds it in UTF-8, whatever the encoding of the script.
std::string ModNameFromText(const std::string& text) {
  const std::string name = AsCString(text);
  // Both tests are needed: a lone byte 0xE9 in a line marked as UTF-8 is not valid UTF-8, so it is
  // converted from the ANSI code page like any other text.
  return TextIsUtf8 && platform::IsValidUtf8(name) ? name : platform::AnsiToUtf8(name);
}

// A mod's name fit for the terminal: its control characters written as \xhh, the rest as text.
std::string PrintableModName(const std::string& name) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char u = static_cast<unsigned char>(name[i]);
    // These control characters take two bytes in UTF-8, 0xC2 and then 0x80 to 0x9F. The length is
    // checked first, so a name that ends in 0xC2 is not read past its end.
    const bool c1 = u == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) < 0xA0;  // U+0080-U+009F
    if (u < 0x20 || u == 0x7F || c1) {
      // Stepping i here consumes the second byte, so U+009B comes out as \x9b and the 0xC2 before
      // it is dropped.
      const unsigned char v = c1 ? static_cast<unsigned char>(name[++i]) : u;
      text += "\\x";
      text += kHex[v >> 4];
      text += kHex[v & 15];
    } else {
      text += name[i];
    }
  }
  return TextFromPath(text);
}

// The library's reason, with the names of mods and paths in it, fit for the terminal.
void ReportModReason() {
  // The reason is passed as an argument and not as the format, so a percent sign in a mod's name
  // stays plain text.
  if (!Mods().LastError().empty()) ReportMessage(kError, "%hs", {PrintableModName(Mods().LastError())});
}

// After a -beginMod that failed, every command up to its -endMod is skipped: none of the mod's
// changes may reach the archive outside the mod.
bool g_skippingMod = false;
// Already escaped for the terminal by the callers of SkipModBlock; it serves messages only and is
// not a name to look up in the store.
std::string g_skippedMod;

void SkipModBlock(const std::string& name) {
  g_skippingMod = true;
  g_skippedMod = name;
  ReportMessage(kError, "The commands of mod \"%hs\" up to its -endMod are skipped", {name});
}


}  // namespace

// Does nothing when no mod is open. The text in why completes the sentence "it ends here, as ...".
void EndModBeforeClosing(const char* why) {
  if (!Mods().ModOpen()) return;
  // The name is fetched before EndMod, because afterwards there may be no open mod to ask for it.
  const std::string name = PrintableModName(Mods().OpenModName());
  if (Mods().EndMod()) {
    ReportMessage(kWarning, "Mod \"%hs\" was still open; it ends here, as %hs", {name, why});
  } else {
    ReportMessage(kError, "Mod \"%hs\" was still open and could not be ended; it stays listed as unfinished", {name});
    ReportModReason();
  }
}

void ReportModStore() {
  if (!Mods().Note().empty()) ReportMessage(kWarning, "%hs", {TextFromPath(Mods().Note())});
  switch (Mods().GetStatus()) {
    case img::ModStore::Status::kDamaged:
    case img::ModStore::Status::kForeign:
      ReportMessage(kWarning, "%hs. The archive works as usual; no mod command changes anything until it is moved away",
                    {TextFromPath(Mods().Problem())});
      break;
    default:
      break;
  }
}

// True means the command is to be dropped. The name must come in lower case, as the comparisons
// show. -exit is let through, so a failed mod cannot keep the console from ending.
bool SkippedInFailedMod(const std::string& command) {
  if (!g_skippingMod) return false;
  if (command == "exit") return false;
  // This -endMod belongs to the mod that was not begun, so it is used up here; run as a command,
  // it would reach CmdEndMod and be answered with "No mod is open". The command after it runs
  // again.
  if (command == "endmod") {
    g_skippingMod = false;
    return true;
  }
  // A script said so once; what is typed is answered line by line.
  if (InteractiveMode) ReportMessage(kWarning, "Skipped: mod \"%hs\" was not begun; -endMod ends its commands", {g_skippedMod});
  return true;
}

// The old name may stay in g_skippedMod: it is read only while the flag is set, and SkipModBlock
// sets both together.
void EndModBlockSkip() { g_skippingMod = false; }

// Each way to fail goes through SkipModBlock, a malformed name or a closed archive included. A new
// early return needs the same call, or the commands that follow would change the archive outside
// the mod.
bool CmdBeginMod(Cursor& cursor) {
  std::string text;
  if (!ReadStringArg(cursor, text)) {
    SkipModBlock(PrintableModName(ModNameFromText(text)));
    return false;
  }
  const std::string name = ModNameFromText(text);
  const std::string shown = PrintableModName(name);
  if (!RequireOpenArchive()) {
    SkipModBlock(shown);
    return false;
  }
  std::string tookOut;
  if (!Mods().BeginMod(name, &tookOut)) {
    ReportMessage(kError, "Unable to begin mod \"%hs\"", {shown});
    ReportModReason();
    SkipModBlock(shown);
    return false;
  }
  if (!tookOut.empty())
    Out("Mod \"" + PrintableModName(tookOut) + "\" was installed; its old version was taken out.\n");
  Out("Mod \"" + shown + "\" begun: the changes until -endMod belong to it.\n");
  return false;
}

bool CmdEndMod(Cursor&) {
  if (!RequireOpenArchive()) return false;
  if (!Mods().ModOpen()) {
    ReportMessage(kError, "No mod is open");
    return false;
  }
  const std::string name = PrintableModName(Mods().OpenModName());
  if (!Mods().EndMod()) {
    ReportMessage(kError, "Unable to end mod \"%hs\"; it stays listed as unfinished", {name});
    ReportModReason();
    return false;
  }
  Out("Mod \"" + name + "\" ended.\n");
  return false;
}

bool CmdUninstallMod(Cursor& cursor) {
  std::string text;
  if (!ReadStringArg(cursor, text)) return false;
  const std::string name = PrintableModName(ModNameFromText(text));
  if (!RequireOpenArchive()) return false;
  if (Mods().GetStatus() == img::ModStore::Status::kNone) {
    ReportMessage(kError, "Mod \"%hs\" is not installed: no mod is recorded for this archive (no \"%hs\")",
                  {name, TextFromPath(platform::FileNamePart(Mods().StorePath()))});
    return false;
  }
  std::vector<std::string> leftAlone;
  // The store gets the name as converted, not the escaped one in name: a control character written
  // as \x1b would no longer match the recorded mod.
  const bool ok = Mods().UninstallMod(ModNameFromText(text), leftAlone);
  for (const std::string& entry : leftAlone)
    ReportMessage(kError, "Entry %hs was changed since by something other than a mod; it is left as it is",
                  {PrintableName(entry)});
  // A false result has two meanings. With names in leftAlone the mod counts as uninstalled except
  // for those entries; with an empty list the uninstall failed and the store's reason follows.
  if (ok) {
    Out("Mod \"" + name + "\" uninstalled.\n");
  } else if (!leftAlone.empty()) {
    Out("Mod \"" + name + "\" uninstalled; " + std::to_string(leftAlone.size()) +
        (leftAlone.size() == 1 ? " entry was left as it is.\n" : " entries were left as they are.\n"));
  } else {
    ReportMessage(kError, "Unable to uninstall mod \"%hs\"", {name});
    ReportModReason();
  }
  return false;
}

bool CmdListMods(Cursor&) {
  if (!RequireOpenArchive()) return false;
  switch (Mods().GetStatus()) {
    case img::ModStore::Status::kNone:
      OutLine("No mods installed");
      return false;
    case img::ModStore::Status::kDamaged:
    case img::ModStore::Status::kForeign:
      ReportMessage(kError, "%hs", {TextFromPath(Mods().Problem())});
      return false;
    default:
      break;
  }
  const std::vector<img::ModStore::ModInfo> mods = Mods().Mods();
  // A store may exist and list no mods; the answer is then the same as without a store.
  if (mods.empty()) {
    OutLine("No mods installed");
    return false;
  }
  OutLine("Mods, in the order they were installed:");
  for (const img::ModStore::ModInfo& m : mods) {
    // An unfinished mod is marked as open only if it is the one open now; other unfinished ones
    // were begun and not ended. ModOpen is asked first, so OpenModName is called only when there
    // is an open mod.
    Out("  " + PrintableModName(m.name) +
        (m.finished ? "" : (Mods().ModOpen() && m.name == Mods().OpenModName() ? " (open)" : " (unfinished)")) +
        ": " + std::to_string(m.entries) + (m.entries == 1 ? " entry, " : " entries, ") +
        std::to_string(m.keptBytes) + " bytes kept\n");
  }
  const std::vector<img::ModStore::Overlap> overlaps = Mods().Overlaps();
  if (overlaps.empty()) {
    OutLine("No entry is touched by two or more mods");
  } else {
    OutLine("Entries touched by two or more mods:");
    for (const img::ModStore::Overlap& o : overlaps) {
      std::string line = "  " + PrintableName(o.entry) + ": ";
      for (std::size_t i = 0; i < o.mods.size(); ++i) line += (i ? ", " : "") + PrintableModName(o.mods[i]);
      line += (o.deleted ? "; deleted by " : "; the archive holds the bytes of ") + PrintableModName(o.holder);
      OutLine(line);
    }
  }
  OutLine("Total: " + std::to_string(mods.size()) + (mods.size() == 1 ? " mod" : " mods"));
  return false;
}

}  // namespace console
