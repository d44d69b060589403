#include "ModSync.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "Checksum.h"
#include "GameArchives.h"
#include "ModsSettings.h"
#include "ImgArchive.h"
#include "ModStore.h"
#include "SyncPlatform.h"
#include "SyncRecord.h"
#include "archives.h"
#include "folder.h"
#include "ini/ini_reader.h"
#include "readers.h"

namespace modsync {

namespace fs = std::filesystem;
using gamedata::Lower;

std::string Report::Text() const {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

namespace {

// Extensions of the kinds of files the game's archives hold.
const char* const kArchiveKinds[] = {".dff", ".txd", ".col", ".ipl", ".ifp", ".rrr", ".scm", ".dat"};
// Where a file of such a kind that no archive holds goes.
const char* const kDefaultArchive = "models\\gta3.img";
// A file written this close to the scan (or later) may still be changing: its time does not
// vouch for its bytes.
const std::int64_t kUnsettledSeconds = 3;
// How many levels of sub-folders below a mod's folder count.
const int kMaxDepth = 32;

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  if (last == '/' || last == '\\') return folder + name;
  return folder + sys::kSeparator + name;
}

std::string Extension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : Lower(name.substr(dot));
}

std::string FileNamePart(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// "install" -> "installed"
std::string Past(const std::string& verb) { return verb + (verb.back() == 'e' ? "d" : "ed"); }

std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

bool LessByName(const std::string& a, const std::string& b) {
  const std::string la = Lower(a), lb = Lower(b);
  return la != lb ? la < lb : a < b;
}

// A file of a mod folder: its path relative to the mod folder (backslashes between the parts),
// size and time, as the scan lists them.
using ModFile = sys::File;

// What a mod puts into one archive.
struct Part {
  std::size_t archive = 0;
  std::vector<std::pair<std::string, std::size_t>> entries;  // entry name, file index
  std::uint64_t hash = 0;
};

struct Mod {
  std::string name;  // the folder's name
  std::string path;
  std::string storeName;
  std::vector<ModFile> files;  // as listed; sorted by rel, case ignored, once `sorted`
  bool sorted = false;
  std::uint64_t namesSizes = 0, times = 0;
  bool unsettled = false;
  bool contentKnown = false;
  std::uint64_t content = 0;
  std::string scanError;  // a folder of it that could not be read
  std::vector<Part> parts;
  std::vector<std::string> notInstalled;
  bool same = false;  // as the record has it installed (its bytes unchanged)
  bool failed = false;
};

struct Installed {  // a store mod of the sync, in the store's order
  std::string storeName;
  bool finished = false;
  std::size_t entries = 0;
};

struct Archive {
  GameArchive listed;
  std::string path;  // found path, UTF-8; empty when not found
  std::string display;
  std::unique_ptr<img::ImgArchive> a;
  std::unique_ptr<img::ModStore> m;
  std::string problem;  // why mods cannot go into it
  std::vector<Installed> installed;
  // A plan's: the entry names, read without opening the archive, and the longest name it takes.
  std::vector<std::string> names;
  std::size_t longestName = 0;
};

std::uint64_t Fnv(std::uint64_t h, const void* data, std::size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}
std::uint64_t Fnv(std::uint64_t h, const std::string& s) { return Fnv(Fnv(h, s.data(), s.size()), "\0", 1); }
std::uint64_t Fnv(std::uint64_t h, std::uint64_t v) { return Fnv(h, &v, sizeof v); }
const std::uint64_t kFnvStart = 0xCBF29CE484222325ull;
// A 64-bit finaliser: sums of mixed values tell sets apart.
std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  return x ^ (x >> 33);
}

void SortFiles(Mod& mod) {
  if (mod.sorted) return;
  std::vector<std::pair<std::string, ModFile>> keyed;
  keyed.reserve(mod.files.size());
  for (ModFile& f : mod.files) keyed.push_back({Lower(f.rel), std::move(f)});
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.rel < b.second.rel;
  });
  for (std::size_t i = 0; i < keyed.size(); ++i) mod.files[i] = std::move(keyed[i].second);
  mod.sorted = true;
}

// The full path of a mod's file.
std::string FilePath(const Mod& mod, const ModFile& file) {
  std::string rel = file.rel;
  std::replace(rel.begin(), rel.end(), '\\', sys::kSeparator);
  return Join(mod.path, rel);
}

class Sync {
 public:
  Sync(const std::string& game, const Options& options)
      : game_(game), options_(options), folder_(fs::u8path(game)) {}
  Report Run();
  ModPlan PlanOnly();

 private:
  bool ReadSettings();
  void ReadArchives();
  void ScanMods();
  void ScanFolder(Mod& mod);
  std::uint64_t Environment();
  bool NothingChanged();
  void OpenArchives();
  std::size_t NamedArchive(const std::string& rel) const;
  void Plan(Mod& mod, const std::map<std::string, std::size_t>& holders);
  void PlanAll();
  void ReadEntryNames();
  void Summarise();
  bool ContentSum(Mod& mod, std::string& error);
  void Decide();
  bool TakeOut(Archive& arch, const std::string& storeName, const std::string& who, bool report);
  bool InstallPart(Mod& mod, const Part& part, std::string& why);
  void Install(Mod& mod, const std::string& verb);
  void SaveRecord(bool final);
  void RecordPart(const Mod& mod, const Part& part);
  RecordedMod* RecordOf(const std::string& name);
  Mod* ModOf(const std::string& storeName);
  void CloseArchives();
  Report Finish();
  std::string Found(const std::string& relative);

