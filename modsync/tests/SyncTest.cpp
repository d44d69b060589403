// The sync's cases: the report, what goes where, the order file, the settings, a start with
// nothing changed, mods of scripts, entries changed outside, and the mods that cannot go in (an
// unreadable file, an archive that cannot be written, a store of another archive, a full disk, a
// name too long): each is named with why, nothing of it is in, and the others go in.
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "ModStore.h"
#include "ModSync.h"
#include "SyncPlatform.h"
#include "SyncTestSupport.h"

using namespace synctest;
namespace fs = std::filesystem;

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The entry's bytes in an archive, or nothing.
Bytes Entry(const Game& game, const std::string& archive, const std::string& name) {
  const Contents c = game.Read(archive);
  const auto it = c.find(name);
  return it == c.end() ? Bytes() : it->second;
}

std::vector<std::string> StoreMods(const std::string& archive) {
  img::ImgArchive a;
  EXPECT_TRUE(a.Open(archive));
  img::ModStore m(a);
  m.Attach();
  std::vector<std::string> names;
  for (const auto& info : m.Mods()) names.push_back(info.name + (info.finished ? "" : " (unfinished)"));
  m.Detach();
  return names;
}

}  // namespace

TEST(Sync, ReportsWhatItDidInOneLineWithTheOverlapsWinners) {
  Game game;
  game.Put("Better Car/infernus/a1.dff", Data(1));
  game.Put("Fast Car/A1.DFF", Data(2));
  game.Put("Fast Car/readme.txt", Data(3, 10));
  game.Put("Old Skin/a2.dff", Data(4));
  game.Put("Old Skin/a3.dff", Data(5));
  game.Put("Big Map/gta_int.img/interior.ipl", Data(6));
  game.Put("Big Map/i0.ipl", Data(7));
  game.Put("Big Map/newobject.dff", Data(8));
  modsync::Report r = modsync::SyncMods(game.root());
  EXPECT_FALSE(r.failed) << r.Text();
  ASSERT_FALSE(r.lines.empty());
  EXPECT_EQ(r.lines[0],
            "Mods: installed Better Car (1 entry into gta3.img), installed Big Map (1 entry into gta3.img, 2 entries "
            "into gta_int.img), installed Fast Car (1 entry into gta3.img), installed Old Skin (2 entries into "
            "gta3.img); A1.DFF: Fast Car over Better Car");
  EXPECT_TRUE(Has(r.Text(), "Fast Car: readme.txt not installed, copy by hand")) << r.Text();
  EXPECT_EQ(Entry(game, game.Gta3(), "a1.dff"), Stored(Data(2)));
  EXPECT_EQ(Entry(game, game.Gta3(), "newobject.dff"), Stored(Data(8)));
  EXPECT_EQ(Entry(game, game.GtaInt(), "interior.ipl"), Stored(Data(6)));
  EXPECT_EQ(Entry(game, game.GtaInt(), "i0.ipl"), Stored(Data(7)));

  // Nothing changed: the same notes, nothing opened.
  r = modsync::SyncMods(game.root());
  EXPECT_EQ(r.lines[0], "Mods: 4 unchanged; A1.DFF: Fast Car over Better Car");
  EXPECT_TRUE(Has(r.Text(), "Fast Car: readme.txt not installed, copy by hand")) << r.Text();

  game.Remove("Old Skin");
  game.Remove("Fast Car");
  r = modsync::SyncMods(game.root());
  EXPECT_EQ(r.lines[0], "Mods: took out Fast Car (restored 1 entry), took out Old Skin (restored 2 entries), 2 unchanged");
  EXPECT_EQ(Entry(game, game.Gta3(), "a1.dff"), Stored(Data(1)));
  EXPECT_EQ(Entry(game, game.Gta3(), "a2.dff"), game.BaseGta3().at("a2.dff"));

  game.Put("Big Map/i0.ipl", Data(9));
  r = modsync::SyncMods(game.root());
  EXPECT_EQ(r.lines[0], "Mods: updated Big Map (1 entry into gta3.img, 2 entries into gta_int.img), 1 unchanged");
  game.Remove("Big Map");
  r = modsync::SyncMods(game.root());
  EXPECT_EQ(r.lines[0], "Mods: took out Big Map (restored 1 entry in gta3.img, 2 in gta_int.img), 1 unchanged");
  game.Remove("Better Car");
  r = modsync::SyncMods(game.root());
  EXPECT_FALSE(r.failed) << r.Text();
  EXPECT_TRUE(game.Read(game.Gta3()) == game.BaseGta3());
  EXPECT_TRUE(game.Read(game.GtaInt()) == game.BaseGtaInt());
}

