/*
 * Loads what a game folder's data files and archives name, then compares models, dictionaries,
 * IDs, placements and table sizes with each other and reports what does not fit. One FolderCheck
 * does a single run: its reading steps fill shared lists of definitions, placements and names, and
 * its checking steps compare those lists, so the reading has to be finished first. Mods are
 * planned before the archives are read, so a placement entry that a mod will replace is read from
 * the mod's own file. Findings gather in one list, and Format sorts them into groups under a
 * summary line.
 */
#include "folder_check.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "settings_file.h"

#include "gamedata/archives.h"
#include "gamedata/folder.h"
#include "gamedata/readers.h"
#include "modsync/ModSync.h"       // what the mods sync will put into the archives
#include "plugin/archive_table.h"  // tolvane-plugin's table of archives
#include "proxy/check/settings_check.h"
#include "proxy/limits/dynamic_limits.h"
#include "proxy/limits/static_limits.h"

namespace fs = std::filesystem;
using namespace gamedata;

// CheckCounts fills its counts array in this order, one number per row. A row moved here has to
// move there too, because the static_assert compares only the number of rows.
const TableLimit kTableLimits[] = {
    {"plain objects (objs)", kStaticLimitsSection, "IDEs", 14000},
    {"timed objects (tobj)", kStaticLimitsSection, "Timed Objects", 169},
    {"vehicle models (cars)", kStaticLimitsSection, "Vehicle Models", 212},
    {"placement files", kDynamicLimitsSection, "IPL Files", 256},
    {"mission script's main part (data\\script\\main.scm, bytes)", kStaticLimitsSection, "SCM Block", 200000},
};
const uint32_t kTableLimitCount = sizeof(kTableLimits) / sizeof(kTableLimits[0]);
const TableLimit kIdRange = {"model IDs", kStaticLimitsSection, "ID Table", 20000};
// Section and key are null because no setting raises this store, so it must not go through
// InForce; CheckCounts reads gameSize directly.
const TableLimit kTwoMeshStore = {"objects of two meshes (objs with flag 4096)", nullptr, nullptr, 70};

// Adds a quarter, rounded up, then rounds up to two leading digits. For 14001 objects: 14001 +
// 3501 = 17502, the step grows to 1000, and the result is 18000.
int64_t ProposedSize(int64_t count) {
  int64_t want = count + (count + 3) / 4;
  int64_t step = 1;
  while (want / step >= 100) step *= 10;
  want = (want + step - 1) / step * step;
  // A count of 0 would stay 0, so it gives 1: the proposal has to exceed the count it was made
  // from.
  return want > count ? want : count + 1;
}

namespace {

// The values index kGroupHeadings and set the order in which Format prints the groups, so a new
// group needs a heading in the same position, and kGroupCount stays last.
enum Group { kMods, kFiles, kModels, kIds, kPlacement, kCounts, kEntries, kGroupCount };
const char* const kGroupHeadings[kGroupCount] = {
    "Mods folder, in the order the sync puts the mods in:",
    "Files the game loads:",
    "Models and texture dictionaries:",
    "Model IDs:",
    "Placement:",
    "Counts against the game's tables:",
    "Archive entries:",
};

struct GroupFinding {
  Group group;
  Finding finding;
};

constexpr FindingKind kCrash = FindingKind::Crash;
constexpr FindingKind kProposal = FindingKind::Proposal;
constexpr FindingKind kWarning = FindingKind::Warning;
constexpr FindingKind kNote = FindingKind::Information;

std::string Num(int64_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64, n);
  return text;
}

std::string Plural(int64_t n, const char* one, const char* many) { return Num(n) + " " + (n == 1 ? one : many); }

// A place in the game's files: a file and a line, or an archive and an entry.
std::string At(const std::string& file, unsigned line) {
  return line == 0 ? file : file + ": line " + Num(line);
}

// The name of a file without its folders and its extension: a TEXDICTION file's dictionary.
std::string Stem(std::string_view path) {
  const size_t slash = path.find_last_of("\\/");
  // The folders go first, so a dot in a folder's name is not taken for the extension: "a.b\c.txd"
  // gives "c".
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  const size_t dot = path.rfind('.');
  return Lower(dot == std::string_view::npos ? path : path.substr(0, dot));
}

std::string Extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : Lower(name.substr(dot + 1));
}

// What the game names no model or dictionary at all.
bool NoName(std::string_view name) { return name.empty() || SameName(name, "null"); }