  std::string game_;
  Options options_;
  gamedata::GameFolder folder_;
  std::string modsName_ = kDefaultFolder;
  std::string modsPath_;
  bool modsFound_ = false;
  bool enabled_ = true;
  std::vector<std::string> envFiles_;  // found paths of the files the plan reads
  std::vector<Archive> archives_;
  std::size_t defaultArchive_ = SIZE_MAX;
  std::vector<Mod> mods_;
  std::vector<std::string> orderNotes_;
  SyncRecord old_, now_;
  bool recordRead_ = false;

  // The report's parts.
  std::vector<std::string> actions_, problems_, overlaps_, notes_;
  std::size_t unchanged_ = 0;
  bool failed_ = false;
  bool changed_ = false;  // something was (or, previewing, would be) changed

  // Gone mods' folder names -> the archives they left and the entries put back there.
  std::map<std::string, std::vector<std::pair<std::string, std::size_t>>> takeOuts_;
};

std::string Sync::Found(const std::string& relative) {
  fs::path path;
  if (!folder_.Find(relative, path)) return std::string();
  return path.u8string();
}

bool Sync::ReadSettings() {
  const std::string ini = Found("brevanth.ini");
  std::string text, error;
  if (!ini.empty()) {
    envFiles_.push_back(ini);
    gamedata::ReadWholeFile(fs::u8path(ini), text, error);
  }
  const std::string folder(IniValue(text, kModsSection, kModsFolderKey));
  if (!folder.empty()) modsName_ = folder;
  const std::string enabled(IniValue(text, kModsSection, kModsEnabledKey));
  enabled_ = enabled != "0";
  modsPath_ = Found(modsName_);
  sys::Item item;
  modsFound_ = !modsPath_.empty() && sys::Stat(modsPath_, item) && item.folder;
  if (modsPath_.empty()) modsPath_ = Join(game_, modsName_);
  return enabled_;
}

void Sync::ReadArchives() {
  GameArchiveList list = ReadGameArchives(folder_);
  for (const std::string& file : list.files) envFiles_.push_back(file);
  std::set<std::string> seen;
  for (GameArchive& listed : list.archives) {
    Archive arch;
    arch.path = listed.found;
    const std::string key = arch.path.empty() ? Lower(listed.path) : arch.path;
    if (!seen.insert(key).second) continue;  // the same file named twice
    arch.display = FileNamePart(arch.path.empty() ? listed.path : arch.path);
    arch.listed = std::move(listed);
    if (arch.path.empty()) arch.problem = arch.listed.path + " cannot be found";
    archives_.push_back(std::move(arch));
  }
  for (std::size_t i = 0; i < archives_.size() && defaultArchive_ == SIZE_MAX; ++i)
    if (Lower(archives_[i].listed.path) == kDefaultArchive) defaultArchive_ = i;
  if (defaultArchive_ == SIZE_MAX) {
    // Files of the archives' kinds go into gta3.img even when the game does not load it itself.
    Archive arch;
    arch.listed.path = kDefaultArchive;
    arch.listed.loaded = false;
    arch.path = Found(kDefaultArchive);
    arch.display = FileNamePart(kDefaultArchive);
    if (arch.path.empty()) arch.problem = std::string(kDefaultArchive) + " cannot be found";
    defaultArchive_ = archives_.size();
    archives_.push_back(std::move(arch));
  }
}

void Sync::ScanFolder(Mod& mod) {
  std::string unreadable;
  if (!sys::ScanTree(mod.path, kMaxDepth, mod.files, unreadable))
    mod.scanError = "its folder " + (unreadable.empty() ? mod.name : unreadable) + " cannot be read";
}