TEST(Sync, ANoChangeStartOpensNoArchive) {
  Game game;
  game.Put("A/a1.dff", Data(1));
  game.Put("B/gta_int.img/x.ipl", Data(2));
  ASSERT_FALSE(modsync::SyncMods(game.root()).failed);
  // Another program holds the archive: a sync that opened it would fail.
  img::ImgArchive holder;
  ASSERT_TRUE(holder.Open(game.Gta3()));
  modsync::Report r = modsync::SyncMods(game.root());
  EXPECT_FALSE(r.failed) << r.Text();
  EXPECT_EQ(r.lines[0], "Mods: 2 unchanged");
  // A changed file is seen, and the archive held is named.
  game.Put("A/a1.dff", Data(3));
  r = modsync::SyncMods(game.root());
  EXPECT_TRUE(r.failed);
  EXPECT_TRUE(Has(r.Text(), "could not install A: models\\gta3.img cannot be opened")) << r.Text();
  holder.Close();
  r = modsync::SyncMods(game.root());
  EXPECT_FALSE(r.failed) << r.Text();
  EXPECT_EQ(Entry(game, game.Gta3(), "a1.dff"), Stored(Data(3)));
}

namespace {

// Sets a file's time (its last write and access) to that of another moment.
void SetTime(const std::string& path, const struct timespec& when) {
  const struct timespec times[2] = {when, when};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

struct timespec TimeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}

}  // namespace

