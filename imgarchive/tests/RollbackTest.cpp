// One way back for every change: a write that fails anywhere in an operation, a batch of
// operations, a rebuild in place or a mod command leaves the archive (and its mod store) as it was,
// open, and held against every other program; a kill at any of those moments is undone by the next
// open to the same bytes.
#include "TestSupport.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <functional>
#include <map>

#include "ModStore.h"
#include "WriteFaults.h"

using namespace imgtest;

namespace {

#ifndef _WIN32

const std::string kInUse = "is in use by another program";

// Fifteen entries of the sizes the game's archives hold (2 to 40 KB), one deleted again: a hole.
void MakeArchive(const std::string& path, std::uint32_t version) {
  img::ImgArchive a;
  ASSERT_TRUE(a.Create(path, version)) << a.LastError();
  const char* kinds[] = {".dff", ".txd", ".col", ".ifp"};
  for (std::uint32_t i = 0; i < 15; ++i) {
    const Bytes d = Pattern(2000 + (i * 5231) % 38000, i);
    ASSERT_NE(a.AddFile("e" + std::to_string(i) + kinds[i % 4], d.data(), d.size()), a.EndOfEntries());
  }
  ASSERT_NE(a.Delete(a.Find("e4.dff")), a.Find("e4.dff"));
  a.Close();
}

// Makes the archive in `dir` and opens it into `a`; returns its path.
std::string MakeAndOpen(const ScratchDir& dir, std::uint32_t version, img::ImgArchive& a) {
  const std::string path = dir / "gta3.img";
  MakeArchive(path, version);
  EXPECT_TRUE(a.Open(path)) << a.LastError();
  return path;
}

// An entry's bytes as the archive keeps them: in whole sectors.
Bytes Padded(Bytes b) {
  b.resize((b.size() + 2047) / 2048 * 2048, 0);
  return b;
}

// What the archive holds: every entry's name, place and bytes, and every byte of its files that is
// in use (the directory area and the entries' sectors). Room that holds nothing is left out: a
// change may write there, and going back need not put it back.
struct Image {
  std::vector<std::string> names;
  std::vector<std::uint32_t> offsets;
  std::map<std::string, Bytes> entries;
  Bytes used, dir;
  std::uint64_t length = 0;
  bool operator==(const Image& o) const {
    return names == o.names && offsets == o.offsets && entries == o.entries && used == o.used && dir == o.dir &&
           length == o.length;
  }
};

Image Take(img::ImgArchive& a, const std::string& path, std::uint32_t version) {
  Image im;
  const Bytes file = ReadFile(path);
  im.length = file.size();
  auto keep = [&](std::uint64_t from, std::uint64_t n) {
    for (std::uint64_t k = from; k < from + n; ++k) im.used.push_back(k < file.size() ? file[k] : 0);
  };
  keep(0, version == 1 ? 0 : a.HeaderSize());
  for (auto it = a.Entries().begin(); it != a.Entries().end(); ++it) {
    im.names.push_back(it->name);
    im.offsets.push_back(it->offset);
    keep(static_cast<std::uint64_t>(it->offset) * 2048, it->PaddedBytes());
    Bytes b;
    a.ReadData(it, b);
    im.entries[it->name] = b;
  }
  if (version == 1) im.dir = ReadFile(path.substr(0, path.size() - 3) + "dir");
  return im;
}

// Another open of the archive, in this process and in a child process, is refused as in use.
void ExpectHeld(const std::string& path, const std::string& what) {
  img::ImgArchive second;
  EXPECT_FALSE(second.Open(path)) << what << ": a second open in the same process got in";
  EXPECT_THAT(second.LastError(), testing::HasSubstr(kInUse)) << what;
  const int code = RunCrashChild(0, false, [&] {
    img::ImgArchive other;
    const bool in = other.Open(path);
    std::_Exit(in ? 1 : other.LastError().find(kInUse) == std::string::npos ? 2 : 0);
  });
  EXPECT_EQ(code, 0) << what << ": another process " << (code == 1 ? "opened the archive" : "failed otherwise");
}

// What differs between two images, for the messages.
std::string Differences(const Image& a, const Image& b) {
  std::string out;
  if (a.names != b.names) out += "; the names differ";
  if (a.offsets != b.offsets) out += "; the places differ";
  for (const auto& [name, bytes] : a.entries) {
    auto it = b.entries.find(name);
    if (it == b.entries.end() || it->second != bytes) out += "; \"" + name + "\" differs";
  }
  if (a.used != b.used) out += "; the bytes in use differ";
  if (a.dir != b.dir) out += "; the directory file differs";
  if (a.length != b.length) out += "; the length is " + std::to_string(b.length) + ", was " + std::to_string(a.length);
  return out;
}

struct Change {
  std::string name;
  bool fullBytes;  // every byte of the files comes back, free room included
  bool modCommand;
  std::function<bool(img::ImgArchive&, img::ModStore&)> run;
  std::function<void(img::ImgArchive&, img::ModStore&)> before = nullptr;  // done unarmed, first
};

std::vector<Change> Changes() {
  const Bytes big = Pattern(30000, 77), small = Pattern(9000, 78), other = Pattern(41000, 79);
  auto batch = [=](img::ImgArchive& a, img::ModStore&) {
    if (!a.BeginChanges()) return false;
    bool ok = a.PlanImports({{"e2.txd", big.size()}, {"new.dff", small.size()}, {"more.col", other.size()}});
    ok = ok && a.ImportFile("e2.txd", big.data(), big.size()) != a.EndOfEntries();
    ok = ok && a.ImportFile("new.dff", small.data(), small.size()) != a.EndOfEntries();
    ok = ok && a.ImportFile("more.col", other.data(), other.size()) != a.EndOfEntries();
    ok = ok && a.Delete(a.Find("e9.txd")) != a.Find("e9.txd");
    ok = ok && a.Rename(a.Find("e1.txd"), "renamed.txd");
    if (!ok) {
      a.AbandonChanges();
      return false;
    }
    return a.EndChanges();
  };
  // The last entry deleted first frees the file's tail; a block put into free room later in the
  // same batch goes past the file's old end (room that was free when the batch began), so the
  // bytes the cut took away lie between the new end and that block. Written together, as the mod
  // store's take-out writes them, and one by one.
  auto cutThenPast = [=](img::ImgArchive& a, img::ModStore&) {
    if (!a.BeginChanges()) return false;
    a.WriteBlocksTogether();
    bool ok = a.Delete(a.Find("e14.col")) != a.Find("e14.col");
    ok = ok && a.ReplaceData(a.Find("e3.ifp"), big.data(), big.size(), true);
    ok = ok && a.ReplaceData(a.Find("e5.txd"), small.data(), small.size(), true);
    ok = ok && a.AddFile("new.dff", small.data(), small.size()) != a.EndOfEntries();
    if (!ok) {
      a.AbandonChanges();
      return false;
    }
    return a.EndChanges();
  };
  return {
      {"a replacement", true, false,
       [=](img::ImgArchive& a, img::ModStore&) { return a.ImportFile("e2.txd", big.data(), big.size()) != a.EndOfEntries(); }},
      {"an addition", true, false,
       [=](img::ImgArchive& a, img::ModStore&) { return a.AddFile("new.dff", small.data(), small.size()) != a.EndOfEntries(); }},
      {"a deletion of the last entry", true, false,
       [](img::ImgArchive& a, img::ModStore&) { return a.Delete(a.Find("e14.col")) != a.Find("e14.col"); }},
      {"a rename", true, false, [](img::ImgArchive& a, img::ModStore&) { return a.Rename(a.Find("e1.txd"), "renamed.txd"); }},
      {"a batch", false, false, batch},
      {"a batch that cuts the file and then writes past its old end", false, false, cutThenPast},
      {"a rebuild in place", false, false,
       [](img::ImgArchive& a, img::ModStore&) {
         return a.Rebuild(nullptr, img::ImgArchive::RebuildWay::kInPlace) && a.RebuiltInPlace();
       }},
      {"a mod's import", false, true,
       [=](img::ImgArchive& a, img::ModStore& m) { return m.ImportFile("e3.col", big.data(), big.size()) != a.EndOfEntries(); },
       [](img::ImgArchive&, img::ModStore& m) { ASSERT_TRUE(m.BeginMod("Kestrel")) << m.LastError(); }},
      {"a mod's take-out", false, true,
       [](img::ImgArchive&, img::ModStore& m) {
         std::vector<std::string> left;
         return m.UninstallMod("Kestrel", left);
       },
       [=](img::ImgArchive& a, img::ModStore& m) {
         ASSERT_TRUE(m.BeginMod("Kestrel")) << m.LastError();
         ASSERT_NE(m.ImportFile("e3.col", big.data(), big.size()), a.EndOfEntries()) << m.LastError();
         ASSERT_NE(m.AddFile("added.dff", small.data(), small.size()), a.EndOfEntries()) << m.LastError();
         ASSERT_NE(m.Delete(a.Find("e6.col")), a.Find("e6.col")) << m.LastError();
         ASSERT_TRUE(m.EndMod()) << m.LastError();
       }},
  };
}

struct Outcome {
  Image before, now;
  Bytes fileBefore, fileNow, storeBefore, storeNow;
  bool ok = false;
  std::uint64_t writes = 0;  // counted while armed
  std::string error;
};

// Makes the archive in `dir`, opens it, does the change's preparation, and runs the change with
// the k-th write failing (k = 0: none); `check` sees the archive still open afterwards.
Outcome RunOnce(const ScratchDir& dir, std::uint32_t version, const Change& c, std::uint64_t k,
            const std::function<void(img::ImgArchive&, const Outcome&)>& check = nullptr) {
  Outcome r;
  img::ImgArchive a;
  const std::string path = MakeAndOpen(dir, version, a);
  img::ModStore m(a);
  m.Attach();
  if (c.before) c.before(a, m);
  r.before = Take(a, path, version);
  r.fileBefore = ReadFile(path);
  r.storeBefore = FileExists(path + ".mods") ? ReadFile(path + ".mods") : Bytes();
  faults::FailAt(k);
  r.ok = c.run(a, m);
  r.writes = faults::Count();
  faults::FailAt(0);
  r.error = a.LastError().empty() ? m.LastError() : a.LastError();
  r.now = Take(a, path, version);
  r.fileNow = ReadFile(path);
  r.storeNow = FileExists(path + ".mods") ? ReadFile(path + ".mods") : Bytes();
  if (check) check(a, r);
  m.Detach();
  a.Close();
  return r;
}

#endif

}  // namespace