void Sync::ScanMods() {
  std::vector<sys::Item> items;
  if (!modsFound_ || !sys::ListFolder(modsPath_, items)) return;
  std::vector<std::string> names;
  std::string orderPath;
  for (const sys::Item& item : items) {
    if (item.folder) {
      names.push_back(item.name);
    } else if (Lower(item.name) == "order.txt") {
      orderPath = Join(modsPath_, item.name);
    }
  }
  std::sort(names.begin(), names.end(), LessByName);
  // order.txt first, in its order; the rest by name.
  std::vector<std::string> ordered;
  if (!orderPath.empty()) {
    envFiles_.push_back(orderPath);
    std::string text, error;
    gamedata::ReadWholeFile(fs::u8path(orderPath), text, error);
    std::size_t at = 0;
    unsigned line = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string row = text.substr(at, end - at);
      at = end + 1;
      ++line;
      if (line == 1 && row.compare(0, 3, "\xEF\xBB\xBF") == 0) row.erase(0, 3);
      const std::size_t comment = row.find_first_of(";#");
      if (comment != std::string::npos) row.erase(comment);
      while (!row.empty() && (row.back() == ' ' || row.back() == '\t' || row.back() == '\r')) row.pop_back();
      std::size_t lead = 0;
      while (lead < row.size() && (row[lead] == ' ' || row[lead] == '\t')) ++lead;
      row.erase(0, lead);
      if (row.empty()) continue;
      // The exact name first: on a case-sensitive system two folders may differ only in case.
      auto match = std::find(names.begin(), names.end(), row);
      if (match == names.end())
        match = std::find_if(names.begin(), names.end(), [&](const std::string& n) { return Lower(n) == Lower(row); });
      if (match == names.end()) {
        if (std::find_if(ordered.begin(), ordered.end(), [&](const std::string& n) { return Lower(n) == Lower(row); }) ==
            ordered.end())
          orderNotes_.push_back("order.txt line " + std::to_string(line) + ": there is no mod folder \"" + row + "\"");
        continue;
      }
      ordered.push_back(*match);
      names.erase(match);
    }
  }
  ordered.insert(ordered.end(), names.begin(), names.end());

  const std::int64_t settledBefore = sys::Now() - kUnsettledSeconds * sys::kTicksPerSecond;
  for (const std::string& name : ordered) {
    Mod mod;
    mod.name = name;
    mod.path = Join(modsPath_, name);
    mod.storeName = StoreName(name);
    ScanFolder(mod);
    // Sums that do not depend on the order the system lists the files in (nothing is sorted
    // for a start with nothing changed).
    std::uint64_t ns = 0, t = 0;
    for (const ModFile& f : mod.files) {
      const std::uint64_t h = Fnv(Fnv(kFnvStart, f.rel), f.size);
      ns += Mix(h);
      t += Mix(Fnv(h, std::uint64_t(f.time)));
      if (f.time >= settledBefore || f.time <= 0) mod.unsettled = true;
    }
    mod.namesSizes = ns;
    mod.times = t;
    mods_.push_back(std::move(mod));
  }
}

// The files the plan depends on, and the archives with their stores, by size and time.
std::uint64_t Sync::Environment() {
  std::uint64_t h = Fnv(kFnvStart, modsName_);
  auto add = [&](const std::string& path) {
    sys::Item item;
    h = Fnv(h, path);
    if (sys::Stat(path, item)) h = Fnv(Fnv(h, item.size), std::uint64_t(item.time));
  };
  for (const std::string& file : envFiles_) add(file);
  for (const Archive& arch : archives_) {
    if (arch.path.empty()) continue;
    add(arch.path);
    add(img::ModStore::PathFor(arch.path));
    if (Lower(Extension(arch.path)) == ".img") add(arch.path.substr(0, arch.path.size() - 3) + "dir");
  }
  return h;
}

bool Sync::NothingChanged() {
  if (!recordRead_ || old_.environment == 0 || old_.environment != Environment()) return false;
  if (old_.mods.size() != mods_.size()) return false;
  for (std::size_t i = 0; i < mods_.size(); ++i) {
    const Mod& mod = mods_[i];
    const RecordedMod& rec = old_.mods[i];
    if (rec.name != mod.name || rec.namesSizes != mod.namesSizes || rec.times != mod.times || rec.unsettled ||
        mod.unsettled || !mod.scanError.empty())
      return false;
  }
  return true;
}

void Sync::OpenArchives() {
  for (Archive& arch : archives_) {
    if (arch.path.empty()) continue;
    arch.a = std::make_unique<img::ImgArchive>();
    if (!arch.a->Open(arch.path)) {
      arch.problem = arch.listed.path + " cannot be opened: " + arch.a->LastError();
      arch.a.reset();
      continue;
    }
    arch.m = std::make_unique<img::ModStore>(*arch.a);
    arch.m->Attach();
    switch (arch.m->GetStatus()) {
      case img::ModStore::Status::kDamaged:
      case img::ModStore::Status::kForeign:
        arch.problem = arch.m->Problem();
        continue;
      default:
        break;
    }
    if (arch.a->ReadOnly()) arch.problem = arch.listed.path + " cannot be written";
    for (const img::ModStore::ModInfo& info : arch.m->Mods()) {
      if (info.name.compare(0, std::char_traits<char>::length(kNamePrefix), kNamePrefix) != 0) continue;
      arch.installed.push_back({info.name, info.finished, info.entries});
    }
  }
}

// The archive a folder of a file's relative path is named after (the outermost such folder);
// SIZE_MAX when none is.
std::size_t Sync::NamedArchive(const std::string& rel) const {
  std::size_t begin = 0;
  for (std::size_t cut; (cut = rel.find('\\', begin)) != std::string::npos; begin = cut + 1) {
    const std::string part = Lower(rel.substr(begin, cut - begin));
    for (std::size_t a = 0; a < archives_.size(); ++a)
      if (archives_[a].listed.loaded && Lower(archives_[a].display) == part) return a;
  }
  return SIZE_MAX;
}

