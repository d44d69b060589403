// A crash at any moment of a change loses nothing: the process is ended at every write, length
// change, flush, rename and deletion that a change makes (after it, and half-way through it), and
// the next open must find every entry exactly as before the change or exactly as after it.
#include "TestSupport.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace imgtest;

namespace {

const std::string kArchive = "a.img";

#ifndef _WIN32

// Every entry's name, first sector and bytes, in directory order.
struct EntryState {
  std::string name;
  std::uint32_t offset;
  Bytes bytes;
  bool operator==(const EntryState& o) const { return name == o.name && offset == o.offset && bytes == o.bytes; }
  bool operator!=(const EntryState& o) const { return !(*this == o); }
};
using State = std::vector<EntryState>;

bool Capture(const std::string& path, State& state, std::string& why) {
  img::ImgArchive a;
  if (!a.Open(path)) {
    why = "does not open: " + a.LastError();
    return false;
  }
  state.clear();
  for (auto it = a.Entries().begin(); it != a.Entries().end(); ++it) {
    Bytes b;
    if (a.ReadData(it, b) != it->EntryBytes()) {
      why = "entry " + it->name + " cannot be read: " + a.LastError();
      return false;
    }
    state.push_back({it->name, it->offset, b});
  }
  return true;
}

struct Scenario {
  std::string name;
  std::function<void(const ScratchDir&)> setup;   // writes the archive's files
  std::function<bool(img::ImgArchive&)> change;   // the command, on the opened archive
  bool recoveryCrashes = false;                    // also crash the open that recovers
};

struct Tally {
  std::uint64_t tried = 0, lost = 0;
};

void RunScenario(const Scenario& s, Tally& tally, bool powerCut = false) {
  ScratchDir dir;
  const std::string path = dir / kArchive;
  s.setup(dir);
  State before, after;
  std::string why;
  ASSERT_TRUE(Capture(path, before, why)) << s.name << ": " << why;
  // The whole change once, counting its steps.
  std::uint64_t steps = 0;
  {
    img::ImgArchive a;
    ASSERT_TRUE(a.Open(path)) << s.name;
    platform::crash::SetDiskFlushes(false);
    platform::crash::Arm(0, false);
    const std::uint64_t start = platform::crash::Count();
    ASSERT_TRUE(s.change(a)) << s.name << ": " << a.LastError();
    a.Close();
    steps = platform::crash::Count() - start;
    platform::crash::SetDiskFlushes(true);
  }
  ASSERT_TRUE(Capture(path, after, why)) << s.name << ": " << why;
  ASSERT_TRUE(before != after) << s.name << ": the change changes nothing";
  ASSERT_GT(steps, 2u) << s.name;
  ASSERT_FALSE(FileExists(path + ".journal")) << s.name;
  std::cout << s.name << ": " << steps << " steps\n";

  for (std::uint64_t k = 1; k <= steps; ++k) {
    for (bool halfway : {false, true}) {
      const std::string where = s.name + (powerCut ? ", power cut at step " : ", crash at step ") + std::to_string(k) +
                                (halfway ? " (half-way)" : "");
      ScratchDir run;
      const std::string p = run / kArchive;
      s.setup(run);
      const int code = RunCrashChild(k, halfway, [&] {
        img::ImgArchive a;
        if (!a.Open(p)) std::_Exit(3);
        s.change(a);
        a.Close();
      }, powerCut);
      ++tally.tried;
      EXPECT_EQ(code, platform::crash::kExitCode) << where << ": the crash point was not reached";
      if (s.recoveryCrashes && !halfway && !powerCut) {
        // The open that recovers may itself be cut short; the one after it finishes the work.
        for (std::uint64_t j = 1; j <= 12; ++j) {
          const int again = RunCrashChild(j, false, [&] {
            img::ImgArchive a;
            a.Open(p);
          });
          if (again != platform::crash::kExitCode) break;
        }
      }
      State got;
      bool ok = Capture(p, got, why);
      if (!ok || (got != before && got != after)) {
        ++tally.lost;
        ADD_FAILURE() << where << ": " << (ok ? "the entries are neither as before nor as after" : why);
      }
      EXPECT_FALSE(FileExists(p + ".journal")) << where << ": the journal was left behind";
    }
  }
}

Bytes Data(std::size_t length, std::uint32_t seed) { return Pattern(length, seed); }

// Version 2: the first entries start right after the header, so that a growing directory must
// move them; a hole in the middle.
void SetupVersion2(const ScratchDir& d) {
  std::vector<Rec> recs = {{"first.dff", 1, 2}, {"road1.ipl", 3, 1}, {"mid.txd", 4, 3},
                           {"road2.ipl", 9, 2}, {"last.col", 11, 2}};
  WriteFile(d / kArchive, MakeVersion2(recs));
}

// Version 2 with 62 entries: two more push the directory past its first sector.
void SetupFullHeader(const ScratchDir& d) {
  std::vector<Rec> recs;
  for (std::uint32_t i = 0; i < 62; ++i) recs.push_back({"e" + std::to_string(i) + ".dff", 1 + i, 1});
  WriteFile(d / kArchive, MakeVersion2(recs));
}

// Version 2 whose furthest entry is larger than the pieces the journal saves at a time.
void SetupLargeLast(const ScratchDir& d) {
  std::vector<Rec> recs = {{"first.dff", 1, 2}, {"mid.txd", 3, 3}, {"large.dat", 6, 2600}};
  WriteFile(d / kArchive, MakeVersion2(recs));
}

void SetupVersion1(const ScratchDir& d) {
  std::vector<Rec> recs = {{"a.dff", 1, 2}, {"b.dff", 3, 1}, {"c.dff", 4, 3}, {"d.dff", 9, 1}};
  Bytes data = MakeVersion2({}, 10 * 2048);
  for (std::size_t k = 0; k < data.size(); ++k) data[k] = FillByte(k / 2048);
  WriteFile(d / kArchive, data);
  WriteFile(d / "a.dir", MakeVersion1Dir(recs));
}

void SetupVersion3(const ScratchDir& d) {
  std::vector<Rec> recs = {{"one.dff", 1, 3000}, {"two.txd", 3, 2048}, {"three.col", 4, 5000}};
  WriteFile(d / kArchive, MakeVersion3(recs));
}

bool Import(img::ImgArchive& a, const std::string& name, std::size_t length, std::uint32_t seed) {
  Bytes b = Data(length, seed);
  return a.ImportFile(name, b.data(), b.size()) != a.EndOfEntries();
}

// What -importFromDirectory does: many imports as one change, planned first (`planned`, by
// default the files themselves; a plan that differs from them must be as safe).
using FileList = std::vector<std::pair<std::string, std::size_t>>;
bool ImportMany(img::ImgArchive& a, const FileList& files, const FileList* planned = nullptr) {
  if (!a.BeginChanges()) return false;
  std::vector<std::pair<std::string, std::uint64_t>> plan;
  for (const auto& f : planned ? *planned : files) plan.emplace_back(f.first, f.second);
  if (!a.PlanImports(plan)) return false;
  std::uint32_t seed = 1;
  for (const auto& f : files) Import(a, f.first, f.second, seed++);
  return a.EndChanges();
}

// Version 2 with 12 entries side by side, each of 2 sectors.
void SetupRow(const ScratchDir& d) {
  std::vector<Rec> recs;
  for (std::uint32_t i = 0; i < 12; ++i) recs.push_back({"r" + std::to_string(i) + ".dff", 1 + 2 * i, 2});
  WriteFile(d / kArchive, MakeVersion2(recs));
}

// Version 2 with 12 entries side by side and holes before entries `holes` (2 sectors each).
// `first`: the first entry's sector (0: right after the directory area).
std::function<void(const ScratchDir&)> SetupHoles(std::vector<std::uint32_t> holes, std::uint32_t count = 12,
                                                  std::uint32_t first = 0) {
  return [holes, count, first](const ScratchDir& d) {
    std::vector<Rec> recs;
    std::uint32_t at = first ? first : (32 * count + 40 + 2047) / 2048;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (std::find(holes.begin(), holes.end(), i) != holes.end()) at += 2;
      // Every third entry is longer than the moves, so that it is moved over its own old place.
      const std::uint32_t sectors = i % 3 == 0 ? 3 : 1;
      recs.push_back({"h" + std::to_string(i) + ".dff", at, sectors});
      at += sectors;
    }
    WriteFile(d / kArchive, MakeVersion2(recs, (at + 1) * 2048ull));
  };
}