TEST(Rollback, AFailedWriteAnywhereInAChangeLeavesTheArchiveAsItWasOpenAndHeld) {
#ifdef _WIN32
  GTEST_SKIP() << "writes are made to fail through the POSIX calls";
#else
  for (std::uint32_t version : {1u, 2u}) {
    for (const Change& c : Changes()) {
      // The change once without a failure: how many writes it makes, and what it leaves.
      ScratchDir clean;
      const Outcome whole = RunOnce(clean, version, c, ~0ull);
      const std::uint64_t writes = whole.writes;
      ASSERT_TRUE(whole.ok) << c.name << ": " << whole.error;
      ASSERT_FALSE(whole.now == whole.before) << c.name << ": the change changes nothing";
      ASSERT_GT(writes, 3u) << c.name;
      std::size_t failed = 0;
      for (std::uint64_t k = 1; k <= writes; ++k) {
        const std::string what =
            c.name + " of version " + std::to_string(version) + ", write " + std::to_string(k) + " of " + std::to_string(writes);
        ScratchDir dir;
        const std::string path = dir / "gta3.img";
        Outcome r = RunOnce(dir, version, c, k, [&](img::ImgArchive& a, const Outcome& run) {
          EXPECT_TRUE(a.IsOpen()) << what;
          ExpectHeld(path, what);
          if (run.ok) return;
          // The archive goes on working where it stood.
          const Bytes later = Pattern(5000, 99);
          // (Unless even going back failed: then nothing more is written until it is opened again.)
          if (a.AddFile("later.dff", later.data(), later.size()) == a.EndOfEntries()) {
            EXPECT_THAT(a.LastError(), testing::HasSubstr("open it again")) << what;
          }
        });
        if (r.ok) {
          // A failure the change could do without (a folder's flush after the journal went void).
          EXPECT_TRUE(r.now.entries == whole.now.entries && r.now.names == whole.now.names)
              << what << ": reported done, but not as the change leaves it";
          continue;
        }
        if (c.modCommand && r.now == whole.now) {
          // The store's last mark, written once the change is on the disk, failed: the change
          // stands, recorded, and the next open settles the mark.
          img::ImgArchive again;
          ASSERT_TRUE(again.Open(path)) << what << ": " << again.LastError();
          Image reopened = Take(again, path, version);
          reopened.entries.erase("later.dff");  // added after the failure
          reopened.names.erase(std::remove(reopened.names.begin(), reopened.names.end(), "later.dff"), reopened.names.end());
          EXPECT_TRUE(reopened.entries == whole.now.entries && reopened.names == whole.now.names) << what;
          continue;
        }
        ++failed;
        EXPECT_TRUE(r.now == r.before) << what << ": the archive is not as it was (" << r.error << ")"
                                       << Differences(r.before, r.now);
        if (c.fullBytes) {
          EXPECT_TRUE(r.fileNow == r.fileBefore) << what << ": the data file is not as it was, byte for byte";
        }
        EXPECT_TRUE(r.storeNow == r.storeBefore) << what << ": the mod store is not as it was";
        // Closed and opened again, it holds what it held, and the entry added after the failure.
        img::ImgArchive again;
        ASSERT_TRUE(again.Open(path)) << what << ": " << again.LastError();
        EXPECT_FALSE(FileExists(path + ".journal")) << what;
        Image reopened = Take(again, path, version);
        EXPECT_EQ(reopened.names.size(), r.before.names.size() + (reopened.entries.count("later.dff") ? 1 : 0)) << what;
        for (const auto& [name, bytes] : r.before.entries)
          EXPECT_TRUE(reopened.entries[name] == bytes) << what << ": \"" << name << "\" differs after the next open";
      }
      EXPECT_GT(failed, writes / 2) << c.name << ": most failed writes must fail the change";
    }
  }
#endif
}