// What goes where: a file under a folder named after an archive the game loads goes into it; a
// file an archive holds replaces the entry of the first that holds it; other files of the
// archives' kinds go into gta3.img; the rest are no archive entries.
void Sync::Plan(Mod& mod, const std::map<std::string, std::size_t>& holders) {
  std::map<std::size_t, Part> parts;
  std::map<std::pair<std::size_t, std::string>, std::string> taken;  // (archive, entry) -> file
  for (std::size_t i = 0; i < mod.files.size(); ++i) {
    const ModFile& file = mod.files[i];
    const std::string name = FileNamePart(file.rel);
    std::size_t target = NamedArchive(file.rel);
    if (target == SIZE_MAX) {
      const auto holder = holders.find(Lower(name));
      if (holder != holders.end()) target = holder->second;
    }
    if (target == SIZE_MAX) {
      const std::string ext = Extension(name);
      for (const char* kind : kArchiveKinds)
        if (ext == kind) target = defaultArchive_;
    }
    if (target == SIZE_MAX) {
      mod.notInstalled.push_back(file.rel);
      continue;
    }
    auto& first = taken[{target, Lower(name)}];
    if (!first.empty()) {
      notes_.push_back(mod.name + ": " + file.rel + " not installed: " + first + " goes into " +
                       archives_[target].display + " as " + name);
      continue;
    }
    first = file.rel;
    Part& part = parts[target];
    part.archive = target;
    part.entries.push_back({name, i});
  }
  for (auto& [index, part] : parts) {
    std::uint64_t h = Fnv(kFnvStart, Lower(archives_[index].listed.path));
    for (const auto& [entry, file] : part.entries)
      h = Fnv(Fnv(Fnv(h, entry), mod.files[file].rel), mod.files[file].size);
    part.hash = h;
    mod.parts.push_back(std::move(part));
  }
}

bool Sync::ContentSum(Mod& mod, std::string& error) {
  if (mod.contentKnown) return true;
  SortFiles(mod);
  std::uint64_t h = kFnvStart;
  std::vector<std::uint8_t> bytes;
  for (const ModFile& f : mod.files) {
    if (!ReadModFile(FilePath(mod, f), bytes, error)) {
      error = f.rel + " cannot be read" + (error.empty() ? "" : " (" + error + ")");
      return false;
    }
    h = Fnv(h, img::FastSum32(bytes.data(), bytes.size()));
  }
  mod.content = h;
  mod.contentKnown = true;
  return true;
}

// The entry names of the archives, only read: a plan opens no archive.
void Sync::ReadEntryNames() {
  for (Archive& arch : archives_) {
    if (arch.path.empty()) continue;
    const fs::path path = fs::u8path(arch.path);
    gamedata::ReadOnlyFile file;
    gamedata::ArchiveDirectory dir;
    std::string error;
    if (!file.Open(path, error) || !gamedata::ReadDirectoryOf(folder_, path, file, dir, error)) {
      arch.problem = arch.listed.path + " cannot be read: " + error;
      continue;
    }
    arch.longestName = dir.version == 3 ? 255 : gamedata::kArchiveNameField - 1;
    for (gamedata::ArchiveEntry& e : dir.entries) arch.names.push_back(std::move(e.name));
  }
}

// What goes where, for every mod.
void Sync::PlanAll() {
  // An entry name counts as held by an archive that holds it, and by one that a mod's folder
  // named after it puts it in (so that where a file goes does not depend on whether that mod is
  // in yet); the first in load order wins.
  std::vector<std::set<std::string>> named(archives_.size());
  for (Mod& mod : mods_) SortFiles(mod);
  for (const Mod& mod : mods_)
    for (const ModFile& file : mod.files) {
      const std::size_t a = NamedArchive(file.rel);
      if (a != SIZE_MAX) named[a].insert(Lower(FileNamePart(file.rel)));
    }
  std::map<std::string, std::size_t> holders;  // lower-case entry name -> first archive holding it
  for (std::size_t a = 0; a < archives_.size(); ++a) {
    if (!archives_[a].listed.loaded) continue;
    if (archives_[a].a)
      for (const img::ImgEntry& e : archives_[a].a->Entries()) holders.emplace(Lower(e.name), a);
    for (const std::string& name : archives_[a].names) holders.emplace(Lower(name), a);
    for (const std::string& name : named[a]) holders.emplace(name, a);
  }
  for (Mod& mod : mods_) Plan(mod, holders);
}

// Which installed mods stay, which go, which come.
void Sync::Decide() {
  PlanAll();
  std::map<std::string, const RecordedMod*> recorded;
  for (const RecordedMod& rec : old_.mods) recorded[rec.name] = &rec;
  for (Mod& mod : mods_) {
    const auto rec = recorded.find(mod.name);
    if (rec == recorded.end() || rec->second->namesSizes != mod.namesSizes) continue;
    if (rec->second->times == mod.times && !rec->second->unsettled) {
      mod.same = true;
      mod.content = rec->second->content;
      mod.contentKnown = true;
      continue;
    }
    std::string error;
    mod.same = ContentSum(mod, error) && mod.content == rec->second->content;
  }
}