void SetupVersion1Holes(const ScratchDir& d) {
  std::vector<Rec> recs = {{"a.dff", 1, 2}, {"b.dff", 4, 1}, {"c.dff", 5, 3}, {"d.dff", 10, 1}};
  WriteSectorPatternFile(d / kArchive, 12 * 2048);
  WriteFile(d / "a.dir", MakeVersion1Dir(recs));
}

void SetupVersion3Holes(const ScratchDir& d) {
  WriteFile(d / kArchive, MakeVersion3({{"one.dff", 1, 3000}, {"two.txd", 4, 2048}, {"three.col", 6, 5000}}));
}

// A row of `count` entries of `sectors` each, with a hole of `holeSectors` before each entry
// numbered in `holes`: behind a hole as long as the entries, each entry moves into the old place of
// the one before it (a chain); behind a shorter one, each also moves over part of its own.
std::function<void(const ScratchDir&)> SetupChain(std::uint32_t version, std::vector<std::uint32_t> holes,
                                                  std::uint32_t sectors, std::uint32_t holeSectors,
                                                  std::uint32_t count = 10) {
  return [=](const ScratchDir& d) {
    std::vector<Rec> recs;
    std::uint32_t at = 1;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (std::find(holes.begin(), holes.end(), i) != holes.end()) at += holeSectors;
      recs.push_back({"c" + std::to_string(i) + ".dff", at, sectors});
      at += sectors;
    }
    if (version == 2) {
      WriteFile(d / kArchive, MakeVersion2(recs));
    } else {
      WriteSectorPatternFile(d / kArchive, at * 2048ull);
      WriteFile(d / "a.dir", MakeVersion1Dir(recs));
    }
  };
}

// Files of the sizes the game's archives hold, 2 to 40 KB, mixed kinds: `count` of them, enough
// to push a new archive's directory past its first sector.
FileList MixedSizeFiles(std::uint32_t count, std::uint32_t from = 0) {
  static const char* const kKinds[] = {".dff", ".txd", ".col", ".ifp"};
  FileList files;
  std::uint32_t x = 12345 + from;
  for (std::uint32_t i = from; i < from + count; ++i) {
    x = x * 1103515245u + 12345u;
    files.push_back({"obj" + std::to_string(i) + kKinds[i % 4], 2048 + (x >> 8) % (40960 - 2048 + 1)});
  }
  return files;
}

void SetupEmptyVersion2(const ScratchDir& d) { WriteFile(d / kArchive, MakeVersion2({})); }

bool RebuildInPlace(img::ImgArchive& a) {
  return a.Rebuild(nullptr, img::ImgArchive::RebuildWay::kInPlace) && a.RebuiltInPlace();
}

