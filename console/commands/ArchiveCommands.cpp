// Commands that open, create and edit the archive, move files between disk and archive, and
// rebuild it.
#include <algorithm>
#include <cstring>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "Console.h"
#include "Inspect.h"
#include "Progress.h"
#include "commands/FileHelpers.h"
#include "commands/Handlers.h"

namespace console {

namespace {

// A string argument as the commands use it: up to its first NUL byte.
std::string AsCString(const std::string& text) { return std::string(text.c_str()); }

// Reads the version argument of -create and -openOrCreate: "1" or "2".
bool ParseVersion(const std::string& text, uint32_t& version) {
  const std::string value = AsCString(text);
  if (value == "1" || value == "2") {
    version = uint32_t(value[0] - '0');
    return true;
  }
  ReportMessage(kError, "Unknown version: \"%hs\" (the version is \"1\" or \"2\", in quotes: %hs)",
                {PrintableName(value), CurrentCommand() ? CurrentCommand()->usage : "\"2\""});
  return false;
}

bool ReadPathAndVersion(Cursor& cursor, std::string& path, uint32_t& version) {
  std::string versionText;
  if (!ReadPathArg(cursor, path) || !ReadStringArg(cursor, versionText)) return false;
  path = AsCString(path);
  return ParseVersion(versionText, version);
}

// Reads the given number of string arguments (paths as paths, as the command table says), then
// checks that an archive is open.
bool ReadStringsThenRequireArchive(Cursor& cursor, std::initializer_list<std::string*> values) {
  const char* kinds = CurrentCommand() ? CurrentCommand()->arguments : "";
  std::size_t index = 0;
  for (std::string* value : values) {
    const bool path = index < std::strlen(kinds) && kinds[index] == 'p';
    ++index;
    if (!(path ? ReadPathArg(cursor, *value) : ReadStringArg(cursor, *value))) return false;
    *value = AsCString(*value);
  }
  return RequireOpenArchive();
}

// True when an entry's stored name can be the name of the file it is exported to; otherwise says
// why it is not exported (a name that is no file name at all by the entry's number).
bool ExportableName(img::ImgArchive::EntryRef entry) {
  if (!NameCanBeAFile(entry->name)) {
    const auto index = std::distance(Archive().Entries().begin(), entry);
    ReportMessage(kError, "Entry %d has a name that cannot be a file name (\"%hs\"), not exported",
                  {int(index + 1), PrintableName(entry->name)});
    return false;
  }
  if (!IsPlainFileName(entry->name)) {
    ReportMessage(kError, "Entry name \"%hs\" is not a plain file name, not exported", {PrintableName(entry->name)});
    return false;
  }
  return true;
}

// Makes the missing folders of a path that is about to be created, as -export does for its folder.
void MakeFoldersFor(const std::string& path) {
  const std::string system = PathFromText(path);
  const std::string name = platform::FileNamePart(system);
  if (name.size() == system.size() || platform::PathExists(system)) return;
  // By its absolute form: the system's call for making folders takes no relative path.
  std::string folder;
  if (platform::FullPath(system.substr(0, system.size() - name.size()), folder) && !platform::PathExists(folder))
    platform::CreateFolderWithParents(folder);
}

// A command over many files that Ctrl-C stopped before its end: what it has done stays done.
void ReportStopped(std::size_t done, std::size_t total, const std::string& what) {
  ReportMessage(kError, "Stopped by Ctrl-C after %hs of %hs files; %hs",
                {std::to_string(done), std::to_string(total), what});
}

// RebuildWithMessages
void RebuildWithMessages() {
  Out("Starting of IMG archive rebuilding\n");
  Progress progress(Archive().Entries().size());
  const bool rebuilt = Archive().Rebuild(
      [&progress](std::size_t done, std::size_t, const std::string& name) { progress.Show(done, name); });
  if (Progress::Stopped())
    ReportMessage(kWarning, "Ctrl-C was pressed during the rebuild; the rebuild was finished first");
  if (rebuilt) {
    OutLine("Archive rebuilt successfully");
  } else {
    ReportMessage(kError, "Unable to rebuild IMG archive.");
    ReportLibraryReason();
  }
}

bool RebuildIfModified() {
  if (!Archive().Modified()) return false;
  RebuildWithMessages();
  return true;
}

// The threshold is compared as an unsigned number after widening it with its sign.
bool RebuildIfUnusedAtLeast(int32_t threshold, uint64_t& unused) {
  unused = Archive().GetUnusedSpace();
  if (unused < uint64_t(int64_t(threshold))) return false;
  RebuildWithMessages();
  return true;
}

// The last step of -open, -create and -openOrCreate: prints the success text, or the error and
// the library's reason.
void OpenArchiveCommand(const std::string& path, bool opened, const char* done, const char* failed,
                        bool created = false) {
  if (opened) {
    Mods().Attach(created);
    // An earlier change that was cut short (a crash, a kill) has been undone or completed.
    if (!Archive().RecoveryNote().empty()) ReportMessage(kWarning, "%hs", {Archive().RecoveryNote()});
    if (Archive().ReadOnly())
      ReportMessage(kWarning, "The archive cannot be written; it is open for reading only");
    Out("Archive \"" + path + "\" " + done + "\n");
    if (const std::size_t cut = Archive().CutShortEntries()) {
      ReportMessage(kWarning,
                    "%hs past the end of the archive's file, which was cut short: -verify lists them. Changes "
                    "that would fill them with zeros are refused; -delete them or -import them again",
                    {cut == 1 ? std::string("1 entry reaches") : std::to_string(cut) + " entries reach"});
    }
    ReportModStore();
  } else {
    ReportMessage(kError, failed, {path});
    // The path as it was resolved (against the script's folder in a script), with the reason.
    const std::string& reason = Mods().LastError().empty() ? Archive().LastError() : Mods().LastError();
    ReportMessage(kError, "%hs%hs", {reason.empty() ? std::string("It failed") : TextFromPath(reason), ResolvedNote(path)});
  }
}

}  // namespace

bool CmdOpen(Cursor& cursor) {
  std::string path;
  if (!ReadPathArg(cursor, path)) return false;
  path = AsCString(path);
  EndModBeforeClosing("another archive is opened");
  Mods().Detach();
  EnterBaseFolder();
  OpenArchiveCommand(path, Archive().Open(PathFromText(path)), "opened.", "Unable to open IMG archive named \"%hs\"");
  return false;
}

bool CmdCreate(Cursor& cursor) {
  std::string path;
  uint32_t version = 0;
  if (!ReadPathAndVersion(cursor, path, version)) return false;
  EndModBeforeClosing("another archive is opened");
  Mods().Detach();
  EnterBaseFolder();
  MakeFoldersFor(path);
  OpenArchiveCommand(path, Archive().Create(PathFromText(path), version), "created.",
                     "Unable to create IMG archive named \"%hs\"", true);
  return false;
}

bool CmdOpenOrCreate(Cursor& cursor) {
  std::string path;
  uint32_t version = 0;
  if (!ReadPathAndVersion(cursor, path, version)) return false;
  EndModBeforeClosing("another archive is opened");
  Mods().Detach();
  EnterBaseFolder();
  const bool existed = platform::PathExists(PathFromText(path));
  MakeFoldersFor(path);
  OpenArchiveCommand(path, Archive().OpenOrCreate(PathFromText(path), version), "opened/created.",
                     "Unable to open/create IMG archive named \"%hs\"", !existed);
  return false;
}

bool CmdAdd(Cursor& cursor) {
  std::string path;
  if (!ReadStringsThenRequireArchive(cursor, {&path})) return false;
  EnterBaseFolder();
  std::optional<std::vector<std::uint8_t>> data = ReadWholeFile(PathFromText(path), path);
  if (!data) {
    ReportMessage(kError, "Unable to read file %hs%hs", {path, ResolvedNote(path)});
    return false;
  }
  const std::string name = FileNamePart(path);
  if (Mods().AddFile(name, data->data(), data->size()) == Archive().EndOfEntries()) {
    ReportMessage(kError, "File read from disk, but cannot import file %hs", {name});
    ReportLibraryReason();
  } else {
    Out("Added new file: " + name + "\n");
  }
  return false;
}

bool CmdImport(Cursor& cursor) {
  std::string path;
  if (!ReadStringsThenRequireArchive(cursor, {&path})) return false;
  EnterBaseFolder();
  ImportOneFile(path);
  return false;
}

bool CmdImportFromDirectory(Cursor& cursor) {
  std::string folder;
  if (!ReadStringsThenRequireArchive(cursor, {&folder})) return false;
  EnterBaseFolder();
  if (!platform::SetCurrentFolder(PathFromText(folder))) {
    ReportMessage(kError, "Unable to open directory \"%hs\".%hs", {folder, ResolvedNote(folder)});
    return false;
  }
  std::vector<platform::FolderItem> items;
  if (!platform::ListFolder("*", items) || items.empty()) {
    EnterBaseFolder();
    return false;
  }
  // The same order on every system: by name, letters compared without regard to case.
  std::sort(items.begin(), items.end(),
            [](const platform::FolderItem& a, const platform::FolderItem& b) {
              return NameOrderLess(a.name, b.name);
            });
  const std::size_t files = std::size_t(std::count_if(
      items.begin(), items.end(), [](const platform::FolderItem& item) { return !item.isFolder; }));
  Progress progress(files);
  std::size_t done = 0;
  // The whole folder is one change of the archive: a crash part-way leaves it as it was before.
  // (An archive that cannot be changed refuses each file below, with its own message.)
  const bool oneChange = Mods().BeginChanges();
  if (oneChange) {
    // Where the imports will write is known before the first of them: what they overwrite is
    // saved once for all of them (a failure here leaves each import to save its own).
    std::vector<std::pair<std::string, std::uint64_t>> plan;
    for (const platform::FolderItem& item : items) {
      if (item.isFolder) continue;
      const std::optional<std::uint64_t> length = DiskFileLength(item.name);
      if (length && *length <= kMaxImportBytes) plan.emplace_back(FileNamePart(TextFromPath(item.name)), *length);
    }
    Mods().PlanImports(plan);
  }
  for (const platform::FolderItem& item : items) {
    if (item.isFolder) continue;
    // Ctrl-C: the files imported so far are kept, as if the folder had held only them.
    if (Progress::Stopped()) break;
    progress.Show(++done, item.name);
    // The file's name in the line's encoding, as an argument would give it (a name that has no
    // form there cannot be read, and says so).
    ImportOneFile(TextFromPath(item.name));
  }
  const bool stopped = Progress::Stopped() && done < files;
  if (oneChange && !Mods().EndChanges()) {
    ReportMessage(kError, "Unable to write the imported files to the archive; it is as it was before");
    ReportLibraryReason();
  } else if (stopped) {
    ReportStopped(done, files, "the archive keeps the files imported before it, the others were not imported");
  }
  return false;
}

bool CmdExport(Cursor& cursor) {
  std::string name;
  std::string folder;
  if (!ReadStringsThenRequireArchive(cursor, {&name, &folder})) return false;
  const img::ImgArchive::EntryRef entry = Archive().Find(name);
  if (entry == Archive().EndOfEntries()) {
    ReportMessage(kError, "File %hs does not exist in archive.", {name});
    return false;
  }
  EnterBaseFolder();
  if (!EnterFolder(folder)) return false;
  if (ExportEntry(entry, name)) Out("File " + name + " exported successfully\n");
  return false;
}

bool CmdExportAll(Cursor& cursor) {
  std::string folder;
  if (!ReadStringsThenRequireArchive(cursor, {&folder})) return false;
  EnterBaseFolder();
  if (!EnterFolder(folder)) return false;
  const img::ImgArchive::EntryList& entries = Archive().Entries();
  Progress progress(entries.size());
  std::size_t done = 0;
  for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
    if (Progress::Stopped()) {
      ReportStopped(done, entries.size(), "the files exported before it are kept");
      break;
    }
    progress.Show(++done, entry->name);
    // Stored names come from the archive, not from the user: each one must name a file in the
    // chosen folder itself.
    if (!ExportableName(entry)) continue;
    if (ExportEntry(entry, entry->name)) Out("File " + entry->name + " exported successfully.\n");
  }
  return false;
}