bool Sync::TakeOut(Archive& arch, const std::string& storeName, const std::string& who, bool report) {
  std::size_t entries = 0;
  for (const Installed& i : arch.installed)
    if (i.storeName == storeName) entries = i.entries;
  changed_ = true;
  if (options_.preview) {
    if (report) takeOuts_[who].push_back({arch.display, entries});
    return true;
  }
  std::vector<std::string> leftAlone;
  const bool ok = arch.m->UninstallMod(storeName, leftAlone);
  for (const std::string& entry : leftAlone) {
    problems_.push_back(arch.display + ": " + entry + " was changed since by something other than a mod; " + who +
                        "'s take-out left it as it is");
  }
  if (!ok && leftAlone.empty()) {
    problems_.push_back("could not take out " + who + " from " + arch.display + ": " + arch.m->LastError());
    failed_ = true;
    return false;
  }
  if (!leftAlone.empty()) failed_ = true;
  arch.installed.erase(std::remove_if(arch.installed.begin(), arch.installed.end(),
                                      [&](const Installed& i) { return i.storeName == storeName; }),
                       arch.installed.end());
  if (const Mod* mod = ModOf(storeName)) {
    if (RecordedMod* rec = RecordOf(mod->name))
      rec->parts.erase(std::remove_if(rec->parts.begin(), rec->parts.end(),
                                      [&](const RecordedPart& p) { return p.archive == Lower(arch.listed.path); }),
                       rec->parts.end());
  }
  if (report) takeOuts_[who].push_back({arch.display, entries - std::min(entries, leftAlone.size())});
  SaveRecord(false);
  return true;
}

bool Sync::InstallPart(Mod& mod, const Part& part, std::string& why) {
  Archive& arch = archives_[part.archive];
  if (!arch.problem.empty()) {
    why = arch.problem;
    return false;
  }
  for (const auto& [entry, file] : part.entries) {
    if (entry.size() > arch.a->MaxNameLength()) {
      why = mod.files[file].rel + ": the name is too long for " + arch.display + " (at most " +
            std::to_string(arch.a->MaxNameLength()) + " characters)";
      return false;
    }
    std::FILE* probe = OpenModFile(FilePath(mod, mod.files[file]));
    if (!probe) {
      why = mod.files[file].rel + " cannot be read";
      return false;
    }
    std::fclose(probe);
  }
  img::ModStore& m = *arch.m;
  if (!m.BeginMod(mod.storeName)) {
    why = m.LastError();
    return false;
  }
  bool ok = m.BeginChanges();
  if (!ok) why = m.LastError();
  std::vector<std::pair<std::string, std::uint64_t>> plan;
  for (const auto& [entry, file] : part.entries) plan.push_back({entry, mod.files[file].size});
  if (ok) m.PlanImports(plan);
  std::vector<std::uint8_t> bytes;
  for (const auto& [entry, file] : part.entries) {
    if (!ok) break;
    std::string error;
    if (!ReadModFile(FilePath(mod, mod.files[file]), bytes, error)) {
      why = mod.files[file].rel + " cannot be read" + (error.empty() ? "" : " (" + error + ")");
      ok = false;
    } else if (m.ImportFile(entry, bytes.data(), bytes.size()) == arch.a->EndOfEntries()) {
      why = mod.files[file].rel + " cannot be put into " + arch.display + ": " +
            (m.LastError().empty() ? arch.a->LastError() : m.LastError());
      ok = false;
    }
  }
  if (!m.EndChanges() && ok) {
    why = m.LastError().empty() ? arch.a->LastError() : m.LastError();
    ok = false;
  }
  if (!m.EndMod() && ok) {
    why = m.LastError();
    ok = false;
  }
  if (!ok) return false;
  arch.installed.push_back({mod.storeName, true, part.entries.size()});
  return true;
}

void Sync::Install(Mod& mod, const std::string& verb) {
  changed_ = true;
  std::string text;
  for (const Part& part : mod.parts)
    text += (text.empty() ? "" : ", ") + Plural(part.entries.size(), "entry", "entries") + " into " +
            archives_[part.archive].display;
  if (options_.preview) {
    std::string why;
    for (const Part& part : mod.parts)
      if (why.empty() && !archives_[part.archive].problem.empty()) why = archives_[part.archive].problem;
    if (!why.empty()) {
      problems_.push_back("could not install " + mod.name + ": " + why);
      failed_ = true;
      return;
    }
    actions_.push_back("would " + verb + " " + mod.name + " (" + text + ")");
    return;
  }
  std::string why = mod.scanError;
  if (why.empty()) ContentSum(mod, why);
  std::vector<const Part*> done;
  for (const Part& part : mod.parts) {
    if (!why.empty()) break;
    Archive& arch = archives_[part.archive];
    const bool in = std::any_of(arch.installed.begin(), arch.installed.end(),
                                [&](const Installed& i) { return i.storeName == mod.storeName; });
    if (in) continue;  // stayed as it was
    if (!InstallPart(mod, part, why)) {
      // What went in of this part comes out again.
      const std::vector<img::ModStore::ModInfo> inStore = arch.m ? arch.m->Mods() : std::vector<img::ModStore::ModInfo>();
      if (std::any_of(inStore.begin(), inStore.end(),
                      [&](const img::ModStore::ModInfo& i) { return i.name == mod.storeName; })) {
        std::vector<std::string> left;
        arch.m->UninstallMod(mod.storeName, left);
      }
      break;
    }
    done.push_back(&part);
    RecordPart(mod, part);
  }
  if (!why.empty()) {
    // Nothing of a mod stays half in: the parts that went in this run come out again.
    for (const Part* part : done) TakeOut(archives_[part->archive], mod.storeName, mod.name, false);
    problems_.push_back("could not install " + mod.name + ": " + why);
    mod.failed = true;
    failed_ = true;
    return;
  }
  actions_.push_back(Past(verb) + " " + mod.name + " (" + text + ")");
}