// The special characters of cutscenes and missions (special01 and on): the game swaps their
// models in by name when it needs them, and never loads the definition's own.
bool SpecialCharacter(std::string_view name) {
  // The bare name "special" is turned away here, because all_of would accept an empty rest.
  if (name.size() <= 7 || !SameName(name.substr(0, 7), "special")) return false;
  return std::all_of(name.begin() + 7, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One archive, in load order. Its index in archives_ is what entries_ and modEntries_ refer to, so
// the list must not be reordered or grown once ReadMods has run.
struct Archive {
  std::string name;   // as written
  std::string where;  // the line that loads it
  fs::path path;
  bool found = false;
  bool again = false;  // the same file as an archive loaded before it
};

struct Definition {
  size_t file;
  IdeDefinition d;
};

struct LoadedPlacement {
  std::string file;  // display name: a text file, or "archive: entry"
  bool binary;       // p.line counts instances or parked cars
  Placement p;
};

// Its methods add to the members below and nothing clears them, so one object serves for one Run.
class FolderCheck {
 public:
  explicit FolderCheck(const std::string& folderText) : folderText_(folderText), folder_(fs::path(folderText)) {}

  FolderReport Run();

 private:
  void Add(Group group, FindingKind kind, std::string place, std::string text) {
    findings_.push_back({group, {kind, std::move(place), std::move(text)}});
  }
  bool ReadGameFile(const std::string& relative, const std::string& where, std::string& text, bool needed = true);
  // True when a data file's line names a file read before (said so); first: the path found.
  bool ReadBefore(const std::string& relative, const std::string& where, const char* again,
                  FindingKind kind = FindingKind::Warning);
  void ReadSettings();
  void ReadDataFiles();
  void ReadArchive(Archive& archive);
  void ReadPlacementEntry(const std::string& display, std::string_view bytes);
  bool TakeEntry(const std::string& lower);
  void CheckDefinitions();
  void CheckPlacements();
  void CheckCounts();
  void ReadMods();
  void AddModEntries();
  void CheckModModels();
  int64_t InForce(const TableLimit& limit, std::string* source) const;
  FolderReport Format() const;

  std::string folderText_;
  GameFolder folder_;
  std::string ini_;
  LoadedArchives loaded_;
  bool plugin_ = false;
  std::vector<Archive> archives_;
  std::vector<std::string> ideFiles_;
  std::vector<Definition> definitions_;
  std::vector<IdeParent> parents_;
  // Runs parallel to parents_: the index in ideFiles_ of the file each parent line came from.
  std::vector<size_t> parentFiles_;
  std::vector<LoadedPlacement> placements_;
  // Names in lower case without extension, from archive entries, mod files and the data files;
  // complete only after AddModEntries.
  std::unordered_set<std::string> models_, dictionaries_;
  // Entry names of the loaded archives: the archives that hold each.
  std::unordered_map<std::string, std::vector<size_t>> entries_;
  // Placement entries of the archives, with those the mods add; text files named by IPL lines are
  // not counted here.
  int64_t iplEntries_ = 0;
  int64_t ideDamaged_ = 0;
  // Stays -1 when main.scm cannot be read, and CheckCounts then leaves its row out.
  int64_t scmBytes_ = -1;
  std::vector<GroupFinding> findings_;
  // The files the data files named, found, and the line that named each first.
  std::map<fs::path, std::string> named_;
  // Counts that fit their tables: printed, but no findings, so they do not touch the exit code.
  std::vector<std::string> countLines_;
  // The mods folder's plan, when the sync is on and the folder is there.
  modsync::ModPlan plan_;
  bool mods_ = false;
  // A mod's entry that will be in an archive after the sync: the last mod in order to put it in.
  struct ModEntry {
    // Points into plan_, so plan_ must stay unchanged while modEntries_ is in use.
    const modsync::PlannedEntry* entry;
    std::string mod;
    std::string display;  // the mod's file, from the game folder
  };
  // Per archive: the entries the mods put in, by their names in lower case.
  std::vector<std::map<std::string, ModEntry>> modEntries_;
  std::vector<std::string> modLines_;
  std::vector<std::string> summary_;
};

// Finds the file in the game folder and reads it whole. A failure gives a crash finding at where,
// unless needed is false, as for brevanth.ini, which a folder may lack.
bool FolderCheck::ReadGameFile(const std::string& relative, const std::string& where, std::string& text,
                               bool needed) {
  fs::path path;
  std::string error = "no such file";
  if (folder_.Find(relative, path) && ReadWholeFile(path, text, error)) return true;
  if (needed) Add(kFiles, kCrash, where, relative + " cannot be read (" + error + ")");
  return false;
}

// Remembers each file under its canonical path, so two spellings of one path count as the same
// file. The first call for a file returns false, which tells the caller to read it; later calls
// return true, and add a finding only when again is not null.
bool FolderCheck::ReadBefore(const std::string& relative, const std::string& where, const char* again,
                             FindingKind kind) {
  fs::path path;
  // A file that is not found counts as not read before, so the caller goes on to open it and
  // reports it missing there.
  if (!folder_.Find(relative, path)) return false;
  std::error_code error;
  fs::path same = fs::weakly_canonical(path, error);
  if (error) same = path;
  const auto first = named_.emplace(same, where);
  if (first.second) return false;
  // Read once, however often it is named.
  if (again != nullptr) {
    Add(kFiles, kind, where,
        relative + " is named a second time (" + first.first->second + " names it first): " + again);
  }
  return true;
}

// Has to run first: InForce reads ini_, and ReadDataFiles works from loaded_ instead of opening
// the .dat files itself.
void FolderCheck::ReadSettings() {
  std::string text;
  if (ReadGameFile("brevanth.ini", "", text, false)) ini_ = ReadSettingsBytes(text, "brevanth.ini").text;
  FolderFiles files(folder_);
  loaded_ = ReadLoadedArchives(files);
  plugin_ = loaded_.plugin;
}

int64_t FolderCheck::InForce(const TableLimit& limit, std::string* source) const {
  // The number the game gets from the line the proxy reads, when the proxy applies it.
  int64_t value = 0;
  // A value below 1 is passed over like a key that is not in force, and the game's own size is
  // returned.
  if (SettingInForce(ini_, limit.section, limit.key, value) && value >= 1) {
    if (source) *source = std::string(limit.key) + "=" + Num(value) + " in brevanth.ini";
    return value;
  }
  if (source) *source = "the game's own";
  return limit.gameSize;
}

// Works through the lines of the data files in order and treats each by its keyword. Archives are
// only listed here; ReadArchive opens them later, once the mods are known.
void FolderCheck::ReadDataFiles() {
  for (const LoadedArchive& a : loaded_.archives)
    archives_.push_back({a.path, a.namedIn.empty() ? "built into the game" : At(a.namedIn, a.line), {}, false});
  // Position in loaded_.lists, which is taken to hold one record per IMGLIST line in the same
  // order. It has to move on at every such line, or later lines get the wrong record.
  size_t lists = 0;
  for (const GameDataFile& data : loaded_.dataFiles) {
    const std::string& dat = data.path;
    if (!data.read) {
      Add(kFiles, kCrash, "the game", dat + " cannot be read (" + data.error + ")");
      continue;
    }
    const DataFile& file = data.lines;
    for (const DamagedLine& d : file.damaged) Add(kFiles, kCrash, At(dat, d.line), d.what);
    for (const DataLine& line : file.lines) {
      const std::string where = At(dat, line.line);
      std::string content;
      switch (line.keyword) {
        case DataKeyword::Ide:
          // A repeated file is reported once as a whole and not read again; reading it would add a
          // finding for every ID in it.
          if (!ReadBefore(line.path, where, "the game reads it again, and every ID in it is defined a second time",
                          kCrash) &&
              ReadGameFile(line.path, where, content)) {
            IdeFile ide = ReadIde(content);
            const size_t index = ideFiles_.size();
            ideFiles_.push_back(line.path);
            for (const DamagedLine& d : ide.damaged) Add(kIds, kCrash, At(line.path, d.line), d.what);
            ideDamaged_ += static_cast<int64_t>(ide.damaged.size());
            for (IdeDefinition& d : ide.definitions) definitions_.push_back({index, std::move(d)});
            for (IdeParent& p : ide.parents) {
              parents_.push_back(std::move(p));
              parentFiles_.push_back(index);
            }
          }
          break;
        case DataKeyword::Ipl:
          if (!ReadBefore(line.path, where, "the game places everything in it a second time") &&
              ReadGameFile(line.path, where, content)) {
            PlacementFile ipl = ReadTextIpl(content);
            for (const DamagedLine& d : ipl.damaged) Add(kPlacement, kCrash, At(line.path, d.line), d.what);
            for (Placement& p : ipl.placements) placements_.push_back({line.path, false, std::move(p)});
          }
          break;
        case DataKeyword::Img:
          break;  // among the archives already
        case DataKeyword::TexDiction:
          // The content is read only to prove that it can be: the dictionary's name comes from the
          // file's name, so "models\generic.txd" gives "generic".
          if (!ReadBefore(line.path, where, nullptr) && ReadGameFile(line.path, where, content))
            dictionaries_.insert(Stem(line.path));
          break;
        case DataKeyword::ModelFile:
          if (!ReadBefore(line.path, where, nullptr) && ReadGameFile(line.path, where, content)) {
            // One file can give several models. The names that were read are kept even when the
            // file is damaged.
            const FrameNames frames = ReadFrameNames(content);
            if (!frames.damaged.empty()) Add(kFiles, kCrash, where, line.path + " is damaged: " + frames.damaged);
            for (const std::string& name : frames.names) models_.insert(Lower(name));
          }
          break;
        case DataKeyword::ColFile:
          if (!ReadBefore(line.path, where, nullptr)) {
            // Only whether it can be read: a regular file that opens.
            fs::path path;
            ReadOnlyFile col;
            std::string error = "no such file";
            if (!folder_.Find(line.path, path) || !col.Open(path, error))
              Add(kFiles, kCrash, where, line.path + " cannot be read (" + error + ")");
          }
          break;
        case DataKeyword::ImgList: {
          const ArchiveListLine& list = loaded_.lists[lists++];
          switch (list.state) {
            case ArchiveListLine::State::kPassedOver:
              Add(kFiles, kNote, where,
                  "IMGLIST " + line.path +
                      " is passed over: saloader.ini does not list tolvane-plugin.dll, so the game does not load "
                      "the archives of this list");
              break;
            case ArchiveListLine::State::kAgain: {
              const ArchiveListLine& first = loaded_.lists[list.first];
              Add(kFiles, kWarning, where,
                  line.path + " is named a second time (" + At(first.dataFile, first.line) +
                      " names it first): its archives are loaded a second time");
              break;
            }
            case ArchiveListLine::State::kUnreadable:
              // The result is not needed: the call notes this line as the first to name the file,
              // so a later data line with the same file counts as a repeat.
              ReadBefore(line.path, where, nullptr);
              Add(kFiles, kCrash, where, line.path + " cannot be read (" + list.error + ")");
              break;
            case ArchiveListLine::State::kRead:
              ReadBefore(line.path, where, nullptr);
              for (const DamagedLine& d : list.tooLong) Add(kFiles, kNote, At(line.path, d.line), d.what);
              break;
          }
          break;
        }
      }
    }
  }
  // The main part of the mission script is what the script memory holds; the header says its
  // size (the header lies in the first few hundred kilobytes of the file).
  fs::path scmPath;
  std::string error = "no such file", header;
  ReadOnlyFile file;
  uint32_t mainSize = 0;
  // Each step runs only when the one before it worked, so error tells of the one that failed. At
  // most 4 MB are asked for, since only the header is needed.
  if (!folder_.Find("data\\script\\main.scm", scmPath) || !file.Open(scmPath, error) ||
      !file.Read(0, uint64_t{4} << 20, header, error)) {
    Add(kFiles, kCrash, "the game", "data\\script\\main.scm cannot be read (" + error + ")");
  } else if (!ReadScriptMainSize(header, mainSize, error)) {
    Add(kFiles, kCrash, "the game", "data\\script\\main.scm is damaged: " + error);
  } else {
    scmBytes_ = mainSize;
  }
}

void FolderCheck::ReadPlacementEntry(const std::string& display, std::string_view bytes) {
  // The game reads an entry that does not begin "bnry" as a text placement file.
  const bool binary = IsBinaryIpl(bytes);
  PlacementFile ipl = binary ? ReadBinaryIpl(bytes) : ReadTextIpl(bytes);
  for (const DamagedLine& d : ipl.damaged) Add(kPlacement, kCrash, At(display, d.line), d.what);
  for (Placement& p : ipl.placements) placements_.push_back({display, binary, std::move(p)});
}

// What an entry of this name (in lower case) gives the game: a model or a texture dictionary; true
// for a placement file, which the caller reads.
bool FolderCheck::TakeEntry(const std::string& lower) {
  const std::string ext = Extension(lower);
  if (ext == "dff") models_.insert(lower.substr(0, lower.size() - 4));
  if (ext == "txd") dictionaries_.insert(lower.substr(0, lower.size() - 4));
  return ext == "ipl";
}

// Opens one archive, checks its directory and files each entry's name under this archive. It must
// be called for the elements of archives_ in order: the index is worked out from the element's
// address, and the lists in entries_ stay ascending because each index is appended.
void FolderCheck::ReadArchive(Archive& archive) {
  const std::string& name = archive.name;
  std::string error = "no such file";
  ReadOnlyFile file;
  if (!folder_.Find(name, archive.path) || !file.Open(archive.path, error)) {
    Add(kFiles, kCrash, archive.where, "archive " + name + " cannot be read (" + error + ")");
    return;
  }
  archive.found = true;
  // The same file named twice takes two places in the table, but its entries are the same.
  for (const Archive& before : archives_) {
    std::error_code same;
    if (&before == &archive) break;
    // Passing over repeats makes the note name the first loading. equivalent compares the files
    // themselves, not how their paths are spelled.
    if (before.found && !before.again && fs::equivalent(before.path, archive.path, same)) {
      Add(kFiles, kNote, archive.where,
          "archive " + name + " is loaded a second time (" + before.where + " loads it as " + before.name + ")");
      // found stays true, so the repeat still takes its place in the archive count, while its
      // entries are left out and do not look like duplicates.
      archive.again = true;
      return;
    }
  }
  ArchiveDirectory dir;
  if (!ReadDirectoryOf(folder_, archive.path, file, dir, error)) {
    Add(kFiles, kCrash, name, error);
    return;
  }
  // Damage to the directory does not end the check: the entries that could be read are still
  // examined.
  if (!dir.damaged.empty()) Add(kEntries, kCrash, name, dir.damaged);
  if (dir.version != 2 && dir.version != 0)
    Add(kEntries, kCrash, name, "a version " + Num(dir.version) + " archive; the game reads only version 2 (VER2)");
  const size_t index = static_cast<size_t>(&archive - archives_.data());
  // Placement entries are read once for each stretch of the archive: entries that share their
  // bytes with one read before are counted, not read again, and no more bytes are read in all
  // than the archive holds.
  std::map<std::pair<uint64_t, uint64_t>, std::string> readAt;
  uint64_t readBytes = 0;
  int64_t sameBytes = 0, overBytes = 0;
  std::string firstSame, firstOver;
  for (uint32_t i = 0; i < dir.entries.size(); ++i) {
    const ArchiveEntry& e = dir.entries[i];
    const std::string where = name + ": entry " + Num(i + 1) + " \"" + e.name + "\"";
    // The three name checks come before the name is filed, so an entry that fails one gives no
    // model or dictionary and is not counted as a placement file.
    if (!e.terminated) {
      Add(kEntries, kCrash, where, "its name fills all 24 bytes without the terminating zero the game needs");
      continue;
    }
    if (e.name.empty()) {
      Add(kEntries, kCrash, name + ": entry " + Num(i + 1), "it has no name");
      continue;
    }
    if (e.name.size() >= kArchiveNameField) {
      Add(kEntries, kCrash, where, "a name of " + Num(e.name.size()) + " characters; the game keeps at most 23");
      continue;
    }
    const std::string lower = Lower(e.name);
    std::vector<size_t>& holders = entries_[lower];
    // Archives come in order, so this index can only be the last in the list, and a name that
    // stands twice in one archive is filed once.
    if (holders.empty() || holders.back() != index) holders.push_back(index);
    if (TakeEntry(lower)) {
      // Counted before the skips below, so an entry whose bytes are not read still counts against
      // the table of placement files.
      ++iplEntries_;
      if (modEntries_[index].count(lower)) continue;  // the game reads the mod's bytes instead: read below
      std::string data;
      // The offset counts sectors and is widened before the multiplication; a 32-bit product could
      // wrap and pass the size check below.
      const uint64_t from = uint64_t{e.offset} * kSectorBytes;
      if (from + e.bytes > file.Size()) {
        Add(kPlacement, kCrash, where, "its data runs past the end of the archive; it is not read");
        continue;
      }
      const auto first = readAt.emplace(std::make_pair(from, e.bytes), where);
      if (!first.second) {
        if (sameBytes++ == 0) firstSame = where + " (the same bytes as " + first.first->second + ")";
        continue;
      }
      // Catches entries that overlap without being identical: in an archive of 10 MB, two 6 MB
      // entries with different starts would make 12 MB, so the second is counted but not read.
      if (readBytes + e.bytes > file.Size()) {
        if (overBytes++ == 0) firstOver = where;
        continue;
      }
      readBytes += e.bytes;
      if (!file.Read(from, std::min<uint64_t>(e.bytes, uint64_t{64} << 20), data, error)) {
        Add(kPlacement, kCrash, where, "cannot be read (" + error + ")");
        continue;
      }
      ReadPlacementEntry(name + ": " + e.name, data);
    }
  }
  if (sameBytes > 0)
    Add(kPlacement, kNote, name,
        Plural(sameBytes, "placement entry holds", "placement entries hold") +
            " the bytes of an entry before it, read once (the first: " + firstSame + ")");
  if (overBytes > 0)
    Add(kPlacement, kWarning, name,
        Plural(overBytes, "placement entry shares", "placement entries share") +
            " its bytes with others in part: more placement data than the archive holds, not read (the first: " +
            firstOver + ")");
}

// Checks each definition's ID against the range and the other IDs, then its model and dictionaries
// against the names gathered before. It needs placements_ complete, since whether an object is
// placed decides between a crash and a note.
void FolderCheck::CheckDefinitions() {
  std::string source;
  const int64_t range = InForce(kIdRange, &source);
  std::unordered_map<int64_t, size_t> byId;
  std::unordered_set<int64_t> placed;
  for (const LoadedPlacement& p : placements_) placed.insert(p.p.id);
  int64_t outOfRange = 0, twice = 0;

  // Parents of the dictionaries (txdp): the first line of each counts.
  std::unordered_map<std::string, size_t> parentOf;
  for (size_t i = 0; i < parents_.size(); ++i) parentOf.emplace(Lower(parents_[i].dictionary), i);

  // Each archive once, the same file named twice once.
  std::string lookedIn;
  std::unordered_set<std::string> listed;
  for (const Archive& a : archives_)
    if (a.found && !a.again && listed.insert(Lower(a.name)).second) lookedIn += (lookedIn.empty() ? "" : ", ") + a.name;
  if (lookedIn.empty()) lookedIn = "no archive is loaded";
  // A name can stand here twice, with true and with false, when only some of its definitions are
  // used. The summary counts the true ones: m1 with both and m2 with false give 1.
  std::set<std::pair<std::string, bool>> missingModels, missingDictionaries;  // name, error

  for (size_t i = 0; i < definitions_.size(); ++i) {
    const Definition& def = definitions_[i];
    const IdeDefinition& d = def.d;
    const std::string where = At(ideFiles_[def.file], d.line);
    // An ID out of range is not put into byId, so it is not reported as defined twice as well.
    if (d.id < 0 || d.id >= range) {
      ++outOfRange;
      // A negative ID gets no proposal, as no table size helps it. ID 20000 with a range of 20000
      // needs 20001 places, and ProposedSize(20001) gives 26000.
      Add(kIds, kCrash, where,
          "ID " + Num(d.id) + " (" + d.model + ") lies outside the range of IDs, 0 to " + Num(range - 1) + " (" +
              source + ")" +
              (d.id >= range ? "; set " + std::string(kIdRange.key) + "=" + Num(ProposedSize(d.id + 1)) + " in [" +
                                   kIdRange.section + "]"
                             : std::string()));
    } else {
      const auto first = byId.emplace(d.id, i);
      if (!first.second) {
        ++twice;
        const Definition& other = definitions_[first.first->second];
        Add(kIds, kCrash, where,
            "ID " + Num(d.id) + " (" + d.model + ") is defined a second time; " +
                At(ideFiles_[other.file], other.d.line) + " defines it first (" + other.d.model + ")");
      }
    }
    // The game loads a model when it streams it: what is placed, and the vehicles, characters
    // and weapons it spawns itself. A line that names no model (peds.ide's null with the generic
    // dictionary) gives the game nothing to load.
    const bool spawned = d.section == IdeSection::Cars || d.section == IdeSection::Peds || d.section == IdeSection::Weap;
    // The ID of such a character has been checked above; only the search for its model and
    // dictionary is left out.
    if (d.section == IdeSection::Peds && SpecialCharacter(d.model)) continue;
    if (NoName(d.model)) continue;
    const bool used = spawned || placed.count(d.id) != 0;
    const FindingKind kind = used ? kCrash : kNote;
    const std::string use = used ? (spawned ? std::string("the game spawns it") : std::string("it is placed"))
                                 : std::string("nothing places it, so the game never loads it");
    if (models_.count(Lower(d.model)) == 0) {
      missingModels.insert({Lower(d.model), used});
      Add(kModels, kind, where,
          "model " + d.model + " (ID " + Num(d.id) + ", " + IdeSectionName(d.section) +
              ") is in no loaded archive and no MODELFILE (looked in " + lookedIn + "); " + use);
    }
    // Its dictionary and the dictionary's parents, as far as the chain goes.
    std::string dictionary = Lower(d.dictionary);
    std::string chain;
    // Step 0 looks up the model's own dictionary, each later step one parent. The limit of 64 ends
    // chains that lead back to themselves, such as a to b to a.
    for (int depth = 0; !NoName(dictionary) && depth < 64; ++depth) {
      if (dictionaries_.count(dictionary) == 0) {
        missingDictionaries.insert({dictionary, used});
        Add(kModels, kind, where,
            "texture dictionary " + dictionary + chain + " of model " + d.model + " (ID " + Num(d.id) +
                ") is in no loaded archive and no TEXDICTION (looked in " + lookedIn + "); " + use);
        break;
      }
      const auto parent = parentOf.find(dictionary);
      if (parent == parentOf.end()) break;
      const IdeParent& p = parents_[parent->second];
      // Built before dictionary changes, as it needs the child's name.
      chain = " (parent of " + dictionary + ", " + At(ideFiles_[parentFiles_[parent->second]], p.line) + ")";
      dictionary = Lower(p.parent);
      // Reached only when 64 dictionaries in a row were found and each had a parent; the loop ends
      // after this step.
      if (depth == 63) Add(kModels, kCrash, where, "the txdp parents of " + d.dictionary + " run in a loop");
    }
  }
  // The summary counts each missing name once, as an error when any definition of it is used.
  int64_t models = 0, dictionaries = 0;
  for (const auto& m : missingModels) models += m.second ? 1 : 0;
  for (const auto& m : missingDictionaries) dictionaries += m.second ? 1 : 0;
  if (models > 0) summary_.push_back(Plural(models, "model missing", "models missing"));
  if (dictionaries > 0)
    summary_.push_back(Plural(dictionaries, "texture dictionary missing", "texture dictionaries missing"));
  if (outOfRange > 0) summary_.push_back(Plural(outOfRange, "ID out of range", "IDs out of range"));
  if (twice > 0) summary_.push_back(Plural(twice, "ID defined twice", "IDs defined twice"));
  if (ideDamaged_ > 0) summary_.push_back(Plural(ideDamaged_, "damaged definition", "damaged definitions"));
}

// Looks up each placement's ID among all definitions, out-of-range ones included, so such an ID is
// reported by CheckDefinitions alone and not again for its placements.
void FolderCheck::CheckPlacements() {
  std::unordered_set<int64_t> defined;
  for (const Definition& d : definitions_) defined.insert(d.d.id);
  // One finding per file and ID: a map placed without its definitions places it hundreds of times.
  std::map<std::pair<std::string, int64_t>, std::pair<const LoadedPlacement*, int64_t>> undefined;
  // Keeps the pairs in the order they were first met, which the sorted map loses.
  std::vector<std::pair<std::string, int64_t>> order;
  for (const LoadedPlacement& p : placements_) {
    if (p.p.car && p.p.id == -1) continue;  // a parked car of any model
    if (defined.count(p.p.id) != 0) continue;
    auto it = undefined.find({p.file, p.p.id});
    if (it == undefined.end()) {
      // The first placement gives the position to report and the number counts them all: ID 5000
      // placed 300 times in one file gives one finding that says 300.
      undefined.emplace(std::make_pair(p.file, p.p.id), std::make_pair(&p, int64_t{1}));
      order.emplace_back(p.file, p.p.id);
    } else {
      ++it->second.second;
    }
  }
  int64_t damaged = 0;
  // Has to come before the loop below, which adds crash findings to the same group; they would be
  // counted as damaged placements too.
  for (const GroupFinding& f : findings_) damaged += f.group == kPlacement && f.finding.kind == kCrash ? 1 : 0;
  for (const auto& key : order) {
    const auto& [p, times] = undefined[key];
    const std::string what = p->p.car ? "parked car" : "instance";
    const std::string place = p->file + ": " + (p->binary ? what + " " : std::string("line ")) + Num(p->p.line);
    Add(kPlacement, kCrash, place,
        (p->p.car ? "a parked car of" : "places") + std::string(" ID ") + Num(p->p.id) +
            (p->p.model.empty() ? "" : " (" + p->p.model + ")") + ", which no IDE defines" +
            (times > 1 ? " (" + Num(times) + " placements of it in this file)" : ""));
  }
  if (!order.empty())
    summary_.push_back(Plural(static_cast<int64_t>(order.size()), "ID placed but not defined", "IDs placed but not defined"));
  if (damaged > 0) summary_.push_back(Plural(damaged, "damaged placement", "damaged placements"));
}

// Measures what the reading steps gathered against the table sizes in force. A count over its
// table is a crash, one close to it a proposal, and one with room only a line of the report.
void FolderCheck::CheckCounts() {
  int64_t objs = 0, twoMesh = 0, tobj = 0, cars = 0;
  for (const Definition& d : definitions_) {
    // Objects of two meshes go to a store of their own, not to the table of plain objects.
    const bool two = d.d.section == IdeSection::Objs && (d.d.flags & kTwoMeshFlag) != 0;
    twoMesh += two;
    objs += d.d.section == IdeSection::Objs && !two;
    tobj += d.d.section == IdeSection::Tobj;
    cars += d.d.section == IdeSection::Cars;
  }
  const int64_t counts[] = {objs, tobj, cars, iplEntries_, scmBytes_};
  static_assert(sizeof(counts) / sizeof(counts[0]) == sizeof(kTableLimits) / sizeof(kTableLimits[0]),
                "a count for every table");
  // near: whether a count within 10% of the size is proposed; a store no key raises is named only
  // when it overflows.
  auto report = [&](const std::string& what, int64_t count, int64_t size, const std::string& source,
                    const std::string& proposal, bool near = true) {
    std::string line = what + ": " + Num(count) + " of " + Num(size) + " (" + source + ")";
    const bool over = count > size;
    // Whole numbers in place of 0.9: for 256 places the bound is 2304, so 231 files (2310) are
    // close and 230 (2300) are not. A full table is close, not over.
    const bool close = near && !over && count * 10 >= size * 9;
    if (over || close) {
      Add(kCounts, over ? kCrash : kProposal, {},
          line + (over ? ", more than the table holds" : ", within 10% of what the table holds") + ": " + proposal);
      // Cuts the name at its first bracket: "plain objects (objs)" becomes "plain objects". A name
      // without one is kept whole, as substr takes npos to mean the end.
      summary_.push_back(what.substr(0, what.find(" (")) + " " + Num(count) + " of " + Num(size) +
                         (over ? "" : " (nearly full)"));
    } else {
      countLines_.push_back(line);
    }
  };
  for (uint32_t i = 0; i < kTableLimitCount; ++i) {
    if (counts[i] < 0) continue;  // main.scm could not be read: said above
    const TableLimit& limit = kTableLimits[i];
    std::string source;
    const int64_t size = InForce(limit, &source);
    report(limit.what, counts[i], size, source,
           "set " + std::string(limit.key) + "=" + Num(ProposedSize(counts[i])) + " in [" + limit.section + "]");
  }
  // Passing false for near keeps 70 of 70 out of the findings; 71 is a crash.
  report(kTwoMeshStore.what, twoMesh, kTwoMeshStore.gameSize, "the game's own store, which no key raises",
         "take out objects with flag 4096 (or give them flags without it)", false);
  int64_t found = 0;
  // An archive loaded twice counts twice, one that cannot be opened not at all.
  for (const Archive& a : archives_) found += a.found;
  if (plugin_) {
    report("archives", found, static_cast<int64_t>(tolvane::kArchiveTableRecords), "tolvane-plugin's table",
           "the plug-in's table holds no more; join the smaller archives into fewer");
  } else {
    report("archives", found, static_cast<int64_t>(tolvane::kGameArchiveRecords), "the game's own table",
           "list tolvane-plugin.dll in saloader.ini for a table of " + Num(tolvane::kArchiveTableRecords));
  }
  // The same name in two archives: the game keeps the one it loads first.
  std::vector<std::pair<std::string, const std::vector<size_t>*>> twice;
  for (const auto& [name, holders] : entries_)
    if (holders.size() >= 2) twice.emplace_back(name, &holders);
  // entries_ has no fixed order, so sorting keeps the report steady. The names are unique keys, so
  // the pointers never decide the order.
  std::sort(twice.begin(), twice.end());
  for (const auto& [name, held] : twice) {
    const std::vector<size_t>& holders = *held;
    std::string which;
    for (size_t h : holders) which += (which.empty() ? "" : ", ") + archives_[h].name;
    // front() is the archive loaded first because ReadArchive and AddModEntries keep the indexes
    // ascending.
    Add(kEntries, kNote, {},
        name + " is an entry of " + Num(holders.size()) + " loaded archives (" + which + "); the game uses the one in " +
            archives_[holders.front()].name + ", loaded first");
  }
}

// Builds the report from what the checks left behind. The summary has to be the first line, since
// the benchmark prints lines.front() as such.
FolderReport FolderCheck::Format() const {
  FolderReport report;
  int64_t errors = 0, files = 0, entries = 0, notes = 0;
  for (const GroupFinding& g : findings_) {
    const bool error = g.finding.kind != kNote;
    // Findings of kCounts are left out, because CheckCounts puts a phrase in summary_ for each of
    // them.
    errors += error && g.group != kCounts;
    notes += !error;
    files += error && g.group == kFiles;
    entries += error && g.group == kEntries;
    report.findings.push_back(g.finding);
  }
  std::vector<std::string> parts;
  if (files > 0) parts.push_back(Plural(files, "file problem", "file problems"));
  for (const std::string& s : summary_) parts.push_back(s);
  if (entries > 0) parts.push_back(Plural(entries, "archive problem", "archive problems"));
  // Every finding is in some part of the summary; one no part names is counted on its own.
  if (parts.empty() && errors > 0) parts.push_back(Plural(errors, "problem", "problems"));
  std::string summary = Printable(folderText_);
  if (mods_)
    summary += " with the " + Plural(static_cast<int64_t>(plan_.mods.size()), "mod", "mods") + " of its " +
               Printable(plan_.folder) + " folder";
  summary += ": ";
  if (parts.empty()) {
    summary += "nothing found that would stop the game while it loads";
  } else {
    for (size_t i = 0; i < parts.size(); ++i) summary += (i ? ", " : "") + parts[i];
    summary += AnyOf(report.findings, kCrash)      ? ": the game will crash while loading"
               : AnyOf(report.findings, kProposal) ? ": close to what the game's tables hold"
                                                   : ": see the warnings below";
  }
  if (notes > 0) summary += " (" + Plural(notes, "note", "notes") + " below)";
  report.lines.push_back(summary);
  for (int g = 0; g < kGroupCount; ++g) {
    // Within a group the mod lines come first, then crashes, warnings and proposals, then the
    // counts that fit, then notes. A group without lines gets no heading.
    std::vector<std::string> lines;
    if (g == kMods)
      for (const std::string& line : modLines_) lines.push_back("  " + Printable(line));
    for (const GroupFinding& f : findings_)
      if (f.group == g && f.finding.kind != kNote) lines.push_back("  " + FormatFinding(f.finding));
    if (g == kCounts)
      for (const std::string& line : countLines_) lines.push_back("  " + Printable(line));
    for (const GroupFinding& f : findings_)
      if (f.group == g && f.finding.kind == kNote) lines.push_back("  " + FormatFinding(f.finding));
    if (lines.empty()) continue;
    report.lines.push_back(kGroupHeadings[g]);
    for (std::string& line : lines) report.lines.push_back(std::move(line));
  }
  report.faults = ExitCodeOf(report.findings) != 0;
  return report;
}

// A few names of a list, the rest counted.
std::string SomeOf(const std::vector<std::string>& names) {
  // Up to 8 names are shown in full; from 9 on only 6 are, so 9 names end in "and 3 more", never
  // in "and 1 more".
  const size_t shown = names.size() > 8 ? 6 : names.size();
  std::string text;
  for (size_t i = 0; i < shown; ++i) text += (i ? ", " : "") + names[i];
  if (shown < names.size()) text += " and " + Num(static_cast<int64_t>(names.size() - shown)) + " more";
  return text;
}

// Turns the sync's plan into modEntries_, which ReadArchive and AddModEntries work from, and into
// the lines that describe each mod.
void FolderCheck::ReadMods() {
  // Comes before the early return because ReadArchive looks into modEntries_ even when there are
  // no mods.
  modEntries_.resize(archives_.size());
  plan_ = modsync::PlanMods(fs::path(folderText_).u8string());
  if (!plan_.enabled || !plan_.folderFound) return;
  mods_ = true;
  // The sync's archives by their files, as the folder check finds them.
  std::vector<fs::path> paths(archives_.size());
  for (size_t i = 0; i < archives_.size(); ++i) folder_.Find(archives_[i].name, paths[i]);
  // Gives the index in archives_ that a part goes into, or archives_.size() for none. The same
  // file on disk is tried first, the name only after that. The first match wins, so a file loaded
  // twice leads to its first loading, the one AddModEntries handles.
  auto archiveOf = [&](const modsync::PlannedPart& part) -> size_t {
    std::error_code error;
    for (size_t i = 0; i < archives_.size(); ++i)
      if (!part.found.empty() && !paths[i].empty() && fs::equivalent(paths[i], fs::u8path(part.found), error)) return i;
    for (size_t i = 0; i < archives_.size(); ++i)
      if (SameName(archives_[i].name, part.archive)) return i;
    return archives_.size();
  };
  int64_t cannot = 0;
  if (plan_.mods.empty()) modLines_.push_back("no mods in " + plan_.folder);
  for (const modsync::PlannedMod& mod : plan_.mods) {
    const std::string folder = plan_.folder + "\\" + mod.name;
    std::string line = mod.name + ": ";
    for (size_t p = 0; p < mod.parts.size(); ++p) {
      const modsync::PlannedPart& part = mod.parts[p];
      std::vector<std::string> replaced, added;
      for (const modsync::PlannedEntry& e : part.entries) (e.replaces ? replaced : added).push_back(e.name);
      line += (p ? "; " : "") + part.archive + ":";
      if (!replaced.empty())
        line += " replaces " + Plural(static_cast<int64_t>(replaced.size()), "entry", "entries") + " (" +
                SomeOf(replaced) + ")";
      if (!added.empty())
        line += std::string(replaced.empty() ? "" : ",") + " adds " + Num(static_cast<int64_t>(added.size())) + " (" +
                SomeOf(added) + ")";
      const size_t index = archiveOf(part);
      if (!part.loaded || index == archives_.size()) {
        Add(kMods, kWarning, folder,
            "its files go into " + part.archive + ", which the game does not load, so they change nothing in the game");
        continue;
      }
      // A mod with a problem will not be installed, so its entries must not count as being in the
      // archive; its line and its warning are still given.
      if (!mod.problem.empty()) continue;
      // Assignment overwrites, so when two mods bring the same name, the one later in the plan
      // stays.
      for (const modsync::PlannedEntry& e : part.entries)
        modEntries_[index][Lower(e.name)] = {&e, mod.name, folder + "\\" + e.file};
    }
    if (mod.parts.empty()) line += "puts nothing into the archives";
    modLines_.push_back(line);
    if (!mod.problem.empty()) {
      ++cannot;
      Add(kMods, kWarning, folder, "the sync cannot install it: " + mod.problem);
    }
  }
  for (const std::string& overlap : plan_.overlaps) Add(kMods, kNote, {}, overlap);
  for (const std::string& note : plan_.notes) Add(kMods, kNote, {}, note);
  if (cannot > 0) summary_.push_back(Plural(cannot, "mod the sync cannot install", "mods the sync cannot install"));
}

// Lays the mods' entries over the names ReadArchive gathered, so the later checks see the archives
// as the sync will leave them. Every archive has to be read first, to tell an added entry from a
// replaced one.
void FolderCheck::AddModEntries() {
  for (size_t index = 0; index < archives_.size(); ++index) {
    const Archive& archive = archives_[index];
    if (!archive.found || archive.again) continue;
    for (const auto& [lower, m] : modEntries_[index]) {
      std::vector<size_t>& holders = entries_[lower];
      const bool added = std::find(holders.begin(), holders.end(), index) == holders.end();
      if (added) {
        // Only new names need this: a replaced name has passed the same check in ReadArchive.
        if (lower.size() >= kArchiveNameField) {
          Add(kEntries, kCrash, m.display,
              "a name of " + Num(static_cast<int64_t>(lower.size())) + " characters; the game keeps at most 23");
          continue;
        }
        // Inserting in sorted position keeps the load order: holders 0 and 2 with a new 1 become
        // 0, 1, 2.
        holders.insert(std::upper_bound(holders.begin(), holders.end(), index), index);
      }
      if (TakeEntry(lower)) {
        // A replaced placement file was counted by ReadArchive already, so only an added one
        // raises the count.
        iplEntries_ += added;
        std::string bytes, error;
        if (!ReadWholeFile(fs::u8path(m.entry->path), bytes, error, uint64_t{64} << 20)) {
          Add(kMods, kWarning, m.display, "cannot be read (" + error + "), so the sync cannot install " + m.mod);
          continue;
        }
        // ReadArchive left the archive's own bytes unread for this name, so the placements are
        // taken once, from the mod.
        ReadPlacementEntry(m.display, bytes);
      }
    }
  }
}

// Warns of models a mod adds under a name no IDE line uses, comparing in lower case. Entries that
// replace one, and files other than .dff, are passed over.
void FolderCheck::CheckModModels() {
  if (!mods_) return;
  std::unordered_set<std::string> defined;
  for (const Definition& d : definitions_) defined.insert(Lower(d.d.model));
  int64_t undefined = 0;
  for (size_t index = 0; index < archives_.size(); ++index) {
    for (const auto& [lower, m] : modEntries_[index]) {
      if (m.entry->replaces || Extension(lower) != "dff") continue;
      const std::string model = lower.substr(0, lower.size() - 4);
      if (defined.count(model)) continue;
      ++undefined;
      Add(kMods, kWarning, m.display,
          m.mod + " adds model " + model + " to " + archives_[index].name +
              ", but no IDE defines it, so the game never loads it (the mod's IDE lines are copied by hand)");
    }
  }
  if (undefined > 0)
    summary_.push_back(Plural(undefined, "model of a mod no IDE defines", "models of mods no IDE defines"));
}

// The order matters: ReadDataFiles fills archives_, ReadMods sizes modEntries_ to it, ReadArchive
// needs that to leave replaced placement files alone, and AddModEntries completes the names before
// a check looks one up. The order of the calls also sets the order of the phrases in the summary.
FolderReport FolderCheck::Run() {
  ReadSettings();
  ReadDataFiles();
  ReadMods();
  for (Archive& a : archives_) ReadArchive(a);
  AddModEntries();
  CheckDefinitions();
  CheckPlacements();
  CheckCounts();
  CheckModModels();
  return Format();
}

}  // namespace

// Starts with a fresh object each time, so nothing carries over between calls, such as the
// benchmark's five.
FolderReport CheckGameFolder(const std::string& folderText) { return FolderCheck(folderText).Run(); }