TEST(Crash, EveryCrashPointOfEachChangeIsUndoneByTheNextOpenToTheBytesBeforeIt) {
#ifdef _WIN32
  GTEST_SKIP() << "the crash runs fork a child process; they run in the native build";
#else
  std::uint64_t tried = 0;
  for (std::uint32_t version : {1u, 2u}) {
    for (const Change& c : Changes()) {
      // Once without a crash: its steps, and the archive before and after it.
      ScratchDir clean;
      const std::string cleanPath = clean / "gta3.img";
      MakeArchive(cleanPath, version);
      Image before, after;
      std::uint64_t steps = 0;
      {
        img::ImgArchive a;
        ASSERT_TRUE(a.Open(cleanPath));
        img::ModStore m(a);
        m.Attach();
        if (c.before) c.before(a, m);
        before = Take(a, cleanPath, version);
        platform::crash::SetDiskFlushes(false);
        platform::crash::Arm(0, false);
        const std::uint64_t start = platform::crash::Count();
        ASSERT_TRUE(c.run(a, m)) << c.name << ": " << a.LastError() << m.LastError();
        m.Detach();
        a.Close();
        steps = platform::crash::Count() - start;
        platform::crash::SetDiskFlushes(true);
        ASSERT_TRUE(a.Open(cleanPath));
        after = Take(a, cleanPath, version);
      }
      for (std::uint64_t k = 1; k <= steps; ++k) {
        for (bool halfway : {false, true}) {
          const std::string what = c.name + " of version " + std::to_string(version) + ", killed at step " +
                                   std::to_string(k) + " of " + std::to_string(steps) + (halfway ? " (half-way)" : "");
          ScratchDir run;
          const std::string path = run / "gta3.img";
          MakeArchive(path, version);
          const int code = RunCrashChild(0, false, [&] {
            img::ImgArchive a;
            if (!a.Open(path)) std::_Exit(3);
            img::ModStore m(a);
            m.Attach();
            if (c.before) c.before(a, m);
            platform::crash::Arm(k, halfway);
            c.run(a, m);
            m.Detach();
            a.Close();
          });
          ++tried;
          EXPECT_EQ(code, platform::crash::kExitCode) << what << ": the crash point was not reached";
          img::ImgArchive a;
          ASSERT_TRUE(a.Open(path)) << what << ": " << a.LastError();
          img::ModStore m(a);
          m.Attach();
          Image got = Take(a, path, version);
          if (got.entries == after.entries && got.names == after.names) continue;
          // Killed before its journal began, a change has only written past the end of the file
          // (nothing in use is overwritten before the journal holds it): that tail holds nothing,
          // and the next change cuts it. Every byte in use is as it was.
          EXPECT_GE(got.length, before.length) << what;
          got.length = before.length;
          EXPECT_TRUE(got == before) << what << ": neither as before nor as after" << Differences(before, got);
        }
      }
    }
  }
  std::cout << "crash points tried: " << tried << "\n";
#endif
}