bool CmdExportMatching(Cursor& cursor) {
  std::string pattern;
  std::string folder;
  if (!ReadStringsThenRequireArchive(cursor, {&pattern, &folder})) return false;
  const std::vector<img::ImgArchive::EntryRef> matches = img::MatchingEntries(Archive(), pattern);
  if (matches.empty()) {
    ReportMessage(kError, "No file in archive matches %hs", {PrintableName(pattern)});
    return false;
  }
  EnterBaseFolder();
  if (!EnterFolder(folder)) return false;
  Progress progress(matches.size());
  std::size_t done = 0;
  for (const img::ImgArchive::EntryRef entry : matches) {
    if (Progress::Stopped()) {
      ReportStopped(done, matches.size(), "the files exported before it are kept");
      break;
    }
    progress.Show(++done, entry->name);
    // As for -exportAll: a stored name must name a file in the chosen folder itself.
    if (!ExportableName(entry)) continue;
    if (ExportEntry(entry, entry->name)) Out("File " + entry->name + " exported successfully\n");
  }
  return false;
}

bool CmdDeleteMatching(Cursor& cursor) {
  std::string pattern;
  if (!ReadStringsThenRequireArchive(cursor, {&pattern})) return false;
  const std::vector<img::ImgArchive::EntryRef> matches = img::MatchingEntries(Archive(), pattern);
  if (matches.empty()) {
    ReportMessage(kError, "No file in archive matches %hs", {PrintableName(pattern)});
    return false;
  }
  // Every deletion is one change of the archive: a crash part-way leaves it as it was before.
  // Entry references stay valid while other entries are removed.
  Progress progress(matches.size());
  std::size_t done = 0;
  const bool oneChange = Mods().BeginChanges();
  for (const img::ImgArchive::EntryRef entry : matches) {
    if (Progress::Stopped()) break;
    const std::string name = entry->name;
    progress.Show(++done, name);
    if (Mods().Delete(entry) == entry) {
      ReportMessage(kError, "Unable to remove file %hs", {name});
      ReportLibraryReason();
      break;
    }
    Out("Removed file " + name + "\n");
  }
  const bool stopped = Progress::Stopped() && done < matches.size();
  if (oneChange && !Mods().EndChanges()) {
    ReportMessage(kError, "Unable to write the deletions to the archive; it is as it was before");
    ReportLibraryReason();
  } else if (stopped) {
    ReportStopped(done, matches.size(), "the archive keeps the removals made before it, the other files stay");
  }
  return false;
}