Mod* Sync::ModOf(const std::string& storeName) {
  for (Mod& mod : mods_)
    if (mod.storeName == storeName) return &mod;
  return nullptr;
}

RecordedMod* Sync::RecordOf(const std::string& name) {
  for (RecordedMod& rec : now_.mods)
    if (rec.name == name) return &rec;
  return nullptr;
}

void Sync::RecordPart(const Mod& mod, const Part& part) {
  RecordedMod* rec = RecordOf(mod.name);
  if (!rec) {
    now_.mods.push_back(RecordedMod());
    rec = &now_.mods.back();
    rec->name = mod.name;
  }
  rec->namesSizes = mod.namesSizes;
  rec->times = mod.times;
  rec->content = mod.content;
  rec->unsettled = mod.unsettled;
  const std::string archive = Lower(archives_[part.archive].listed.path);
  rec->parts.erase(std::remove_if(rec->parts.begin(), rec->parts.end(),
                                  [&](const RecordedPart& p) { return p.archive == archive; }),
                   rec->parts.end());
  rec->parts.push_back({archive, part.hash});
  SaveRecord(false);
}

void Sync::SaveRecord(bool final) {
  // Without a mods folder a record is kept only while something of the sync's was installed.
  if (options_.preview || (!modsFound_ && !changed_ && !recordRead_)) return;
  SyncRecord record = now_;
  record.environment = 0;
  if (final) {
    // Only mods that are wholly in, in their order; and the archives as the sync leaves them.
    record.mods.clear();
    for (const Mod& mod : mods_) {
      if (mod.failed) continue;
      RecordedMod* rec = RecordOf(mod.name);
      if (rec) record.mods.push_back(*rec);
    }
    record.lines = notes_;
    record.lines.insert(record.lines.begin(), overlaps_.begin(), overlaps_.end());
    record.environment = failed_ ? 0 : Environment();
    record.lines.insert(record.lines.begin(), std::to_string(overlaps_.size()));
  }
  if (!WriteRecord(modsPath_ + ".sync", record) && final) {
    problems_.push_back("the record of the mods folder (" + FileNamePart(modsPath_) +
                        ".sync) cannot be written: the next start looks at every mod again");
  }
}

void Sync::CloseArchives() {
  for (Archive& arch : archives_) {
    if (arch.m) arch.m->Detach();
    arch.m.reset();
    if (arch.a) arch.a->Close();
    arch.a.reset();
  }
}