TEST(Rollback, AnOperationThatFailsInsideABatchGoesBackToWhereItBeganAndTheBatchGoesOn) {
#ifdef _WIN32
  GTEST_SKIP() << "writes are made to fail through the POSIX calls";
#else
  const Bytes big = Pattern(30000, 77), small = Pattern(9000, 78), other = Pattern(41000, 79), tiny = Pattern(2100, 80);
  // Each operation, and what it does to a model of the entries (name -> bytes) when it succeeds.
  using Model = std::map<std::string, Bytes>;
  struct Op {
    std::function<bool(img::ImgArchive&)> run;
    std::function<void(Model&)> apply;
  };
  const std::vector<Op> ops = {
      {[&](img::ImgArchive& a) { return a.ImportFile("e2.txd", big.data(), big.size()) != a.EndOfEntries(); },
       [&](Model& m) { m["e2.txd"] = Padded(big); }},
      {[&](img::ImgArchive& a) { return a.AddFile("new.dff", small.data(), small.size()) != a.EndOfEntries(); },
       [&](Model& m) { m["new.dff"] = Padded(small); }},
      {[&](img::ImgArchive& a) { return a.Delete(a.Find("e9.txd")) != a.Find("e9.txd"); },
       [](Model& m) { m.erase("e9.txd"); }},
      {[&](img::ImgArchive& a) { return a.ImportFile("more.col", other.data(), other.size()) != a.EndOfEntries(); },
       [&](Model& m) { m["more.col"] = Padded(other); }},
      {[](img::ImgArchive& a) { return a.Rename(a.Find("e1.txd"), "renamed.txd"); },
       [](Model& m) {
         m["renamed.txd"] = m["e1.txd"];
         m.erase("e1.txd");
       }},
      {[&](img::ImgArchive& a) { return a.ImportFile("e5.txd", tiny.data(), tiny.size()) != a.EndOfEntries(); },
       [&](Model& m) { m["e5.txd"] = Padded(tiny); }},
  };
  for (std::uint32_t version : {1u, 2u}) {
    std::uint64_t writes = 0;
    std::size_t partial = 0;  // batches kept with some operations failed
    // k = 0 counts the writes of the whole batch; then each of them fails once.
    for (std::uint64_t k = 0; k <= writes; ++k) {
      const std::string what = "version " + std::to_string(version) + ", write " + std::to_string(k);
      ScratchDir dir;
      img::ImgArchive a;
      const std::string path = MakeAndOpen(dir, version, a);
      const Image before = Take(a, path, version);
      Model model = before.entries;
      faults::FailAt(k == 0 ? ~0ull : k);
      bool all = true;
      bool ended = a.BeginChanges();
      if (ended) {
        for (const Op& op : ops) {
          if (op.run(a))
            op.apply(model);
          else
            all = false;
        }
        ended = a.EndChanges();
      }
      if (k == 0) {
        writes = faults::Count();
        ASSERT_TRUE(ended && all) << what << ": " << a.LastError();
        ASSERT_GT(writes, 5u);
      }
      faults::FailAt(0);
      ExpectHeld(path, what);
      const Image now = Take(a, path, version);
      a.Close();
      img::ImgArchive again;
      ASSERT_TRUE(again.Open(path)) << what << ": " << again.LastError();
      const Image reopened = Take(again, path, version);
      if (!ended) {
        EXPECT_TRUE(now == before) << what << ": a failed batch is not undone" << Differences(before, now);
        EXPECT_TRUE(reopened == before) << what << Differences(before, reopened);
        continue;
      }
      if (!all) ++partial;
      // Every operation that succeeded is there, and nothing of one that failed.
      EXPECT_TRUE(now.entries == model) << what << ": the batch holds other entries than its successful operations";
      EXPECT_TRUE(reopened.entries == model) << what << ": after the next open";
    }
    EXPECT_GT(partial, 2u) << "version " << version << ": too few batches went on after a failed operation";
  }
#endif
}