// The start after a change of each kind sees it (the files' names, sizes and times make up the
// fingerprint the record keeps) and puts the mod in again.
TEST(Sync, EveryKindOfChangeIsSeen) {
  struct Case {
    const char* what;
    void (*change)(Game&);
    const char* report;
    std::vector<std::pair<const char*, Bytes>> entries;  // entry -> its bytes now (empty: gone)
  };
  const Case cases[] = {
      {"a file added", [](Game& g) { g.Put("A/sub/b2.dff", Data(3, 3000)); },
       "Mods: updated A (3 entries into gta3.img)", {{"b2.dff", Stored(Data(3, 3000))}}},
      {"a file removed", [](Game& g) { g.Remove("A/sub/b1.dff"); },
       "Mods: updated A (1 entry into gta3.img)", {{"b1.dff", Bytes()}}},
      {"a file renamed, its size and time kept",
       [](Game& g) { fs::rename(g.Path("mods/A/sub/b1.dff"), g.Path("mods/A/sub/b9.dff")); },
       "Mods: updated A (2 entries into gta3.img)", {{"b1.dff", Bytes()}, {"b9.dff", Stored(Data(2, 3000))}}},
      {"a file moved into another folder",
       [](Game& g) {
         fs::create_directories(g.Path("mods/A/other"));
         fs::rename(g.Path("mods/A/sub/b1.dff"), g.Path("mods/A/other/b1.dff"));
       },
       "Mods: updated A (2 entries into gta3.img)", {{"b1.dff", Stored(Data(2, 3000))}}},
      {"a file resized, its time kept",
       [](Game& g) {
         const struct timespec was = TimeOf(g.Path("mods/A/a1.dff"));
         imgtest::WriteFile(g.Path("mods/A/a1.dff"), Data(4, 3001));
         SetTime(g.Path("mods/A/a1.dff"), was);
       },
       "Mods: updated A (2 entries into gta3.img)", {{"a1.dff", Stored(Data(4, 3001))}}},
      {"a file rewritten, its size kept, with a new time", [](Game& g) { g.Put("A/a1.dff", Data(5, 3000)); },
       "Mods: updated A (2 entries into gta3.img)", {{"a1.dff", Stored(Data(5, 3000))}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Game game;
    game.Put("A/a1.dff", Data(1, 3000));
    game.Put("A/sub/b1.dff", Data(2, 3000));
    ASSERT_FALSE(modsync::SyncMods(game.root()).failed);
    c.change(game);
    const modsync::Report r = modsync::SyncMods(game.root());
    EXPECT_FALSE(r.failed) << r.Text();
    EXPECT_EQ(r.lines[0], c.report);
    for (const auto& [entry, bytes] : c.entries) {
      const auto base = game.BaseGta3().find(entry);
      const Bytes gone = base == game.BaseGta3().end() ? Bytes() : base->second;
      EXPECT_EQ(Entry(game, game.Gta3(), entry), bytes.empty() ? gone : bytes) << entry;
    }
  }
}

// Files given new times with their bytes kept (copied in again, unpacked again) are found the same
// by their bytes once; the record then keeps their new times, so the next start only scans.
TEST(Sync, FilesTouchedOnlyAreCheckedOnce) {
  Game game;
  game.Put("A/a1.dff", Data(1, 3000));
  game.Put("A/sub/b1.dff", Data(2, 3000));
  ASSERT_FALSE(modsync::SyncMods(game.root()).failed);
  struct timespec later = TimeOf(game.Path("mods/A/a1.dff"));
  later.tv_sec += 60;
  SetTime(game.Path("mods/A/a1.dff"), later);
  SetTime(game.Path("mods/A/sub/b1.dff"), later);
  modsync::Report r = modsync::SyncMods(game.root());
  EXPECT_FALSE(r.failed) << r.Text();
  EXPECT_EQ(r.lines[0], "Mods: 1 unchanged");
  // Another program holds the archive: a start that opened it would fail.
  img::ImgArchive holder;
  ASSERT_TRUE(holder.Open(game.Gta3()));
  r = modsync::SyncMods(game.root());
  EXPECT_FALSE(r.failed) << r.Text();
  EXPECT_EQ(r.lines[0], "Mods: 1 unchanged");
  holder.Close();
  EXPECT_EQ(Entry(game, game.Gta3(), "a1.dff"), Stored(Data(1, 3000)));
}

TEST(Sync, FilesWrittenJustNowAreCheckedByTheirBytes) {
  Game game;
  game.Put("A/a1.dff", Data(1, 3000));
  // Written now: the time cannot vouch for the bytes.
  imgtest::WriteFile(game.Path("mods/A/a2.dff"), Data(2, 3000));
  ASSERT_FALSE(modsync::SyncMods(game.root()).failed);
  // The same size and time, other bytes (a copy that kept the time, a coarse clock).
  struct stat st;
  ASSERT_EQ(stat(game.Path("mods/A/a2.dff").c_str(), &st), 0);
  imgtest::WriteFile(game.Path("mods/A/a2.dff"), Data(3, 3000));
  const struct timespec times[2] = {st.st_mtim, st.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, game.Path("mods/A/a2.dff").c_str(), times, 0), 0);
  const modsync::Report r = modsync::SyncMods(game.root());
  EXPECT_EQ(r.lines[0], "Mods: updated A (2 entries into gta3.img)");
  EXPECT_EQ(Entry(game, game.Gta3(), "a2.dff"), Stored(Data(3, 3000)));
}

TEST(Sync, OrderFileThenNames) {
  Game game;
  for (const char* mod : {"alpha", "Beta", "gamma"}) game.Put(std::string(mod) + "/a1.dff", Data(unsigned(mod[1])));
  game.WriteOrder("\xEF\xBB\xBF# the last line wins\ngamma ; my favourite\n\n  ALPHA  \nmissing\n");
  modsync::Report r = modsync::SyncMods(game.root());
  EXPECT_TRUE(Has(r.lines[0], "a1.dff: Beta over alpha, gamma")) << r.Text();
  EXPECT_TRUE(Has(r.Text(), "order.txt line 5: there is no mod folder \"missing\"")) << r.Text();
  EXPECT_EQ(Entry(game, game.Gta3(), "a1.dff"), Stored(Data('e')));
  // Beta first now: alpha wins; only what must move goes out and in again.
  game.WriteOrder("Beta\n");
  r = modsync::SyncMods(game.root());
  EXPECT_EQ(r.lines[0], "Mods: reinstalled alpha (1 entry into gta3.img), reinstalled gamma (1 entry into gta3.img), "
                        "1 unchanged; a1.dff: gamma over alpha, Beta")
      << r.Text();
  EXPECT_EQ(Entry(game, game.Gta3(), "a1.dff"), Stored(Data('a')));
}

TEST(Sync, SettingsNameTheFolderAndSwitchItOff) {
  Game game;
  game.Put("A/a1.dff", Data(1));
  fs::create_directories(game.Path("My Mods/B"));
  imgtest::WriteFile(game.Path("My Mods/B/a2.dff"), Data(2));
  imgtest::WriteFile(game.Path("brevanth.ini"), imgtest::Bytes{});
  const std::string ini = "[MODS]\r\nFolder = My Mods\r\n";
  imgtest::WriteFile(game.Path("brevanth.ini"), Bytes(ini.begin(), ini.end()));
  modsync::Report r = modsync::SyncMods(game.root());
  EXPECT_EQ(r.lines[0], "Mods: installed B (1 entry into gta3.img)") << r.Text();
  const std::string off = "[MODS]\nFolder=My Mods\nEnabled=0\n";
  imgtest::WriteFile(game.Path("brevanth.ini"), Bytes(off.begin(), off.end()));
  fs::remove_all(game.Path("My Mods/B"));
  r = modsync::SyncMods(game.root());
  EXPECT_TRUE(Has(r.lines[0], "switched off")) << r.Text();
  EXPECT_EQ(Entry(game, game.Gta3(), "a2.dff"), Stored(Data(2)));  // left as it is
}

TEST(Sync, ArchivesOfTheDataFilesAndLists) {
  Game game;
  {
    img::ImgArchive a;
    ASSERT_TRUE(a.Create(game.Path("models/extra.img"), 2));
    const Bytes b = Data(50);
    a.AddFile("extra.dff", b.data(), b.size());
    a.AddFile("a1.dff", b.data(), b.size());  // also in gta3.img, which the game loads first
    ASSERT_TRUE(a.Create(game.Path("models/listed.img"), 2));
    a.AddFile("listed.txd", b.data(), b.size());
  }
  const std::string dat = "# the game's data\nIMG MODELS\\EXTRA.IMG\nIMGLIST data\\list.txt\n";
  imgtest::WriteFile(game.Path("data/gta.dat"), Bytes(dat.begin(), dat.end()));
  const std::string list = "models\\listed.img\n";
  imgtest::WriteFile(game.Path("data/list.txt"), Bytes(list.begin(), list.end()));
  game.Put("A/EXTRA.DFF", Data(1));
  game.Put("A/a1.dff", Data(2));
  game.Put("A/listed.txd", Data(3));
  game.Put("A/listed.img/more.txd", Data(4));
  // Without the plug-in the list is not loaded: its names are new ones for gta3.img.
  modsync::Report r = modsync::SyncMods(game.root());
  EXPECT_EQ(r.lines[0], "Mods: installed A (3 entries into gta3.img, 1 entry into extra.img)") << r.Text();
  const std::string loader = "[MODULES]\ntolvane-plugin.dll\n";
  imgtest::WriteFile(game.Path("saloader.ini"), Bytes(loader.begin(), loader.end()));
  r = modsync::SyncMods(game.root());
  // listed.txd stays in gta3.img, which holds it now and comes first; the folder's file goes into
  // the listed archive.
  EXPECT_EQ(r.lines[0], "Mods: reinstalled A (2 entries into gta3.img, 1 entry into extra.img, 1 entry into listed.img)")
      << r.Text();
  EXPECT_EQ(Entry(game, game.Path("models/listed.img"), "more.txd"), Stored(Data(4)));
}

TEST(Sync, ModsOfScriptsAreNeverTouched) {
  Game game;
  {
    img::ImgArchive a;
    ASSERT_TRUE(a.Open(game.Gta3()));
    img::ModStore m(a);
    m.Attach();
    ASSERT_TRUE(m.BeginMod("Kestrel"));
    const Bytes b = Data(77);
    ASSERT_NE(m.ImportFile("a5.dff", b.data(), b.size()), a.EndOfEntries());
    ASSERT_TRUE(m.EndMod());
    m.Detach();
  }
  game.Put("A/a5.dff", Data(1));
  game.Put("A/a6.dff", Data(2));
  ASSERT_FALSE(modsync::SyncMods(game.root()).failed);
  EXPECT_EQ(Entry(game, game.Gta3(), "a5.dff"), Stored(Data(1)));
  game.Remove("A");
  const modsync::Report r = modsync::SyncMods(game.root());
  EXPECT_FALSE(r.failed) << r.Text();
  EXPECT_EQ(Entry(game, game.Gta3(), "a5.dff"), Stored(Data(77)));
  EXPECT_EQ(StoreMods(game.Gta3()), std::vector<std::string>{"Kestrel"});
}

// An entry changed outside any mod, by img-console's plain -import (which the store follows) or
// by another program (which knows nothing of the store).
void ChangeOutside(Game& game, bool throughTheStore) {
  img::ImgArchive a;
  img::ModStore store{a};
  ASSERT_TRUE(a.Open(game.Gta3()));
  if (throughTheStore) store.Attach();
  const Bytes b = Data(99);
  if (throughTheStore) {
    ASSERT_NE(store.ImportFile("a1.dff", b.data(), b.size()), a.EndOfEntries()) << store.LastError();
    store.Detach();
  } else {
    ASSERT_NE(a.ImportFile("a1.dff", b.data(), b.size()), a.EndOfEntries());
  }
}

void ExpectChangedOutsideIsLeftAndNamed(bool throughTheStore) {
  Game game;
  game.Put("A/a1.dff", Data(1));
  game.Put("A/a2.dff", Data(2));
  ASSERT_FALSE(modsync::SyncMods(game.root()).failed);
  ChangeOutside(game, throughTheStore);
  game.Remove("A");
  const modsync::Report r = modsync::SyncMods(game.root());
  EXPECT_TRUE(r.failed);
  EXPECT_TRUE(Has(r.Text(), "gta3.img: a1.dff was changed since by something other than a mod; A's take-out left it as it is"))
      << r.Text();
  EXPECT_EQ(r.lines[0], "Mods: took out A (restored 1 entry)");
  EXPECT_EQ(Entry(game, game.Gta3(), "a1.dff"), Stored(Data(99)));
  EXPECT_EQ(Entry(game, game.Gta3(), "a2.dff"), game.BaseGta3().at("a2.dff"));
}

TEST(Sync, AnEntryChangedOutsideIsLeftAndNamed) { ExpectChangedOutsideIsLeftAndNamed(true); }

// Another program's change (a GUI editor's, through the library without the store) is a change
// outside any mod too: the store still belongs to the archive, and the rest of the mod comes out.
TEST(Sync, AnEntryChangedByAnotherProgramIsLeftAndNamed) { ExpectChangedOutsideIsLeftAndNamed(false); }

TEST(Sync, AModThatCannotGoInIsNamedAndNothingOfItIsIn) {
  struct Case {
    const char* name;
    std::function<bool(Game&)> spoil;  // false: the case cannot be made here
    const char* why;
  };
  const std::vector<Case> cases = {
      {"an unreadable file",
       [](Game& g) {
         // Root may read every file but one the kernel refuses to all.
         if (access("/proc/sys/vm/compact_memory", F_OK) != 0) return false;
         fs::create_symlink("/proc/sys/vm/compact_memory", g.Path("mods/Bad/zz.dff"));
         return true;
       },
       "zz.dff cannot be read"},
      {"a name too long for the archive",
       [](Game& g) {
         g.Put("Bad/a_name_far_too_long_for_it.dff", Data(5));
         return true;
       },
       "the name is too long for gta3.img (at most 23 characters)"},
      {"an archive that cannot be written",
       [](Game& g) {
         if (std::system(("chattr +i '" + g.GtaInt() + "' 2>/dev/null").c_str()) != 0) return false;
         if (std::FILE* f = std::fopen(g.GtaInt().c_str(), "r+b")) {
           std::fclose(f);
           return false;
         }
         return true;
       },
       "models\\gta_int.img cannot be written"},
      {"a store of another archive",
       [](Game& g) {
         imgtest::ScratchDir other;
         img::ImgArchive a;
         if (!a.Create(other / "gta_int.img", 1)) return false;
         img::ModStore m(a);
         m.Attach();
         const Bytes b = Data(3);
         if (!m.BeginMod("Other") || m.ImportFile("x.ipl", b.data(), b.size()) == a.EndOfEntries() || !m.EndMod())
           return false;
         m.Detach();
         a.Close();
         imgtest::CopyFile(other / "gta_int.img.mods", g.GtaInt() + ".mods");
         return true;
       },
       "gta_int.img"},
  };
  for (const Case& c : cases) {
    Game game;
    game.Put("Good/a1.dff", Data(1));
    game.Put("Bad/a2.dff", Data(2));
    game.Put("Bad/gta_int.img/i1.ipl", Data(3));
    if (!c.spoil(game)) {
      std::cout << "[ SKIPPED  ] " << c.name << ": cannot be made here\n";
      continue;
    }
    const modsync::Report r = modsync::SyncMods(game.root());
    std::system(("chattr -i '" + game.GtaInt() + "' 2>/dev/null").c_str());
    EXPECT_TRUE(r.failed) << c.name;
    EXPECT_TRUE(Has(r.Text(), "could not install Bad: ")) << c.name << "\n" << r.Text();
    EXPECT_TRUE(Has(r.Text(), c.why)) << c.name << "\n" << r.Text();
    EXPECT_TRUE(Has(r.lines[0], "installed Good (1 entry into gta3.img)")) << c.name << "\n" << r.Text();
    // Nothing of the mod is in either archive, and neither store lists it.
    EXPECT_EQ(Entry(game, game.Gta3(), "a2.dff"), game.BaseGta3().at("a2.dff")) << c.name;
    EXPECT_EQ(Entry(game, game.GtaInt(), "i1.ipl"), game.BaseGtaInt().at("i1.ipl")) << c.name;
    EXPECT_EQ(StoreMods(game.Gta3()), std::vector<std::string>{"[mods folder] Good"}) << c.name;
    // Mended, the next start puts it in.
    game.Remove("Bad");
    game.Put("Bad/a2.dff", Data(2));
    if (std::string(c.name) == "a store of another archive") fs::remove(game.GtaInt() + ".mods");
    const modsync::Report again = modsync::SyncMods(game.root());
    EXPECT_FALSE(again.failed) << c.name << "\n" << again.Text();
    EXPECT_EQ(Entry(game, game.Gta3(), "a2.dff"), Stored(Data(2))) << c.name;
  }
}

TEST(Sync, PreviewChangesNothing) {
  Game game;
  game.Put("A/a1.dff", Data(1));
  const Contents before = game.Read(game.Gta3());
  const modsync::Report r = modsync::SyncMods(game.root(), modsync::Options{true});
  EXPECT_EQ(r.lines[0], "Mods (preview): would install A (1 entry into gta3.img)");
  EXPECT_TRUE(game.Read(game.Gta3()) == before);
  EXPECT_FALSE(fs::exists(game.Gta3() + ".mods"));
  EXPECT_FALSE(fs::exists(game.Path("mods.sync")));
  ASSERT_FALSE(modsync::SyncMods(game.root()).failed);
  game.Remove("A");
  const modsync::Report out = modsync::SyncMods(game.root(), modsync::Options{true});
  EXPECT_EQ(out.lines[0], "Mods (preview): would take out A (would restore 1 entry)");
  EXPECT_EQ(Entry(game, game.Gta3(), "a1.dff"), Stored(Data(1)));
}

// The scan of a mod folder: every file below it with its path (backslashes between the parts),
// size and time as the system has them; links as what they name, dangling ones left out; folders
// deeper than asked left out; a folder of more items than one read of the listing takes.
TEST(Sync, TheScanListsEveryFileWithItsSizeAndTime) {
  imgtest::ScratchDir dir;
  const std::string root = dir.path() + "/Mod";
  std::map<std::string, std::string> want;  // rel -> the path whose size and time it has
  auto put = [&](const std::string& rel, std::size_t length) {
    const std::string path = root + "/" + rel;
    fs::create_directories(fs::path(path).parent_path());
    imgtest::WriteFile(path, Data(std::uint32_t(want.size() + 1), length));
    std::string key = rel;
    std::replace(key.begin(), key.end(), '/', '\\');
    want[key] = path;
  };
  put("top.dff", 1000);
  put("sub/inner.txd", 3000);
  put("sub/deeper/col.col", 0);
  put("sub/deeper/deepest/x.ipl", 10);  // three levels down
  // More items in one folder than one read of 32 KB takes.
  for (int i = 0; i < 1500; ++i) put("many/a file of a longer name, number " + std::to_string(i) + ".dff", 7);
  fs::create_directory_symlink(root + "/sub/deeper", root + "/linked");  // a folder through a link
  want["linked\\col.col"] = root + "/sub/deeper/col.col";
  want["linked\\deepest\\x.ipl"] = root + "/sub/deeper/deepest/x.ipl";
  fs::create_symlink(root + "/top.dff", root + "/alias.dff");  // a file through a link
  want["alias.dff"] = root + "/top.dff";
  fs::create_symlink(root + "/gone.dff", root + "/dangling.dff");

  struct Case {
    int depth;
    std::size_t expected;  // files found
  };
  for (const Case c : {Case{32, want.size()}, Case{2, want.size() - 1}}) {
    SCOPED_TRACE("depth " + std::to_string(c.depth));
    std::vector<modsync::sys::File> files;
    std::string unreadable = "not cleared";
    ASSERT_TRUE(modsync::sys::ScanTree(root, c.depth, files, unreadable));
    EXPECT_EQ(unreadable, "");
    EXPECT_EQ(files.size(), c.expected);
    for (const modsync::sys::File& f : files) {
      const auto it = want.find(f.rel);
      ASSERT_NE(it, want.end()) << f.rel;
      struct stat st;
      ASSERT_EQ(stat(it->second.c_str(), &st), 0);
      EXPECT_EQ(f.size, std::uint64_t(st.st_size)) << f.rel;
      EXPECT_EQ(f.time, std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec) << f.rel;
    }
    if (c.depth == 2) {
      EXPECT_TRUE(std::none_of(files.begin(), files.end(),
                               [](const auto& f) { return f.rel == "sub\\deeper\\deepest\\x.ipl"; }));
    }
  }
  // A folder that is not there: nothing, and the folder itself named (as empty).
  std::vector<modsync::sys::File> files;
  std::string unreadable = "not cleared";
  EXPECT_FALSE(modsync::sys::ScanTree(root + "/missing", 32, files, unreadable));
  EXPECT_EQ(unreadable, "");
  EXPECT_TRUE(files.empty());
}

TEST(Sync, StoreNamesFitTheStore) {
  EXPECT_EQ(modsync::StoreName("Big Map"), "[mods folder] Big Map");
  const std::string longName(80, 'x');
  const std::string stored = modsync::StoreName(longName);
  EXPECT_LE(stored.size(), img::ModStore::kMaxNameLength);
  EXPECT_NE(stored, modsync::StoreName(longName + "y"));
  // Never cut inside a character.
  std::string cyrillic;
  for (int i = 0; i < 40; ++i) cyrillic += "ж";
  const std::string cut = modsync::StoreName(cyrillic);
  EXPECT_LE(cut.size(), img::ModStore::kMaxNameLength);
  EXPECT_NE(static_cast<unsigned char>(cut[cut.find('~') - 1]) & 0xC0, 0xC0u);
}

TEST(Sync, WithoutAFolderNothingIsOpened) {
  Game game;
  std::filesystem::remove_all(game.Path("mods"));
  img::ImgArchive holder;  // a sync that opened the archive would fail
  ASSERT_TRUE(holder.Open(game.Gta3()));
  const modsync::Report r = modsync::SyncMods(game.root());
  EXPECT_FALSE(r.failed) << r.Text();
  EXPECT_EQ(r.lines[0], "Mods: no mods folder (mods)");
  EXPECT_FALSE(fs::exists(game.Path("mods.sync")));
  holder.Close();
  // A folder taken away with its mods in: they come out.
  game.Put("A/a1.dff", Data(1));
  ASSERT_FALSE(modsync::SyncMods(game.root()).failed);
  game.Remove("");
  const modsync::Report out = modsync::SyncMods(game.root());
  EXPECT_EQ(out.lines[0], "Mods: took out A (restored 1 entry)") << out.Text();
  EXPECT_TRUE(game.Read(game.Gta3()) == game.BaseGta3());
}

TEST(Sync, AFullDiskLeavesTheModOut) {
  imgtest::ScratchDir scratch;
  const std::string mount = scratch / "disk";
  fs::create_directories(mount);
  if (std::system(("mount -t tmpfs -o size=2m tmpfs '" + mount + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "mounting a small tmpfs is not allowed here";
  struct Unmount {
    std::string at;
    ~Unmount() { std::system(("umount '" + at + "' 2>/dev/null").c_str()); }
  } unmount{mount};
  {
    Game game(mount + "/Game");
    game.Put("Small/a1.dff", Data(1, 3000));
    game.Put("Huge/a2.dff", Data(2, 400000));
    game.Put("Huge/gta_int.img/i2.ipl", Data(3, 2000));
    // Fill the disk up to about 64 KB.
    {
      std::FILE* f = std::fopen((mount + "/filler").c_str(), "wb");
      std::vector<char> block(4096, 'f');
      std::size_t written = 0;
      while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) written += 4096;
      std::fclose(f);
      fs::resize_file(mount + "/filler", written > 65536 ? written - 65536 : 0);
    }
    const modsync::Report r = modsync::SyncMods(game.root());
    EXPECT_TRUE(r.failed);
    EXPECT_TRUE(Has(r.Text(), "could not install Huge: ")) << r.Text();
    EXPECT_TRUE(Has(r.lines[0], "installed Small (1 entry into gta3.img)")) << r.Text();
    EXPECT_EQ(Entry(game, game.Gta3(), "a2.dff"), game.BaseGta3().at("a2.dff"));
    EXPECT_EQ(Entry(game, game.GtaInt(), "i2.ipl"), game.BaseGtaInt().at("i2.ipl"));
    EXPECT_EQ(StoreMods(game.Gta3()), std::vector<std::string>{"[mods folder] Small"});
    EXPECT_TRUE(StoreMods(game.GtaInt()).empty());
    // Room again: the next start puts it in.
    fs::remove(mount + "/filler");
    const modsync::Report again = modsync::SyncMods(game.root());
    EXPECT_FALSE(again.failed) << again.Text();
    EXPECT_EQ(Entry(game, game.Gta3(), "a2.dff"), Stored(Data(2, 400000)));
  }
}
