// Commands of mods: -beginMod, -endMod, -uninstallMod and -listMods, and the messages about the
// store beside the archive.
#include <string>
#include <vector>

#include "Console.h"
#include "commands/FileHelpers.h"
#include "commands/Handlers.h"

namespace console {

namespace {

std::string AsCString(const std::string& text) { return std::string(text.c_str()); }

void ReportModReason() {
  if (!Mods().LastError().empty()) ReportMessage(kError, "%hs", {TextFromPath(Mods().LastError())});
}

}  // namespace

void EndModBeforeClosing(const char* why) {
  if (!Mods().ModOpen()) return;
  const std::string name = Mods().OpenModName();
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

bool CmdBeginMod(Cursor& cursor) {
  std::string name;
  if (!ReadStringArg(cursor, name)) return false;
  name = AsCString(name);
  if (!RequireOpenArchive()) return false;
  if (!Mods().BeginMod(name)) {
    ReportMessage(kError, "Unable to begin mod \"%hs\"", {name});
    ReportModReason();
    return false;
  }
  Out("Mod \"" + name + "\" begun: the changes until -endMod belong to it.\n");
  return false;
}

bool CmdEndMod(Cursor&) {
  if (!RequireOpenArchive()) return false;
  if (!Mods().ModOpen()) {
    ReportMessage(kError, "No mod is open");
    return false;
  }
  const std::string name = Mods().OpenModName();
  if (!Mods().EndMod()) {
    ReportMessage(kError, "Unable to end mod \"%hs\"; it stays listed as unfinished", {name});
    ReportModReason();
    return false;
  }
  Out("Mod \"" + name + "\" ended.\n");
  return false;
}

bool CmdUninstallMod(Cursor& cursor) {
  std::string name;
  if (!ReadStringArg(cursor, name)) return false;
  name = AsCString(name);
  if (!RequireOpenArchive()) return false;
  if (Mods().GetStatus() == img::ModStore::Status::kNone) {
    ReportMessage(kError, "Mod \"%hs\" is not installed: no mod is recorded for this archive (no \"%hs\")",
                  {name, TextFromPath(platform::FileNamePart(Mods().StorePath()))});
    return false;
  }
  std::vector<std::string> leftAlone;
  const bool ok = Mods().UninstallMod(name, leftAlone);
  for (const std::string& entry : leftAlone)
    ReportMessage(kError, "Entry %hs was changed since by something other than a mod; it is left as it is",
                  {PrintableName(entry)});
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
  if (mods.empty()) {
    OutLine("No mods installed");
    return false;
  }
  OutLine("Mods, in the order they were installed:");
  for (const img::ModStore::ModInfo& m : mods) {
    Out("  " + m.name + (m.finished ? "" : (Mods().ModOpen() && m.name == Mods().OpenModName() ? " (open)" : " (unfinished)")) +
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
      for (std::size_t i = 0; i < o.mods.size(); ++i) line += (i ? ", " : "") + o.mods[i];
      line += o.deleted ? "; deleted by " + o.holder : "; the archive holds the bytes of " + o.holder;
      OutLine(line);
    }
  }
  OutLine("Total: " + std::to_string(mods.size()) + (mods.size() == 1 ? " mod" : " mods"));
  return false;
}

}  // namespace console