TEST(Rollback, ABatchDroppedOnPurposeIsUndoneWithTheArchiveKeptOpenAndHeld) {
#ifdef _WIN32
  GTEST_SKIP() << "the second program is a child process";
#else
  const Bytes big = Pattern(30000, 77), small = Pattern(9000, 78);
  for (std::uint32_t version : {1u, 2u}) {
    const std::string what = "version " + std::to_string(version);
    ScratchDir dir;
    img::ImgArchive a;
    const std::string path = MakeAndOpen(dir, version, a);
    const Image before = Take(a, path, version);
    ASSERT_TRUE(a.BeginChanges());
    ASSERT_TRUE(a.PlanImports({{"e2.txd", big.size()}, {"new.dff", small.size()}}));
    ASSERT_NE(a.ImportFile("e2.txd", big.data(), big.size()), a.EndOfEntries());
    ASSERT_NE(a.ImportFile("new.dff", small.data(), small.size()), a.EndOfEntries());
    ASSERT_NE(a.Delete(a.Find("e7.ifp")), a.Find("e7.ifp"));
    ASSERT_TRUE(a.Rename(a.Find("e0.dff"), "first.dff"));
    ASSERT_TRUE(a.AbandonChanges()) << a.LastError();
    EXPECT_TRUE(Take(a, path, version) == before) << what << Differences(before, Take(a, path, version));
    EXPECT_FALSE(FileExists(path + ".journal")) << what;
    ExpectHeld(path, what);
    // The next change starts from the archive as it was.
    ASSERT_NE(a.ImportFile("e7.ifp", small.data(), small.size()), a.EndOfEntries()) << a.LastError();
    a.Close();
    img::ImgArchive again;
    ASSERT_TRUE(again.Open(path)) << again.LastError();
    Image now = Take(again, path, version);
    EXPECT_EQ(now.names, before.names) << what;
    EXPECT_TRUE(now.entries["e7.ifp"] == Padded(small)) << what;
    now.entries.erase("e7.ifp");
    Image was = before;
    was.entries.erase("e7.ifp");
    EXPECT_TRUE(now.entries == was.entries) << what;
  }
#endif
}