std::vector<Scenario> Scenarios() {
  return {
      {"version 2, delete in the middle", SetupVersion2,
       [](img::ImgArchive& a) { return a.Delete(a.Find("mid.txd")) != a.Find("mid.txd"); }, true},
      {"version 2, delete the furthest entry (the file is cut)", SetupVersion2,
       [](img::ImgArchive& a) { return a.Delete(a.Find("last.col")) == a.EndOfEntries(); }},
      {"version 2, replace in place", SetupVersion2,
       [](img::ImgArchive& a) { return Import(a, "last.col", 3000, 7); }},
      {"version 2, replace a numbered placement file (its group moves)", SetupVersion2,
       [](img::ImgArchive& a) { return Import(a, "road1.ipl", 5000, 8); }},
      {"version 2, delete several as one change (-deleteMatching)", SetupVersion2,
       [](img::ImgArchive& a) {
         if (!a.BeginChanges()) return false;
         for (const char* n : {"road1.ipl", "mid.txd", "road2.ipl"}) a.Delete(a.Find(n));
         return a.EndChanges();
       }},
      {"version 2, rename", SetupVersion2, [](img::ImgArchive& a) { return a.Rename(a.Find("mid.txd"), "m.txd"); }},
      {"version 2, import a folder with replacements and a header move", SetupFullHeader,
       [](img::ImgArchive& a) {
         return ImportMany(a, {{"e3.dff", 1000}, {"road3.ipl", 2500}, {"e61.dff", 7000}, {"new.txd", 3000},
                               {"e0.dff", 100}, {"road1.ipl", 4000}});
       },
       true},
      {"version 2, a mixed-size folder into a new archive", SetupEmptyVersion2,
       [](img::ImgArchive& a) { return ImportMany(a, MixedSizeFiles(70)); }, true},
      {"version 2, a mixed-size folder of larger replacements and new files, the directory growing",
       SetupFullHeader,
       [](img::ImgArchive& a) {
         // Every fifth entry (one sector) gets a file of 1 to 2 times its size.
         FileList files;
         for (std::uint32_t i = 0; i < 62; i += 5) files.push_back({"e" + std::to_string(i) + ".dff", 2048 + 97 * i});
         for (const auto& f : MixedSizeFiles(6)) files.push_back(f);
         return ImportMany(a, files);
       },
       true},
      {"version 2, a folder of replacements in place", SetupRow,
       [](img::ImgArchive& a) {
         return ImportMany(a, {{"r1.dff", 4096}, {"r2.dff", 100}, {"r5.dff", 3000}, {"r6.dff", 4000},
                               {"r11.dff", 2048}, {"r0.dff", 4096}});
       },
       true},
      {"version 2, a folder of replacements that the plan does not match", SetupRow,
       [](img::ImgArchive& a) {
         const FileList plan = {{"r1.dff", 4096}, {"r3.dff", 9000}, {"r9.dff", 100}};
         return ImportMany(a, {{"r1.dff", 4096}, {"r4.dff", 4000}, {"r9.dff", 5000}, {"r10.dff", 1000}}, &plan);
       }},
      {"version 2, import a folder into the first hole", SetupVersion2,
       [](img::ImgArchive& a) { return ImportMany(a, {{"mid.txd", 9000}, {"small.dff", 2000}, {"x.dff", 2048}}); }},
      {"version 2, add past the first directory sector (header move)", SetupFullHeader,
       [](img::ImgArchive& a) { return Import(a, "x.dff", 4000, 3); }},
      {"version 2, rebuild", SetupVersion2, [](img::ImgArchive& a) { return a.Rebuild(); }},
      {"version 2, rebuild to a new file", SetupVersion2,
       [](img::ImgArchive& a) { return a.Rebuild(nullptr, img::ImgArchive::RebuildWay::kNewFile); }},
      {"version 2, rebuild in place, a hole near the end", SetupHoles({10}), RebuildInPlace, true},
      {"version 2, rebuild in place, a hole in the middle", SetupHoles({6}), RebuildInPlace},
      {"version 2, rebuild in place, several holes", SetupHoles({2, 5, 9}), RebuildInPlace, true},
      {"version 2, rebuild in place, the header area reaching into the first entry", SetupHoles({50}, 63, 1),
       RebuildInPlace},
      {"version 1, rebuild in place", SetupVersion1Holes, RebuildInPlace, true},
      {"version 2, rebuild in place, a chain of moves behind a hole near the end", SetupChain(2, {6}, 2, 2),
       RebuildInPlace, true},
      {"version 2, rebuild in place, a chain of moves behind several holes", SetupChain(2, {2, 5, 8}, 1, 1),
       RebuildInPlace, true},
      {"version 2, rebuild in place, entries moved by less than their own length", SetupChain(2, {5}, 3, 2),
       RebuildInPlace, true},
      {"version 1, rebuild in place, a chain of moves", SetupChain(1, {4}, 2, 2), RebuildInPlace, true},
      {"version 1, rebuild in place, a chain behind a longer hole", SetupChain(1, {3}, 1, 3), RebuildInPlace, true},
      {"version 1, rebuild to a new file", SetupVersion1,
       [](img::ImgArchive& a) { return a.Rebuild(nullptr, img::ImgArchive::RebuildWay::kNewFile); }, true},
      {"version 3, rebuild in place", SetupVersion3Holes, RebuildInPlace},
      {"version 2, delete a large furthest entry (the cut is saved in pieces)", SetupLargeLast,
       [](img::ImgArchive& a) { return a.Delete(a.Find("large.dat")) == a.EndOfEntries(); }, true},
      {"version 2, a batch that deletes the furthest entry, then adds, and replaces past the old end",
       SetupVersion2,
       [](img::ImgArchive& a) {
         if (!a.BeginChanges()) return false;
         bool ok = a.Delete(a.Find("last.col")) == a.EndOfEntries();
         const Bytes b = Data(7000, 5);
         ok = ok && Import(a, "new.dff", 9000, 4) && a.ReplaceData(a.Find("first.dff"), b.data(), b.size(), true);
         return a.EndChanges() && ok;
       },
       true},
      {"version 2, a batch that deletes a large furthest entry, then replaces past the old end", SetupLargeLast,
       [](img::ImgArchive& a) {
         if (!a.BeginChanges()) return false;
         bool ok = a.Delete(a.Find("large.dat")) == a.EndOfEntries();
         const Bytes b = Data(9000, 6);
         ok = ok && a.ReplaceData(a.Find("mid.txd"), b.data(), b.size(), true);
         return a.EndChanges() && ok;
       }},
      {"version 1, import a folder", SetupVersion1,
       [](img::ImgArchive& a) { return ImportMany(a, {{"b.dff", 3000}, {"e.dff", 100}, {"a.dff", 9000}}); }},
      {"version 1, a folder of replacements in place", SetupVersion1,
       [](img::ImgArchive& a) { return ImportMany(a, {{"a.dff", 4000}, {"c.dff", 6000}, {"d.dff", 10}}); }, true},
      {"version 1, delete in the middle", SetupVersion1,
       [](img::ImgArchive& a) { return a.Delete(a.Find("b.dff")) != a.Find("b.dff"); }},
      {"version 1, rebuild", SetupVersion1, [](img::ImgArchive& a) { return a.Rebuild(); }, true},
      {"version 3, import a folder", SetupVersion3,
       [](img::ImgArchive& a) {
         return ImportMany(a, {{"two.txd", 1500}, {"a-much-longer-name-than-before.dff", 4096}, {"four.ifp", 10}});
       }},
      {"version 3, a folder of replacements in place", SetupVersion3,
       [](img::ImgArchive& a) { return ImportMany(a, {{"one.dff", 4000}, {"three.col", 4500}}); }},
      {"version 3, delete in the middle", SetupVersion3,
       [](img::ImgArchive& a) { return a.Delete(a.Find("two.txd")) != a.Find("two.txd"); }},
  };
}

#endif

}  // namespace

TEST(Crash, EveryCrashPointLeavesTheArchiveAsBeforeOrAsAfter) {
#ifdef _WIN32
  GTEST_SKIP() << "the crash runs fork a child process; they run in the native build";
#else
  Tally tally;
  for (const Scenario& s : Scenarios()) {
    RunScenario(s, tally);
    if (HasFatalFailure()) return;
  }
  std::cout << "crash points tried: " << tally.tried << ", archives that lost anything: " << tally.lost << "\n";
  RecordProperty("crash_points", static_cast<int>(tally.tried));
  RecordProperty("lost", static_cast<int>(tally.lost));
  EXPECT_EQ(tally.lost, 0u);
#endif
}

TEST(Crash, EveryPowerCutOfARebuildInPlaceLeavesTheArchiveAsBeforeOrAsAfter) {
#ifdef _WIN32
  GTEST_SKIP() << "the crash runs fork a child process; they run in the native build";
#else
  // A power cut loses what was not flushed (rebuilds in place, and folder imports of game-sized
  // files): a reference in the journal must never reach the disk
  // before the copy it refers to, nor an overwrite before its record.
  Tally tally;
  for (const Scenario& s : Scenarios()) {
    if (s.name.find("rebuild in place") == std::string::npos && s.name.find("mixed-size") == std::string::npos) continue;
    RunScenario(s, tally, true);
    if (HasFatalFailure()) return;
  }
  std::cout << "power cuts tried: " << tally.tried << ", archives that lost anything: " << tally.lost << "\n";
  RecordProperty("power_cuts", static_cast<int>(tally.tried));
  EXPECT_GT(tally.tried, 0u);
  EXPECT_EQ(tally.lost, 0u);
#endif
}