Report Sync::Run() {
  if (!ReadSettings()) {
    Report report;
    report.lines.push_back("Mods: the mods folder is switched off (Enabled=0 in [MODS] of brevanth.ini)");
    return report;
  }
  ReadArchives();
  ScanMods();
  recordRead_ = ReadRecord(modsPath_ + ".sync", old_);
  // No folder and no record of one: nothing of the sync's can be in, and no archive is opened.
  if (!modsFound_ && !recordRead_) return Finish();
  if (NothingChanged()) {
    unchanged_ = mods_.size();
    // The record keeps the overlaps (their count first) and the notes of the sync that put them in.
    std::size_t overlaps = 0;
    std::size_t from = 0;
    if (!old_.lines.empty()) {
      overlaps = std::size_t(std::strtoul(old_.lines[0].c_str(), nullptr, 10));
      from = 1;
    }
    for (std::size_t i = from; i < old_.lines.size(); ++i)
      (i < from + overlaps ? overlaps_ : notes_).push_back(old_.lines[i]);
    return Finish();
  }
  OpenArchives();
  Decide();

  // The record as it stands: mods whose bytes are as recorded keep what of them is installed.
  for (const Mod& mod : mods_) {
    if (!mod.same) continue;
    for (const RecordedMod& rec : old_.mods) {
      if (rec.name != mod.name) continue;
      RecordedMod kept = rec;
      kept.parts.clear();
      // Its files as they are now: files touched without a change of their bytes are found the
      // same by their content once, and the next start with nothing changed needs only the scan.
      kept.times = mod.times;
      kept.unsettled = mod.unsettled;
      for (const RecordedPart& p : rec.parts) {
        for (const Archive& arch : archives_) {
          if (Lower(arch.listed.path) != p.archive) continue;
          if (std::any_of(arch.installed.begin(), arch.installed.end(),
                          [&](const Installed& i) { return i.storeName == mod.storeName && i.finished; }))
            kept.parts.push_back(p);
        }
      }
      now_.mods.push_back(std::move(kept));
    }
  }

  // Per archive: the installed mods that stay (unchanged, in the new order among themselves, not
  // under a mod that comes in before them and shares an entry), and the ones that go.
  std::set<std::string> toInstall;  // store names of mods to put in
  std::vector<std::pair<std::size_t, std::vector<std::string>>> goes;  // archive -> store names, newest first
  for (std::size_t a = 0; a < archives_.size(); ++a) {
    Archive& arch = archives_[a];
    if (!arch.m || arch.m->GetStatus() == img::ModStore::Status::kDamaged ||
        arch.m->GetStatus() == img::ModStore::Status::kForeign) {
      // What is installed there cannot be seen: mods for it are named with the archive's problem.
      for (const Mod& mod : mods_)
        for (const Part& part : mod.parts)
          if (part.archive == a) toInstall.insert(mod.storeName);
      continue;
    }
    std::vector<std::pair<const Mod*, const Part*>> wanted;  // in order
    for (const Mod& mod : mods_)
      for (const Part& part : mod.parts)
        if (part.archive == a) wanted.push_back({&mod, &part});
    auto position = [&](const std::string& storeName) -> std::size_t {
      for (std::size_t i = 0; i < wanted.size(); ++i)
        if (wanted[i].first->storeName == storeName) return i;
      return SIZE_MAX;
    };
    // Staying: finished, its bytes as recorded, and what it puts in as recorded.
    std::vector<bool> kept(arch.installed.size(), false);
    std::vector<std::size_t> pos(arch.installed.size(), SIZE_MAX);
    std::vector<std::set<std::string>> entries(arch.installed.size());
    const std::string key = Lower(arch.listed.path);
    for (std::size_t i = 0; i < arch.installed.size(); ++i) {
      const Installed& in = arch.installed[i];
      pos[i] = position(in.storeName);
      if (pos[i] == SIZE_MAX || !in.finished || !wanted[pos[i]].first->same) continue;
      const RecordedMod* rec = RecordOf(wanted[pos[i]].first->name);
      if (!rec || std::none_of(rec->parts.begin(), rec->parts.end(), [&](const RecordedPart& p) {
            return p.archive == key && p.hash == wanted[pos[i]].second->hash;
          }))
        continue;
      kept[i] = true;
      for (const auto& e : wanted[pos[i]].second->entries) entries[i].insert(Lower(e.first));
    }
    auto share = [](const std::set<std::string>& x, const std::set<std::string>& y) {
      for (const std::string& n : x)
        if (y.count(n)) return true;
      return false;
    };
    // The order matters only where two mods share an entry: the later in the order must have
    // gone in later. A staying mod that must win over one installed after it goes and comes back;
    // so does one that must win over a mod coming in now.
    for (bool again = true; again;) {
      again = false;
      for (std::size_t i = 0; i < arch.installed.size(); ++i) {
        if (!kept[i]) continue;
        for (std::size_t j = i + 1; j < arch.installed.size() && kept[i]; ++j)
          if (kept[j] && pos[j] < pos[i] && share(entries[i], entries[j])) kept[i] = false, again = true;
        for (std::size_t w = 0; w < pos[i] && kept[i]; ++w) {
          const bool stays = std::any_of(pos.begin(), pos.end(), [&](const std::size_t& p) {
            return p == w && kept[std::size_t(&p - &pos[0])];
          });
          if (stays) continue;
          std::set<std::string> theirs;
          for (const auto& e : wanted[w].second->entries) theirs.insert(Lower(e.first));
          if (share(entries[i], theirs)) kept[i] = false, again = true;
        }
      }
    }
    std::vector<std::string> out;
    for (std::size_t i = arch.installed.size(); i-- > 0;)
      if (!kept[i]) out.push_back(arch.installed[i].storeName);
    if (!out.empty()) goes.push_back({a, out});
    for (const auto& w : wanted) {
      const std::string& storeName = w.first->storeName;
      const bool in = std::any_of(arch.installed.begin(), arch.installed.end(), [&](const Installed& i) {
        return i.storeName == storeName && kept[std::size_t(&i - &arch.installed[0])];
      });
      if (!in) toInstall.insert(storeName);
    }
  }

  // Take out first (each archive's newest first), then put in, in order.
  for (auto& [a, names] : goes) {
    for (const std::string& storeName : names) {
      const Mod* mod = ModOf(storeName);
      const std::string who = mod ? mod->name : storeName.substr(std::char_traits<char>::length(kNamePrefix));
      TakeOut(archives_[a], storeName, who, mod == nullptr);
    }
  }
  for (Mod& mod : mods_) {
    if (!toInstall.count(mod.storeName)) {
      if (!mod.scanError.empty()) {
        problems_.push_back(mod.name + ": " + mod.scanError);
        failed_ = true;
      }
      ++unchanged_;
      continue;
    }
    const bool wasRecorded = std::any_of(old_.mods.begin(), old_.mods.end(),
                                         [&](const RecordedMod& r) { return r.name == mod.name; });
    Install(mod, !wasRecorded ? "install" : !mod.same ? "update" : "reinstall");
  }

  Summarise();
  // The archives and stores let go of first: the record keeps their sizes and times as they stay.
  CloseArchives();
  SaveRecord(true);
  return Finish();
}