bool CmdDelete(Cursor& cursor) {
  std::string name;
  if (!ReadStringsThenRequireArchive(cursor, {&name})) return false;
  const img::ImgArchive::EntryRef entry = Archive().Find(name);
  if (entry == Archive().EndOfEntries()) {
    ReportMessage(kError, "File %hs does not exist in archive.", {name});
    return false;
  }
  if (Mods().Delete(entry) == entry) {
    ReportMessage(kError, "Unable to remove file %hs", {name});
    ReportLibraryReason();
    return false;
  }
  Out("Removed file " + name + "\n");
  return false;
}

bool CmdRename(Cursor& cursor) {
  std::string oldName;
  std::string newName;
  if (!ReadStringsThenRequireArchive(cursor, {&oldName, &newName})) return false;
  const img::ImgArchive::EntryRef entry = Archive().Find(oldName);
  if (entry == Archive().EndOfEntries()) {
    ReportMessage(kError, "File %hs does not exist in archive.", {oldName});
    return false;
  }
  const img::ImgArchive::EntryRef other = Archive().Find(newName);
  if (other != Archive().EndOfEntries() && other != entry) {
    ReportMessage(kWarning, "File %hs already exists in archive; both entries are kept under that name",
                  {PrintableName(other->name)});
  }
  // A name that cannot be stored (too long) leaves the entry as it was, and says so.
  if (!Mods().Rename(entry, newName)) {
    ReportMessage(kError, "Unable to rename file %hs", {oldName});
    ReportLibraryReason();
    return false;
  }
  Out("Renamed file " + oldName + " to " + entry->name + "\n");
  return false;
}

