// A crash or a power cut at any moment of installing or taking out a mod leaves the archive and
// its store agreeing: after the next open (itself cut short too), every change that reached the
// archive is recorded, and taking every recorded mod out gives back the archive as it was before
// the first mod, byte for byte.
#include "TestSupport.h"

#include <algorithm>
#include <functional>
#include <iostream>

#include "ModStore.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace imgtest;

namespace {

#ifndef _WIN32

using Content = std::vector<std::pair<std::string, Bytes>>;

bool Read(img::ImgArchive& a, Content& c) {
  c.clear();
  for (auto it = a.Entries().begin(); it != a.Entries().end(); ++it) {
    Bytes b;
    if (a.ReadData(it, b) != it->EntryBytes()) return false;
    c.push_back({it->name, b});
  }
  std::sort(c.begin(), c.end());
  return true;
}


bool Put(img::ModStore& m, img::ImgArchive& a, const std::string& name, std::size_t len, std::uint32_t seed) {
  const Bytes b = Pattern(len, seed);
  return m.ImportFile(name, b.data(), b.size()) != a.EndOfEntries();
}

// A mod of replacements, an addition, a deletion and a rename, partly as one command.
bool InstallMod(img::ImgArchive& a, img::ModStore& m, const std::string& name, std::uint32_t seed) {
  if (!m.BeginMod(name) || !Put(m, a, "first.dff", 5000, seed)) return false;
  if (!m.BeginChanges()) return false;
  Put(m, a, "mid.txd", 3000, seed + 1);
  Put(m, a, "new" + std::to_string(seed) + ".dff", 4000, seed + 2);
  if (a.Find("last.col") != a.EndOfEntries()) m.Delete(a.Find("last.col"));
  if (!m.EndChanges()) return false;
  if (a.Find("road1.ipl") != a.EndOfEntries() && !m.Rename(a.Find("road1.ipl"), "road7.ipl")) return false;
  return m.EndMod();
}

struct Scenario {
  std::string name;
  std::uint32_t version;
  std::function<bool(img::ImgArchive&, img::ModStore&)> before;  // mods installed beforehand
  std::function<bool(img::ImgArchive&, img::ModStore&)> change;
};

void Setup(const ScratchDir& d, std::uint32_t version) {
  const std::vector<Rec> recs = {{"first.dff", 1, 2}, {"road1.ipl", 3, 1}, {"mid.txd", 4, 3}, {"last.col", 9, 2}};
  if (version == 2) {
    WriteFile(d / "a.img", MakeVersion2(recs));
  } else {
    WriteSectorPatternFile(d / "a.img", 11 * 2048);
    WriteFile(d / "a.dir", MakeVersion1Dir(recs));
  }
}

// Opens archive and store as the next session would.
bool Recover(const std::string& path, img::ImgArchive& a, img::ModStore& m) {
  if (!a.Open(path)) return false;
  m.Attach();
  return true;
}

void RunScenario(const Scenario& s, bool powerCut) {
  ScratchDir base;
  Setup(base, s.version);
  Content original;
  {
    img::ImgArchive a;
    ASSERT_TRUE(a.Open(base / "a.img"));
    ASSERT_TRUE(Read(a, original));
  }
  auto prepare = [&](const ScratchDir& d) {
    Setup(d, s.version);
    img::ImgArchive a;
    img::ModStore m(a);
    ASSERT_TRUE(Recover(d / "a.img", a, m));
    if (s.before) {
      ASSERT_TRUE(s.before(a, m)) << m.LastError();
    }
  };
  std::uint64_t steps = 0;
  {
    ScratchDir d;
    prepare(d);
    img::ImgArchive a;
    img::ModStore m(a);
    ASSERT_TRUE(Recover(d / "a.img", a, m));
    platform::crash::SetDiskFlushes(false);
    const std::uint64_t start = platform::crash::Count();
    ASSERT_TRUE(s.change(a, m)) << s.name << ": " << m.LastError() << a.LastError();
    steps = platform::crash::Count() - start;
    platform::crash::SetDiskFlushes(true);
  }
  ASSERT_GT(steps, 4u) << s.name;
  std::cout << s.name << ": " << steps << " steps\n";
  int failures = 0;
  for (std::uint64_t k = 1; k <= steps && failures < 3; ++k) {
    for (bool halfway : {false, true}) {
      const std::string where = s.name + (powerCut ? ", power cut at step " : ", crash at step ") + std::to_string(k) +
                                (halfway ? " (half-way)" : "");
      ScratchDir d;
      prepare(d);
      const std::string path = d / "a.img";
      const int code = RunCrashChild(k, halfway, [&] {
        img::ImgArchive a;
        img::ModStore m(a);
        if (!Recover(path, a, m)) std::_Exit(3);
        s.change(a, m);
        m.Detach();
        a.Close();
      }, powerCut);
      EXPECT_EQ(code, platform::crash::kExitCode) << where << ": the crash point was not reached";
      // The next open is cut short too, at each of its first steps, before one completes.
      for (std::uint64_t j = 1; j <= 12 && !halfway && !powerCut; ++j) {
        const int again = RunCrashChild(j, false, [&] {
          img::ImgArchive a;
          img::ModStore m(a);
          Recover(path, a, m);
        }, powerCut);
        if (again != platform::crash::kExitCode) break;
      }
      img::ImgArchive a;
      img::ModStore m(a);
      if (!Recover(path, a, m)) {
        ADD_FAILURE() << where << ": the archive does not open: " << a.LastError();
        ++failures;
        continue;
      }
      const auto status = m.GetStatus();
      if (status != img::ModStore::Status::kReady && status != img::ModStore::Status::kNone) {
        ADD_FAILURE() << where << ": the store is not usable: " << m.Problem();
        ++failures;
        continue;
      }
      // Every recorded mod out again: the archive before the first of them.
      std::string why, seen;
      seen += " [note " + m.Note() + " | " + a.RecoveryNote() + " | mods";
      for (const auto& info : m.Mods()) seen += " " + info.name + (info.finished ? "" : "(u)") + ":" + std::to_string(info.entries);
      seen += " | entries";
      for (auto it = a.Entries().begin(); it != a.Entries().end(); ++it) seen += " " + it->name;
      seen += "]";
      for (const auto& info : m.Mods()) {
        std::vector<std::string> left;
        if (!m.UninstallMod(info.name, left)) why += " uninstalling " + info.name + ": " + m.LastError() + ";";
      }
      Content got;
      if (!Read(a, got) || got != original) why += " the entries are not the original ones;";
      if (!why.empty()) {
        ADD_FAILURE() << where << ":" << why << seen;
        ++failures;
      }
      EXPECT_FALSE(FileExists(path + ".journal")) << where;
    }
  }
}

std::vector<Scenario> Scenarios() {
  return {
      {"install a mod, version 2", 2, nullptr,
       [](img::ImgArchive& a, img::ModStore& m) { return InstallMod(a, m, "m", 10); }},
      {"install a mod, version 1", 1, nullptr,
       [](img::ImgArchive& a, img::ModStore& m) { return InstallMod(a, m, "m", 10); }},
      {"take out the older of two overlapping mods", 2,
       [](img::ImgArchive& a, img::ModStore& m) { return InstallMod(a, m, "m", 10) && InstallMod(a, m, "n", 20); },
       [](img::ImgArchive&, img::ModStore& m) {
         std::vector<std::string> left;
         return m.UninstallMod("m", left);
       }},
      // The later mod's deletion moves no byte of what the earlier one left: only the directory
      // tells whether it happened (a kill after the store's record is on the disk and before the
      // archive's change is final is undone by the archive's journal, and so is the record).
      {"a later mod deletes an entry an earlier one changed", 2,
       [](img::ImgArchive& a, img::ModStore& m) { return InstallMod(a, m, "m", 10); },
       [](img::ImgArchive& a, img::ModStore& m) {
         return m.BeginMod("n") && m.Delete(a.Find("first.dff")) != a.Find("first.dff") && m.EndMod();
       }},
      {"an installer run again", 2, [](img::ImgArchive& a, img::ModStore& m) { return InstallMod(a, m, "m", 10); },
       [](img::ImgArchive& a, img::ModStore& m) { return InstallMod(a, m, "m", 30); }},
      // The newer mod's take-out puts back bytes of the older one: a kill there must leave the
      // store belonging to the archive as the archive's journal left it.
      {"take out the newer of two overlapping mods", 2,
       [](img::ImgArchive& a, img::ModStore& m) { return InstallMod(a, m, "m", 10) && InstallMod(a, m, "n", 20); },
       [](img::ImgArchive&, img::ModStore& m) {
         std::vector<std::string> left;
         return m.UninstallMod("n", left);
       }},
      // As the mods folder installs one: a planned replacement of the same size over an entry an
      // earlier mod replaced. Written in its place, it leaves the directory as it was: only the
      // entry tells whether the change was made.
      {"a later mod's planned import in place over an earlier mod's entry", 2,
       [](img::ImgArchive& a, img::ModStore& m) {
         // The holes filled by a second mod, so that the replacement has no other place to go.
         const Bytes three = Pattern(6000, 38), two = Pattern(4000, 39);
         return InstallMod(a, m, "m", 10) && m.BeginMod("f") &&
                m.AddFile("fill3.dff", three.data(), three.size()) != a.EndOfEntries() &&
                m.AddFile("fill2.dff", two.data(), two.size()) != a.EndOfEntries() && m.EndMod();
       },
       [](img::ImgArchive& a, img::ModStore& m) {
         const Bytes b = Pattern(6000, 40);
         const auto at = a.Find("first.dff")->offset;
         if (!m.BeginMod("n") || !m.BeginChanges()) return false;
         m.PlanImports({{"first.dff", b.size()}});
         const bool ok = m.ImportFile("first.dff", b.data(), b.size()) != a.EndOfEntries();
         return m.EndChanges() && ok && a.Find("first.dff")->offset == at && m.EndMod();
       }},
      {"take out the only mod", 2, [](img::ImgArchive& a, img::ModStore& m) { return InstallMod(a, m, "m", 10); },
       [](img::ImgArchive&, img::ModStore& m) {
         std::vector<std::string> left;
         return m.UninstallMod("m", left);
       }},
  };
}

TEST(ModCrash, EveryCrashPointLeavesArchiveAndStoreAgreeing) {
  for (const Scenario& s : Scenarios()) RunScenario(s, false);
}

TEST(ModCrash, EveryPowerCutLeavesArchiveAndStoreAgreeing) {
  for (const Scenario& s : Scenarios()) RunScenario(s, true);
}

#endif

}  // namespace