// The overlaps (the last in order wins) and the files that are not installed, for the report.
void Sync::Summarise() {
  // Entries two or more mods put in: the last in order wins.
  std::map<std::pair<std::size_t, std::string>, std::vector<const Mod*>> byEntry;
  std::vector<std::pair<std::size_t, std::string>> entryOrder;
  for (const Mod& mod : mods_) {
    if (mod.failed) continue;
    for (const Part& part : mod.parts)
      for (const auto& e : part.entries) {
        auto& list = byEntry[{part.archive, Lower(e.first)}];
        if (list.empty()) entryOrder.push_back({part.archive, Lower(e.first)});
        list.push_back(&mod);
      }
  }
  for (const auto& key : entryOrder) {
    const std::vector<const Mod*>& list = byEntry[key];
    if (list.size() < 2) continue;
    std::string name;
    for (const Part& part : list.back()->parts)
      for (const auto& e : part.entries)
        if (part.archive == key.first && Lower(e.first) == key.second) name = e.first;
    std::string text = name + ": " + list.back()->name + " over ";
    for (std::size_t i = list.size() - 1; i-- > 0;) text += list[i]->name + (i ? ", " : "");
    overlaps_.push_back(text);
  }
  for (const Mod& mod : mods_) {
    if (mod.notInstalled.empty()) continue;
    std::string text = mod.name + ": ";
    for (std::size_t i = 0; i < mod.notInstalled.size(); ++i) text += (i ? ", " : "") + mod.notInstalled[i];
    notes_.push_back(text + " not installed, copy by hand");
  }
  notes_.insert(notes_.end(), orderNotes_.begin(), orderNotes_.end());
}

ModPlan Sync::PlanOnly() {
  ModPlan plan;
  plan.enabled = ReadSettings();
  plan.folder = modsName_;
  plan.folderFound = modsFound_;
  if (!plan.enabled || !modsFound_) return plan;
  ReadArchives();
  ScanMods();
  ReadEntryNames();
  PlanAll();
  Summarise();
  // Each archive's names in lower case, once.
  std::vector<std::set<std::string>> held(archives_.size());
  for (std::size_t a = 0; a < archives_.size(); ++a)
    for (const std::string& name : archives_[a].names) held[a].insert(Lower(name));
  for (const Mod& mod : mods_) {
    PlannedMod planned;
    planned.name = mod.name;
    planned.problem = mod.scanError;
    planned.notInstalled = mod.notInstalled;
    for (const Part& part : mod.parts) {
      const Archive& arch = archives_[part.archive];
      PlannedPart out{arch.listed.path, arch.path, arch.listed.loaded, {}};
      for (const auto& [entry, file] : part.entries) {
        const ModFile& f = mod.files[file];
        out.entries.push_back({entry, f.rel, FilePath(mod, f), held[part.archive].count(Lower(entry)) != 0});
        if (planned.problem.empty() && arch.problem.empty() && entry.size() > arch.longestName)
          planned.problem = f.rel + ": the name is too long for " + arch.display + " (at most " +
                            std::to_string(arch.longestName) + " characters)";
      }
      if (planned.problem.empty()) planned.problem = arch.problem;
      planned.parts.push_back(std::move(out));
    }
    plan.mods.push_back(std::move(planned));
  }
  plan.overlaps = overlaps_;
  plan.notes = notes_;
  return plan;
}

Report Sync::Finish() {
  Report report;
  std::string line = options_.preview ? "Mods (preview): " : "Mods: ";
  std::vector<std::string> parts = actions_;
  for (const auto& [who, where] : takeOuts_) {
    std::string text = options_.preview ? "would take out " + who + " (would restore " : "took out " + who + " (restored ";
    for (std::size_t i = 0; i < where.size(); ++i) {
      text += i ? ", " + std::to_string(where[i].second) : Plural(where[i].second, "entry", "entries");
      if (where.size() > 1) text += " in " + where[i].first;
    }
    parts.push_back(text + ")");
  }
  if (unchanged_) parts.push_back(std::to_string(unchanged_) + " unchanged");
  if (parts.empty())
    parts.push_back(!modsFound_ ? "no mods folder (" + modsName_ + ")" : mods_.empty() ? "no mods" : "nothing installed");
  for (std::size_t i = 0; i < parts.size(); ++i) line += (i ? ", " : "") + parts[i];
  for (const std::string& o : overlaps_) line += "; " + o;
  report.lines.push_back(line);
  for (const std::string& p : problems_) report.lines.push_back(p);
  for (const std::string& n : notes_) report.lines.push_back(n);
  report.failed = failed_;
  return report;
}

}  // namespace

std::string StoreName(const std::string& folderName) {
  const std::string full = kNamePrefix + folderName;
  // Store names count characters; a byte count is never less.
  if (full.size() <= img::ModStore::kMaxNameLength) return full;
  std::size_t cut = img::ModStore::kMaxNameLength - 9;
  while (cut > 0 && (static_cast<unsigned char>(full[cut]) & 0xC0) == 0x80) --cut;  // whole characters
  char sum[16];
  std::snprintf(sum, sizeof sum, "~%08x", img::Crc32(folderName.data(), folderName.size()));
  return full.substr(0, cut) + sum;
}

Report SyncMods(const std::string& gameFolder, const Options& options) {
  Sync sync(gameFolder, options);
  return sync.Run();
}

ModPlan PlanMods(const std::string& gameFolder) {
  Options options;
  options.preview = true;
  Sync sync(gameFolder, options);
  return sync.PlanOnly();
}

}  // namespace modsync