TEST(Crash, AnOpenSaysWhenItUndidAnInterruptedChange) {
#ifdef _WIN32
  GTEST_SKIP() << "the crash runs fork a child process; they run in the native build";
#else
  ScratchDir d;
  SetupVersion2(d);
  const std::string p = d / kArchive;
  // Crash right after the journal is on disk and the first directory bytes are overwritten.
  bool found = false;
  for (std::uint64_t k = 1; k < 20 && !found; ++k) {
    SetupVersion2(d);
    RunCrashChild(k, false, [&] {
      img::ImgArchive a;
      a.Open(p);
      a.Delete(a.Find("mid.txd"));
    });
    found = FileExists(p + ".journal");
    if (found) {
      img::ImgArchive a;
      ASSERT_TRUE(a.Open(p)) << a.LastError();
      EXPECT_EQ(a.RecoveryNote(), "The archive's last change was interrupted; it has been undone.");
      EXPECT_TRUE(a.Exists("mid.txd"));
      EXPECT_FALSE(FileExists(p + ".journal"));
      a.Close();
      ASSERT_TRUE(a.Open(p));
      EXPECT_EQ(a.RecoveryNote(), "");
    }
  }
  EXPECT_TRUE(found) << "no crash point left a journal behind";
#endif
}

// A change interrupted through one path to the archive is undone when it is opened through
// another: a symbolic link to it, or the archive itself after a change through a link.
TEST(Crash, AnInterruptedChangeIsUndoneWhicheverPathOpensTheArchive) {
#ifdef _WIN32
  GTEST_SKIP() << "the crash runs fork a child process; they run in the native build";
#else
  const struct {
    const char* what;
    bool changeThroughLink;
  } cases[] = {{"changed by its own path, opened through a link", false},
               {"changed through a link, opened by its own path", true}};
  for (const auto& c : cases) {
    ScratchDir d;
    const std::string p = d / kArchive;
    const std::string link = d / "elsewhere.img";
    bool found = false;
    for (std::uint64_t k = 1; k < 20 && !found; ++k) {
      SetupVersion2(d);
      platform::RemoveFile(link);
      ASSERT_EQ(symlink(p.c_str(), link.c_str()), 0);
      RunCrashChild(k, false, [&] {
        img::ImgArchive a;
        a.Open(c.changeThroughLink ? link : p);
        a.Delete(a.Find("mid.txd"));
      });
      found = FileExists(p + ".journal");
      EXPECT_FALSE(FileExists(link + ".journal")) << c.what;
      if (found) {
        img::ImgArchive a;
        ASSERT_TRUE(a.Open(c.changeThroughLink ? p : link)) << c.what << ": " << a.LastError();
        EXPECT_EQ(a.RecoveryNote(), "The archive's last change was interrupted; it has been undone.") << c.what;
        EXPECT_TRUE(a.Exists("mid.txd")) << c.what;
        EXPECT_FALSE(FileExists(p + ".journal")) << c.what;
        a.Close();
        struct stat st;
        EXPECT_TRUE(lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << c.what << ": the link stays a link";
      }
    }
    EXPECT_TRUE(found) << c.what << ": no crash point left a journal behind";
  }
#endif
}

TEST(Crash, CreatingAnArchiveDropsAJournalLeftByAnEarlierOneOfThatName) {
  ScratchDir d;
  const std::string p = d / kArchive;
  Bytes junk(100, 0xEE);
  WriteFile(p + ".journal", junk);
  img::ImgArchive a;
  ASSERT_TRUE(a.Create(p, 2));
  EXPECT_FALSE(FileExists(p + ".journal"));
}

#ifndef _WIN32
namespace {

// Crashes `change` at the first step after which the journal lies beside the archive (and, when
// `alsoGone` is given, that file is gone); false when no step does.
bool CrashWithJournal(const ScratchDir& d, const std::function<void(const ScratchDir&)>& setup,
                      const std::function<void(img::ImgArchive&)>& change, const std::string& alsoGone = "") {
  const std::string p = d / kArchive;
  for (std::uint64_t k = 1; k < 60; ++k) {
    setup(d);
    RunCrashChild(k, false, [&] {
      img::ImgArchive a;
      if (!a.Open(p)) std::_Exit(3);
      change(a);
    });
    if (FileExists(p + ".journal") && (alsoGone.empty() || !FileExists(alsoGone))) return true;
  }
  return false;
}

}  // namespace
#endif

TEST(Crash, AJournalBesideABackupCopiedBackLeavesBothAlone) {
#ifdef _WIN32
  GTEST_SKIP() << "the crash runs fork a child process; they run in the native build";
#else
  // Another archive put in the place of one whose change was cut short, as a backup is restored.
  struct Case {
    const char* name;
    std::function<void(const ScratchDir&)> setup;
    std::function<void(img::ImgArchive&)> change;
    std::function<void(const ScratchDir&)> copyBack;
  } cases[] = {
      {"version 2, a delete cut short", SetupVersion2, [](img::ImgArchive& a) { a.Delete(a.Find("mid.txd")); },
       [](const ScratchDir& d) {
         WriteFile(d / kArchive, MakeVersion2({{"other.dff", 1, 3}, {"more.txd", 4, 2}, {"x.col", 6, 1}}));
       }},
      {"version 2, a delete cut short, a copy of the same length", SetupVersion2,
       [](img::ImgArchive& a) { a.Delete(a.Find("first.dff")); },
       [](const ScratchDir& d) {
         WriteFile(d / kArchive, MakeVersion2({{"first.dff", 1, 2}, {"road1.ipl", 3, 1}, {"mid.txd", 4, 3},
                                               {"road2.ipl", 9, 2}, {"other.col", 11, 2}},
                                              0));
         Bytes b = ReadFile(d / kArchive);
         for (std::size_t i = 11 * 2048; i < b.size(); ++i) b[i] ^= 0x5A;  // other data at the end
         WriteFile(d / kArchive, b);
       }},
      {"version 1, a delete cut short", SetupVersion1, [](img::ImgArchive& a) { a.Delete(a.Find("b.dff")); },
       [](const ScratchDir& d) {
         WriteFile(d / "a.dir", MakeVersion1Dir({{"new.dff", 1, 1}, {"newer.dff", 2, 1}}));
         WriteSectorPatternFile(d / kArchive, 3 * 2048);
       }},
  };
  for (const Case& c : cases) {
    ScratchDir d;
    const std::string p = d / kArchive;
    ASSERT_TRUE(CrashWithJournal(d, c.setup, c.change)) << c.name;
    c.copyBack(d);
    const Bytes data = ReadFile(p), dir = ReadFile(d / "a.dir"), journal = ReadFile(p + ".journal");
    img::ImgArchive a;
    EXPECT_FALSE(a.Open(p)) << c.name;
    EXPECT_NE(a.LastError().find("does not belong to the archive as it is now"), std::string::npos)
        << c.name << ": " << a.LastError();
    EXPECT_FALSE(a.IsOpen()) << c.name;
    EXPECT_TRUE(ReadFile(p) == data) << c.name << ": the archive was changed";
    EXPECT_TRUE(ReadFile(d / "a.dir") == dir) << c.name << ": the directory file was changed";
    EXPECT_TRUE(ReadFile(p + ".journal") == journal) << c.name << ": the journal was changed";
    // Once the user deletes the journal, the copied archive opens as it is.
    std::remove((p + ".journal").c_str());
    State got;
    std::string why;
    EXPECT_TRUE(Capture(p, got, why)) << c.name << ": " << why;
    EXPECT_TRUE(ReadFile(p) == data) << c.name;
  }
#endif
}

TEST(Crash, AnInterruptedVersion1RebuildIsNotCompletedOverAnotherDataFile) {
#ifdef _WIN32
  GTEST_SKIP() << "the crash runs fork a child process; they run in the native build";
#else
  ScratchDir d;
  const std::string p = d / kArchive;
  // Cut short once the new data file is in place and before the new directory is.
  ASSERT_TRUE(CrashWithJournal(
      d, SetupVersion1, [](img::ImgArchive& a) { a.Rebuild(nullptr, img::ImgArchive::RebuildWay::kNewFile); },
      p + ".IMGclassTmpFile"));
  WriteSectorPatternFile(p, 12 * 2048);  // a data file of another length put in its place
  const Bytes data = ReadFile(p), dir = ReadFile(d / "a.dir");
  img::ImgArchive a;
  EXPECT_FALSE(a.Open(p));
  EXPECT_NE(a.LastError().find("does not belong to the archive as it is now"), std::string::npos) << a.LastError();
  EXPECT_TRUE(ReadFile(p) == data);
  EXPECT_TRUE(ReadFile(d / "a.dir") == dir);
  EXPECT_TRUE(FileExists(p + ".journal"));
#endif
}

TEST(Crash, AJournalWhoseDeletionWasLostUndoesNothing) {
  // A power cut right after a command can lose the journal's deletion: it comes back.
  for (std::uint32_t version : {1u, 2u}) {
    ScratchDir d;
    const std::string p = d / kArchive;
    img::ImgArchive a;
    ASSERT_TRUE(a.Create(p, version));
    for (int i = 0; i < 4; ++i) {
      Bytes b = Pattern(3000 + 100 * i, i);
      ASSERT_NE(a.AddFile("f" + std::to_string(i) + ".dff", b.data(), b.size()), a.EndOfEntries());
    }
    platform::crash::LoseDeletions(true);
    a.Delete(a.Find("f1.dff"));
    Bytes b = Pattern(9000, 9);
    const bool imported = a.ImportFile("f3.dff", b.data(), b.size()) != a.EndOfEntries();
    platform::crash::LoseDeletions(false);
    ASSERT_TRUE(imported) << a.LastError();
    a.Close();
    ASSERT_TRUE(FileExists(p + ".journal")) << "version " << version << ": the switch lost no deletion";
    ASSERT_TRUE(a.Open(p)) << a.LastError();
    EXPECT_EQ(a.RecoveryNote(), "") << "version " << version;
    EXPECT_EQ(Names(a), (std::vector<std::string>{"f0.dff", "f2.dff", "f3.dff"})) << "version " << version;
    Bytes back;
    a.ReadData(a.Find("f3.dff"), back);
    back.resize(b.size());
    EXPECT_TRUE(back == b) << "version " << version;
    EXPECT_FALSE(FileExists(p + ".journal")) << "version " << version;
  }
}

TEST(Crash, ASecondOpenWhileAChangeRunsIsRefusedAndTouchesNothing) {
  // One process: two archive objects hold their files as two programs would.
  ScratchDir d;
  const std::string p = d / kArchive;
  WriteFile(p, MakeVersion2({{"first.dff", 1, 2}, {"road1.ipl", 3, 1}, {"mid.txd", 4, 3}, {"road2.ipl", 9, 2},
                             {"last.col", 11, 2}}));
  img::ImgArchive first;
  ASSERT_TRUE(first.Open(p));
  ASSERT_TRUE(first.BeginChanges());
  ASSERT_EQ(first.Delete(first.Find("last.col")), first.EndOfEntries());  // the file is cut: a journal
  Bytes b = Pattern(7000, 3);
  ASSERT_NE(first.ImportFile("new.dff", b.data(), b.size()), first.EndOfEntries());
  ASSERT_TRUE(FileExists(p + ".journal"));
  const Bytes data = ReadFile(p), journal = ReadFile(p + ".journal");
  img::ImgArchive second;
  EXPECT_FALSE(second.Open(p));
  EXPECT_NE(second.LastError().find("is in use by another program"), std::string::npos) << second.LastError();
  EXPECT_FALSE(second.Create(p, 2));
  EXPECT_NE(second.LastError().find("is in use by another program"), std::string::npos) << second.LastError();
  EXPECT_TRUE(ReadFile(p) == data);
  EXPECT_TRUE(ReadFile(p + ".journal") == journal);
  ASSERT_TRUE(first.EndChanges()) << first.LastError();
  first.Close();
  ASSERT_TRUE(second.Open(p)) << second.LastError();
  EXPECT_EQ(second.RecoveryNote(), "");
  EXPECT_EQ(Names(second), (std::vector<std::string>{"first.dff", "road1.ipl", "mid.txd", "road2.ipl", "new.dff"}));
  Bytes back;
  second.ReadData(second.Find("new.dff"), back);
  back.resize(b.size());
  EXPECT_TRUE(back == b);
}

TEST(Crash, AnotherProcessStoppedInsideItsChangeKeepsTheArchive) {
#ifdef _WIN32
  GTEST_SKIP() << "the child process is forked; the one-process test covers the Windows share mode";
#else
  ScratchDir d;
  const std::string p = d / kArchive;
  SetupFullHeader(d);
  std::vector<std::pair<std::string, Bytes>> files;
  for (int i = 0; i < 40; ++i) files.push_back({"n" + std::to_string(i) + ".dff", Pattern(2000 + 150 * i, 100 + i)});
  files.push_back({"e5.dff", Pattern(5000, 7)});  // replaced: its old sectors are saved
  int toParent[2], toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  std::cout.flush();
  pid_t pid = fork();
  if (pid == 0) {
    img::ImgArchive a;
    if (!a.Open(p) || !a.BeginChanges()) std::_Exit(3);
    a.Delete(a.Find("e61.dff"));  // the file is cut: a journal
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (i == files.size() / 2) {
        // Stopped half-way through its change until the parent has tried its own open.
        char c = 's';
        if (write(toParent[1], &c, 1) != 1 || read(toChild[0], &c, 1) != 1) std::_Exit(4);
      }
      const Bytes& b = files[i].second;
      if (a.ImportFile(files[i].first, b.data(), b.size()) == a.EndOfEntries()) std::_Exit(5);
    }
    std::_Exit(a.EndChanges() ? 0 : 6);
  }
  char c = 0;
  ASSERT_EQ(read(toParent[0], &c, 1), 1);
  ASSERT_TRUE(FileExists(p + ".journal"));
  const Bytes data = ReadFile(p), journal = ReadFile(p + ".journal");
  {
    img::ImgArchive second;
    EXPECT_FALSE(second.Open(p));
    EXPECT_NE(second.LastError().find("is in use by another program"), std::string::npos) << second.LastError();
    EXPECT_TRUE(ReadFile(p) == data);
    EXPECT_TRUE(ReadFile(p + ".journal") == journal);
  }
  ASSERT_EQ(write(toChild[1], &c, 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  img::ImgArchive a;
  ASSERT_TRUE(a.Open(p)) << a.LastError();
  EXPECT_EQ(a.RecoveryNote(), "");
  EXPECT_FALSE(a.Exists("e61.dff"));
  for (const auto& f : files) {
    Bytes back;
    ASSERT_TRUE(a.Exists(f.first)) << f.first;
    a.ReadData(a.Find(f.first), back);
    back.resize(f.second.size());
    EXPECT_TRUE(back == f.second) << f.first;
  }
  for (int fd : {toParent[0], toParent[1], toChild[0], toChild[1]}) close(fd);
#endif
}

TEST(Crash, AJournalThatCannotBeOpenedKeepsTheArchiveClosed) {
  ScratchDir d;
  const std::string p = d / kArchive;
  WriteFile(p, MakeVersion2({{"a.dff", 1, 2}}));
  std::filesystem::create_directories(p + ".journal");  // there, but not a file that can be read
  const Bytes data = ReadFile(p);
  img::ImgArchive a;
  EXPECT_FALSE(a.Open(p));
  EXPECT_NE(a.LastError().find("cannot be opened"), std::string::npos) << a.LastError();
  EXPECT_TRUE(ReadFile(p) == data);
  EXPECT_TRUE(std::filesystem::is_directory(p + ".journal"));
}

TEST(Crash, ABackupCopiedBackOverAnInterruptedReplacementKeepsItsBytes) {
#ifdef _WIN32
  GTEST_SKIP() << "the crash runs fork a child process; they run in the native build";
#else
  // x.dff holds A, B, B when the backup is taken; a replacement of the same size (A, C, C) is then
  // written in place, and a further one (A, D, D) is killed while it runs, leaving a journal. The
  // backup copied back has the same directory and the same first sector of every entry as the
  // archive the journal began with: only the bytes inside x.dff tell them apart.
  const Bytes a = Pattern(2048, 1), b = Pattern(4096, 2), c = Pattern(4096, 3), d = Pattern(4096, 4);
  auto join = [](const Bytes& first, const Bytes& rest) {
    Bytes out = first;
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  };
  const Bytes withB = join(a, b), withC = join(a, c), withD = join(a, d);
  using Replace = std::function<bool(img::ImgArchive&, const Bytes&)>;
  const Replace import = [](img::ImgArchive& ar, const Bytes& x) {
    return ar.ImportFile("x.dff", x.data(), x.size()) != ar.EndOfEntries();
  };
  const Replace importFolder = [](img::ImgArchive& ar, const Bytes& x) {
    return ar.BeginChanges() && ar.PlanImports({{"x.dff", x.size()}}) &&
           ar.ImportFile("x.dff", x.data(), x.size()) != ar.EndOfEntries() && ar.EndChanges();
  };
  struct Case {
    const char* name;
    std::uint32_t version;
    Replace replace;
  } cases[] = {
      {"version 2, -import", 2, import},
      {"version 2, -importFromDirectory", 2, importFolder},
      {"version 1, -import", 1, import},
  };
  const std::vector<Rec> recs = {{"w.dff", 1, 2}, {"x.dff", 3, 3}, {"z.dff", 6, 2}};
  for (const Case& k : cases) {
    ScratchDir dir;
    const std::string p = dir / kArchive, dirFile = dir / "a.dir";
    if (k.version == 2) {
      WriteFile(p, MakeVersion2(recs));
    } else {
      WriteSectorPatternFile(p, 8 * 2048);
      WriteFile(dirFile, MakeVersion1Dir(recs));
    }
    auto replaceNow = [&](const Bytes& x) {
      img::ImgArchive ar;
      ASSERT_TRUE(ar.Open(p)) << k.name << ": " << ar.LastError();
      ASSERT_TRUE(k.replace(ar, x)) << k.name << ": " << ar.LastError();
    };
    replaceNow(withB);
    if (HasFatalFailure()) return;
    const Bytes backup = ReadFile(p), backupDir = k.version == 1 ? ReadFile(dirFile) : Bytes();
    replaceNow(withC);
    if (HasFatalFailure()) return;
    const Bytes began = ReadFile(p), beganDir = k.version == 1 ? ReadFile(dirFile) : Bytes();
    ASSERT_EQ(began.size(), backup.size()) << k.name;
    int journals = 0, refused = 0;
    for (std::uint64_t step = 1; step < 60; ++step) {
      for (bool halfway : {false, true}) {
        const std::string where = std::string(k.name) + ", killed at step " + std::to_string(step) +
                                  (halfway ? " (half-way)" : "");
        WriteFile(p, began);
        if (k.version == 1) WriteFile(dirFile, beganDir);
        RunCrashChild(step, halfway, [&] {
          img::ImgArchive ar;
          if (!ar.Open(p)) std::_Exit(3);
          k.replace(ar, withD);
        });
        if (!FileExists(p + ".journal")) continue;
        ++journals;
        WriteFile(p, backup);
        if (k.version == 1) WriteFile(dirFile, backupDir);
        const Bytes journal = ReadFile(p + ".journal");
        img::ImgArchive ar;
        if (!ar.Open(p)) {
          ++refused;
          EXPECT_NE(ar.LastError().find("does not belong to the archive as it is now"), std::string::npos)
              << where << ": " << ar.LastError();
          EXPECT_TRUE(ReadFile(p) == backup) << where << ": the backup was changed";
          if (k.version == 1) {
            EXPECT_TRUE(ReadFile(dirFile) == backupDir) << where << ": the backup's directory file was changed";
          }
          EXPECT_TRUE(ReadFile(p + ".journal") == journal) << where << ": the journal was changed";
          std::remove((p + ".journal").c_str());
          ASSERT_TRUE(ar.Open(p)) << where << ": " << ar.LastError();
        }
        // Opened (the journal was void, or deleted by hand): the backup's bytes are all there.
        Bytes x;
        ar.ReadData(ar.Find("x.dff"), x);
        EXPECT_TRUE(x == withB) << where << ": x.dff is not the backup's";
        EXPECT_TRUE(ReadFile(p) == backup) << where << ": the backup was changed";
      }
    }
    EXPECT_GT(journals, 2) << k.name << ": too few kill points left a journal";
    EXPECT_GT(refused, 2) << k.name;
  }
#endif
}

TEST(Crash, ASecondProgramDuringTheSwapOfARebuildFindsTheArchiveInUse) {
  // Program A rebuilds into a new file (the hole lies at the front) and puts it in the archive's
  // place; program B tries to open the archive just before and just after each rename. One
  // process: the two archive objects hold their files as two programs would.
  for (std::uint32_t version : {1u, 2u}) {
    const std::string what = "version " + std::to_string(version);
    ScratchDir d;
    const std::string p = d / kArchive;
    const std::vector<Rec> recs = {{"a.dff", 3, 2}, {"b.dff", 5, 3}, {"c.dff", 8, 1}};
    if (version == 2) {
      WriteFile(p, MakeVersion2(recs));
    } else {
      WriteSectorPatternFile(p, 9 * 2048);
      WriteFile(d / "a.dir", MakeVersion1Dir(recs));
    }
    std::map<std::string, Bytes> data;
    img::ImgArchive first, second;
    ASSERT_TRUE(first.Open(p)) << what;
    for (auto it = first.Entries().begin(); it != first.Entries().end(); ++it) first.ReadData(it, data[it->name]);
    std::vector<std::string> seen;
    platform::crash::SetReplaceHook([&](bool after) {
      const bool opened = second.Open(p);
      seen.push_back(std::string(after ? "just after" : "just before") + " a rename: " +
                     (opened ? "opened" : second.LastError()));
      second.Close();
    });
    const bool rebuilt = first.Rebuild(nullptr, img::ImgArchive::RebuildWay::kNewFile);
    platform::crash::SetReplaceHook(nullptr);
    ASSERT_TRUE(rebuilt) << what << ": " << first.LastError();
    EXPECT_FALSE(first.RebuiltInPlace()) << what;
    ASSERT_GE(seen.size(), 2u) << what;
    for (const std::string& s : seen) EXPECT_NE(s.find("is in use by another program"), std::string::npos) << what << ", " << s;
    // Once A has finished, B's change goes into the archive that the path names.
    first.Close();
    ASSERT_TRUE(second.Open(p)) << what << ": " << second.LastError();
    data["y.dff"] = Pattern(5000, 9);
    ASSERT_NE(second.ImportFile("y.dff", data["y.dff"].data(), data["y.dff"].size()), second.EndOfEntries()) << what;
    second.Close();
    img::ImgArchive check;
    ASSERT_TRUE(check.Open(p)) << what << ": " << check.LastError();
    EXPECT_EQ(check.Entries().size(), 4u) << what;
    for (const auto& e : data) {
      ASSERT_TRUE(check.Exists(e.first)) << what << ": " << e.first;
      Bytes back;
      check.ReadData(check.Find(e.first), back);
      back.resize(e.second.size());
      EXPECT_TRUE(back == e.second) << what << ": " << e.first;
    }
    check.Close();
    EXPECT_FALSE(FileExists(p + ".lock")) << what << ": the lock file was left behind";
  }
}

TEST(Crash, CreatingOverAStaleJournalMakesItVoidBeforeDeletingIt) {
  // A journal of a change still running is copied aside, and put back beside the archive once
  // the change is done: a journal left by an earlier archive of this name.
  for (std::uint32_t version : {1u, 2u}) {
    const std::string what = "version " + std::to_string(version);
    ScratchDir d;
    const std::string p = d / kArchive;
    Bytes live;
    {
      img::ImgArchive a;
      ASSERT_TRUE(a.Create(p, version)) << what;
      for (int i = 0; i < 3; ++i) {
        Bytes b = Pattern(3000 + 100 * i, i);
        ASSERT_NE(a.AddFile("f" + std::to_string(i) + ".dff", b.data(), b.size()), a.EndOfEntries()) << what;
      }
      ASSERT_TRUE(a.BeginChanges()) << what;
      ASSERT_EQ(a.Delete(a.Find("f2.dff")), a.EndOfEntries()) << what;  // the file is cut: a journal
      ASSERT_TRUE(FileExists(p + ".journal")) << what;
      live = ReadFile(p + ".journal");
      ASSERT_TRUE(a.EndChanges()) << what;
    }
    WriteFile(p + ".journal", live);
    // The new archive's deletion of the journal is lost, as in a power cut right after it.
    img::ImgArchive a;
    platform::crash::LoseDeletions(true);
    const bool created = a.Create(p, version);
    platform::crash::LoseDeletions(false);
    ASSERT_TRUE(created) << what << ": " << a.LastError();
    a.Close();
    ASSERT_TRUE(a.Open(p)) << what << ": " << a.LastError();
    EXPECT_EQ(a.RecoveryNote(), "") << what;
    EXPECT_EQ(a.Entries().size(), 0u) << what;
    EXPECT_FALSE(FileExists(p + ".journal")) << what;
  }
}

namespace {

// A journal as earlier versions wrote it: no marks, no notes of writes; each record saves the
// bytes at `position` (or, for kind 3, refers to `source`).
struct OldRecord {
  std::uint64_t position;
  Bytes saved;
  std::uint64_t source = ~0ull;
  std::uint32_t length = 0;  // of a reference
};

std::uint32_t TestCrc(const std::uint8_t* p, std::size_t n, std::uint32_t crc = 0) {
  crc = ~crc;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A mark: `length` bytes of the data file at `position` whose CRC-32 was `crc` when the change began.
struct OldMark {
  std::uint32_t position, length, crc;
};

Bytes OldJournal(const char* magic, std::uint32_t kind, std::uint64_t dataLength, const std::vector<OldRecord>& recs,
                 const std::vector<OldMark>& marks = {}) {
  Bytes j(40 + 24 * marks.size(), 0);
  std::memcpy(j.data(), magic, 8);
  PutLe32(j, 8, kind);
  PutLe32(j, 12, static_cast<std::uint32_t>(marks.size()));
  PutLe32(j, 16, static_cast<std::uint32_t>(dataLength));
  PutLe32(j, 24, 0xFFFFFFFFu);
  PutLe32(j, 28, 0xFFFFFFFFu);
  for (std::size_t i = 0; i < marks.size(); ++i) {
    PutLe32(j, 32 + 24 * i + 4, marks[i].length);
    PutLe32(j, 32 + 24 * i + 8, marks[i].position);
    PutLe32(j, 32 + 24 * i + 16, marks[i].crc);
  }
  PutLe32(j, j.size() - 8, TestCrc(j.data(), j.size() - 8));
  for (const OldRecord& r : recs) {
    const bool reference = r.source != ~0ull;
    Bytes head(24, 0), body;
    PutLe32(head, 4, reference ? 1 : 0);
    PutLe32(head, 8, static_cast<std::uint32_t>(r.position));
    PutLe32(head, 16, reference ? r.length : static_cast<std::uint32_t>(r.saved.size()));
    if (reference) {
      body.assign(8, 0);
      PutLe32(body, 0, static_cast<std::uint32_t>(r.source));
    } else {
      body = r.saved;
    }
    PutLe32(head, 20, TestCrc(body.data(), body.size(), TestCrc(head.data(), 20)));
    j.insert(j.end(), head.begin(), head.end());
    j.insert(j.end(), body.begin(), body.end());
  }
  return j;
}

}  // namespace

// Journals of earlier kinds are put back when their marks prove they belong to the archive; one
// without marks (of the first version, or made by hand) proves nothing and is never applied: it
// would cut the archive to the length it names.
TEST(Crash, JournalsOfEarlierVersionsAreStillPutBack) {
  const std::vector<Rec> recs = {{"a.dff", 1, 2}, {"b.dff", 3, 1}, {"c.dff", 4, 1}};
  struct Case {
    const char* name;
    const char* magic;
    std::uint32_t kind;
    bool marked;
  } cases[] = {
      {"without marks", "IMGJRNL1", 1, false},
      {"made by hand, without marks", "IMGJRNL2", 1, false},
      {"with marks, kind 1", "IMGJRNL2", 1, true},
      {"with marks, kind 3 (references)", "IMGJRNL2", 3, true},
  };
  for (const Case& k : cases) {
    ScratchDir d;
    const std::string p = d / kArchive;
    const Bytes original = MakeVersion2(recs);
    // The interrupted change wrote over b.dff and cut the file short of c.dff.
    Bytes now = original;
    for (std::size_t i = 3 * 2048; i < 4 * 2048; ++i) now[i] = 0x77;
    now.resize(4 * 2048);
    WriteFile(p, now);
    std::vector<OldRecord> saved = {{3 * 2048, Bytes(original.begin() + 3 * 2048, original.begin() + 4 * 2048)}};
    if (k.kind == 3) {
      // b.dff's old bytes are referred to a copy of them that the change left at c.dff's place.
      now.resize(5 * 2048);
      std::copy(original.begin() + 3 * 2048, original.begin() + 4 * 2048, now.begin() + 4 * 2048);
      WriteFile(p, now);
      saved = {{4 * 2048, Bytes(original.begin() + 4 * 2048, original.end())}, {3 * 2048, {}, 4 * 2048, 2048}};
    } else {
      saved.push_back({4 * 2048, Bytes(original.begin() + 4 * 2048, original.end())});
    }
    std::vector<OldMark> marks;
    if (k.marked) marks.push_back({0, 2048, TestCrc(original.data(), 2048)});
    const Bytes journal = OldJournal(k.magic, k.kind, original.size(), saved, marks);
    WriteFile(p + ".journal", journal);
    img::ImgArchive a;
    if (!k.marked) {
      EXPECT_FALSE(a.Open(p)) << k.name;
      EXPECT_NE(a.LastError().find("does not belong"), std::string::npos) << k.name << ": " << a.LastError();
      EXPECT_TRUE(ReadFile(p) == now) << k.name;
      EXPECT_TRUE(ReadFile(p + ".journal") == journal) << k.name;
      continue;
    }
    ASSERT_TRUE(a.Open(p)) << k.name << ": " << a.LastError();
    EXPECT_EQ(a.RecoveryNote(), "The archive's last change was interrupted; it has been undone.") << k.name;
    EXPECT_TRUE(ReadFile(p) == original) << k.name;
    EXPECT_FALSE(FileExists(p + ".journal")) << k.name;
  }
}

TEST(Crash, ABackupCopiedBackBesideTheJournalOfARunningChangeIsLeftAlone) {
  // One process (the Windows build too): the journal of a batch that replaced x.dff in place is
  // copied while the batch runs, and put back beside the backup once the batch is done.
  for (std::uint32_t version : {1u, 2u}) {
    const std::string what = "version " + std::to_string(version);
    ScratchDir d;
    const std::string p = d / kArchive, dirFile = d / "a.dir";
    const std::vector<Rec> recs = {{"w.dff", 1, 2}, {"x.dff", 3, 3}, {"z.dff", 6, 2}};
    if (version == 2) {
      WriteFile(p, MakeVersion2(recs));
    } else {
      WriteSectorPatternFile(p, 8 * 2048);
      WriteFile(dirFile, MakeVersion1Dir(recs));
    }
    const Bytes backup = ReadFile(p), backupDir = version == 1 ? ReadFile(dirFile) : Bytes();
    Bytes x, journal;
    {
      img::ImgArchive a;
      ASSERT_TRUE(a.Open(p)) << what;
      a.ReadData(a.Find("x.dff"), x);
      Bytes replaced = x;
      for (std::size_t i = 2048; i < replaced.size(); ++i) replaced[i] ^= 0x5A;  // the first sector stays
      ASSERT_TRUE(a.BeginChanges()) << what;
      ASSERT_TRUE(a.PlanImports({{"x.dff", replaced.size()}})) << what;
      ASSERT_NE(a.ImportFile("x.dff", replaced.data(), replaced.size()), a.EndOfEntries()) << what;
      ASSERT_TRUE(FileExists(p + ".journal")) << what;
      journal = ReadFile(p + ".journal");
      ASSERT_TRUE(a.EndChanges()) << what;
    }
    // An older backup is copied back: it differs from the archive the batch began with in two
    // bytes of x.dff's second sector (a write cut short can leave one block of 512 bytes neither).
    Bytes copy = backup;
    copy[4 * 2048 + 100] ^= 0xFF;
    copy[4 * 2048 + 1500] ^= 0xFF;
    WriteFile(p, copy);
    if (version == 1) WriteFile(dirFile, backupDir);
    WriteFile(p + ".journal", journal);
    img::ImgArchive a;
    EXPECT_FALSE(a.Open(p)) << what;
    EXPECT_NE(a.LastError().find("does not belong to the archive as it is now"), std::string::npos)
        << what << ": " << a.LastError();
    EXPECT_TRUE(ReadFile(p) == copy) << what << ": the copy was changed";
    EXPECT_TRUE(ReadFile(p + ".journal") == journal) << what << ": the journal was changed";
    // Beside the archive it began with, the journal is put back.
    WriteFile(p, backup);
    ASSERT_TRUE(a.Open(p)) << what << ": " << a.LastError();
    Bytes back;
    a.ReadData(a.Find("x.dff"), back);
    EXPECT_TRUE(back == x) << what;
  }
}

TEST(Crash, TheLockFileGoesWithTheArchiveWhereverTheCurrentFolderIs) {
  // The console changes the current folder between commands (-importFromDirectory, -export): the
  // archive opened by a relative path deletes its own lock file on closing, and no other.
  ScratchDir d, other;
  WriteFile(d / kArchive, MakeVersion2({{"a.dff", 1, 2}}));
  WriteFile(other / (kArchive + ".lock"), Bytes(3, 1));  // another archive's, of the same name
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::u8path(d.path()));
  img::ImgArchive a;
  ASSERT_TRUE(a.Open(kArchive)) << a.LastError();
  EXPECT_TRUE(FileExists(d / (kArchive + ".lock")));
  img::ImgArchive second;
  EXPECT_FALSE(second.Open(d / kArchive));
  EXPECT_NE(second.LastError().find("is in use by another program"), std::string::npos) << second.LastError();
  std::filesystem::current_path(std::filesystem::u8path(other.path()));
  a.Close();
  std::filesystem::current_path(before);
  EXPECT_FALSE(FileExists(d / (kArchive + ".lock")));
  EXPECT_TRUE(FileExists(other / (kArchive + ".lock")));
  EXPECT_TRUE(second.Open(d / kArchive)) << second.LastError();
}