bool CmdRebuild(Cursor&) {
  if (!RequireOpenArchive()) return false;
  RebuildWithMessages();
  return false;
}

bool CmdRebuildIfArchiveWasModified(Cursor&) {
  if (!RequireOpenArchive()) return false;
  if (!RebuildIfModified()) {
    Out("No need to rebuild archive - it was unmodified or rebuilt recently.\n");
  }
  return false;
}

bool CmdRebuildIfMoreUselessSpaceThan(Cursor& cursor) {
  int32_t threshold = 0;
  if (!RequireOpenArchive() || !ReadIntArg(cursor, threshold)) return false;
  uint64_t unused = 0;
  if (!RebuildIfUnusedAtLeast(threshold, unused)) {
    Out("No need to rebuild this IMG archive.\nAmount of useless space is equal to " +
        std::to_string(int64_t(unused)) + " bytes.\n");
  }
  return false;
}

bool CmdRebuildIfMoreUselessSpaceThanValueOrArchiveWasModified(Cursor& cursor) {
  int32_t threshold = 0;
  if (!RequireOpenArchive() || !ReadIntArg(cursor, threshold)) return false;
  uint64_t unused = 0;
  if (!RebuildIfModified() && !RebuildIfUnusedAtLeast(threshold, unused)) {
    Out("No need to rebuild this IMG archive.\n");
  }
  return false;
}

bool CmdGetAmountOfUnusedSpace(Cursor&) {
  if (!RequireOpenArchive()) return false;
  Out("Amount of unused space: " + std::to_string(int64_t(Archive().GetUnusedSpace())) +
      " bytes\n");
  return false;
}

}  // namespace console