TEST(Rollback, ABatchCutsTheFileOnceAtItsEndAndWritesPastTheCutBesideTheBytesItTakesAway) {
#ifdef _WIN32
  GTEST_SKIP() << "the files are read as the system has them";
#else
  const Bytes big = Pattern(30000, 77);
  for (bool dropped : {false, true}) {
    for (std::uint32_t version : {1u, 2u}) {
      const std::string what = std::string(dropped ? "dropped" : "ended") + ", version " + std::to_string(version);
      ScratchDir dir;
      img::ImgArchive a;
      const std::string path = MakeAndOpen(dir, version, a);
      const Image before = Take(a, path, version);
      const Bytes fileBefore = ReadFile(path);
      ASSERT_TRUE(a.BeginChanges());
      ASSERT_NE(a.Delete(a.Find("e14.col")), a.Find("e14.col")) << a.LastError();
      // Where the file ends once the last entry is gone: after the furthest entry left.
      std::uint64_t cut = version == 1 ? 0 : a.RoundedHeaderSize();
      for (auto it = a.Entries().begin(); it != a.Entries().end(); ++it)
        cut = std::max<std::uint64_t>(cut, static_cast<std::uint64_t>(it->offset) * 2048 + it->PaddedBytes());
      ASSERT_LT(cut, fileBefore.size()) << what;
      EXPECT_EQ(a.ArchiveFileSize(), cut) << what << ": the length the archive reports inside the batch";
      // The block goes past the old end; until the batch ends, the bytes between the cut and the
      // old end are the ones the archive held, never zeros.
      ASSERT_TRUE(a.ReplaceData(a.Find("e3.ifp"), big.data(), big.size(), true)) << a.LastError();
      const Bytes inside = ReadFile(path);
      ASSERT_GE(inside.size(), fileBefore.size()) << what;
      EXPECT_TRUE(std::equal(fileBefore.begin() + static_cast<std::ptrdiff_t>(cut), fileBefore.end(),
                             inside.begin() + static_cast<std::ptrdiff_t>(cut)))
          << what << ": the bytes the cut takes away are not in the file any more";
      if (dropped) {
        ASSERT_TRUE(a.AbandonChanges()) << a.LastError();
        EXPECT_TRUE(ReadFile(path) == fileBefore) << what << ": the data file is not as it was, byte for byte";
        EXPECT_TRUE(Take(a, path, version) == before) << what;
      } else {
        ASSERT_TRUE(a.EndChanges()) << a.LastError();
        const Bytes after = ReadFile(path);
        std::uint64_t end = 0;
        for (auto it = a.Entries().begin(); it != a.Entries().end(); ++it)
          end = std::max<std::uint64_t>(end, static_cast<std::uint64_t>(it->offset) * 2048 + it->PaddedBytes());
        EXPECT_EQ(after.size(), end) << what << ": the file does not end where its furthest entry does";
        EXPECT_EQ(a.ArchiveFileSize(), end) << what;
      }
      a.Close();
      EXPECT_FALSE(FileExists(path + ".journal")) << what;
      img::ImgArchive again;
      ASSERT_TRUE(again.Open(path)) << what << ": " << again.LastError();
      Image now = Take(again, path, version);
      if (dropped) {
        EXPECT_TRUE(now == before) << what << Differences(before, now);
      } else {
        EXPECT_EQ(now.entries.count("e14.col"), 0u) << what;
        EXPECT_TRUE(now.entries["e3.ifp"] == Padded(big)) << what;
        for (const auto& [name, bytes] : before.entries) {
          if (name == "e14.col" || name == "e3.ifp") continue;
          EXPECT_TRUE(now.entries[name] == bytes) << what << ": " << name;
        }
      }
    }
  }
#endif
}
