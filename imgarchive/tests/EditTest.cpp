// Placement of data, the directory writer and the editing operations.
#include "TestSupport.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

using namespace imgtest;

namespace {

// The data the archive holds for an entry, read back through the library.
Bytes DataOf(img::ImgArchive& a, const std::string& name) {
  Bytes b;
  auto e = a.Find(name);
  EXPECT_NE(e, a.EndOfEntries()) << name;
  if (e == a.EndOfEntries()) return b;
  EXPECT_EQ(a.ReadData(e, b), e->EntryBytes());
  return b;
}

Bytes Padded(Bytes b) {
  b.resize((b.size() + 2047) / 2048 * 2048, 0);
  return b;
}

}  // namespace

TEST(Create, WritesTheEmptyLayouts) {
  ScratchDir dir;
  img::ImgArchive a;
  ASSERT_TRUE(a.Create(dir / "two.img", 2));
  Bytes two = ReadFile(dir / "two.img");
  ASSERT_EQ(two.size(), 2048u);
  Bytes expect(2048, 0);
  std::memcpy(expect.data(), "VER2", 4);
  Bytes block = ExpectedWriterBlock();
  std::copy(block.begin(), block.end(), expect.begin() + 8);
  EXPECT_EQ(two, expect);

  ASSERT_TRUE(a.Create(dir / "one.img", 1));
  Bytes one = ReadFile(dir / "one.img");
  ASSERT_EQ(one.size(), 2048u);
  EXPECT_TRUE(std::equal(block.begin(), block.end(), one.begin()));
  EXPECT_EQ(FileLength(dir / "one.dir"), 0u);

  EXPECT_FALSE(a.Create(dir / "nodot", 1));
  EXPECT_FALSE(a.IsOpen());
  EXPECT_FALSE(a.Create(dir / "three.img", 3));
  EXPECT_EQ(a.Version(), 0u);
}

TEST(Edit, AddsAndReadsBackInEveryWritableLayout) {
  struct Case {
    const char* what;
    std::function<bool(img::ImgArchive&, const std::string&)> open;
  } cases[] = {
      {"version 1", [](img::ImgArchive& a, const std::string& d) { return a.Create(d + "/a.img", 1); }},
      {"version 2", [](img::ImgArchive& a, const std::string& d) { return a.Create(d + "/a.img", 2); }},
      {"version 3", [](img::ImgArchive& a, const std::string& d) {
         WriteFile(d + "/a.img", MakeVersion3({{"first.dat", 1, 10}}));
         return a.Open(d + "/a.img");
       }},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    img::ImgArchive a;
    ASSERT_TRUE(c.open(a, dir.path())) << c.what << a.LastError();
    Bytes x = Pattern(5000, 1), y = Pattern(2048, 2), z = Pattern(0, 3);
    ASSERT_NE(a.AddFile("x.dff", x.data(), x.size()), a.EndOfEntries()) << c.what << a.LastError();
    ASSERT_NE(a.AddFile("y.txd", y.data(), y.size()), a.EndOfEntries()) << c.what;
    ASSERT_NE(a.AddFile("z.col", z.data(), z.size()), a.EndOfEntries()) << c.what;
    EXPECT_TRUE(a.Modified());
    std::uint32_t version = a.Version();
    a.Close();
    img::ImgArchive b;
    ASSERT_TRUE(b.Open(dir / "a.img")) << c.what;
    EXPECT_EQ(b.Version(), version);
    EXPECT_FALSE(b.Modified());
    EXPECT_EQ(DataOf(b, "x.dff"), version == 3 ? x : Padded(x)) << c.what;
    EXPECT_EQ(DataOf(b, "Y.TXD"), y) << c.what;
    EXPECT_EQ(DataOf(b, "z.col"), z) << c.what;
    // Names too long for the layout change nothing.
    std::string longName(b.MaxNameLength() + 1, 'n');
    Bytes before = ReadFile(dir / "a.img");
    EXPECT_EQ(b.AddFile(longName, x.data(), x.size()), b.EndOfEntries());
    EXPECT_EQ(b.ImportFile(longName, x.data(), x.size()), b.EndOfEntries());
    EXPECT_FALSE(b.Rename(b.Find("x.dff"), longName));
    EXPECT_EQ(ReadFile(dir / "a.img"), before) << c.what;
    EXPECT_EQ(b.Find("x.dff")->name, "x.dff");
  }
}

TEST(Edit, KeepsNumberedPlacementFilesTogether) {
  ScratchDir dir;
  img::ImgArchive a;
  ASSERT_TRUE(a.Create(dir / "g.img", 2));
  for (const char* n : {"road1.ipl", "road2.ipl", "road10.ipl"}) {
    Bytes d = Pattern(100, n[4]);
    ASSERT_NE(a.AddFile(n, d.data(), d.size()), a.EndOfEntries());
  }
  // Directory order follows the adds; road10 went in after road1 (name order "road1" < "road10").
  ASSERT_EQ(Names(a), (std::vector<std::string>{"road1.ipl", "road10.ipl", "road2.ipl"}));
  ASSERT_TRUE(a.Create(dir / "h.img", 2));
  // Build the directory order road1, road2, road10 by adding road10 under another name first.
  Bytes d1 = Pattern(100, 1), d2 = Pattern(3000, 2), d10 = Pattern(100, 10), d3 = Pattern(5000, 3);
  a.AddFile("road1.ipl", d1.data(), d1.size());
  a.AddFile("road2.ipl", d2.data(), d2.size());
  a.AddFile("road9.ipl", d10.data(), d10.size());
  ASSERT_TRUE(a.Rename(a.Find("road9.ipl"), "road10.ipl"));
  ASSERT_EQ(Names(a), (std::vector<std::string>{"road1.ipl", "road2.ipl", "road10.ipl"}));
  Bytes x = Pattern(2048, 9);
  a.AddFile("x.dff", x.data(), x.size());
  ASSERT_NE(a.AddFile("road3.ipl", d3.data(), d3.size()), a.EndOfEntries());
  EXPECT_EQ(Names(a), (std::vector<std::string>{"road1.ipl", "road2.ipl", "road3.ipl", "road10.ipl", "x.dff"}));
  // The block is written in name order road1, road10, road2, road3, after x.dff.
  std::map<std::string, std::uint32_t> at;
  for (const auto& e : a.Entries()) at[e.name] = e.offset;
  EXPECT_EQ(at["road1.ipl"], at["x.dff"] + 1);
  EXPECT_EQ(at["road10.ipl"], at["road1.ipl"] + 1);
  EXPECT_EQ(at["road2.ipl"], at["road10.ipl"] + 1);
  EXPECT_EQ(at["road3.ipl"], at["road2.ipl"] + 2);
  EXPECT_EQ(DataOf(a, "road3.ipl"), Padded(d3));
  EXPECT_EQ(DataOf(a, "road2.ipl"), Padded(d2));
  // Replacing one member writes them all again as one block, in directory order.
  Bytes n2 = Pattern(10, 22);
  ASSERT_NE(a.ImportFile("ROAD2.IPL", n2.data(), n2.size()), a.EndOfEntries());
  EXPECT_EQ(a.Find("road2.ipl")->name, "road2.ipl");
  for (const auto& e : a.Entries()) at[e.name] = e.offset;
  EXPECT_EQ(at["road2.ipl"], at["road1.ipl"] + 1);
  EXPECT_EQ(at["road3.ipl"], at["road2.ipl"] + 1);
  EXPECT_EQ(at["road10.ipl"], at["road3.ipl"] + 3);
  EXPECT_EQ(DataOf(a, "road2.ipl"), Padded(n2));
  EXPECT_EQ(DataOf(a, "road10.ipl"), Padded(d10));
  // A numbered name in an archive without any goes to the end.
  ASSERT_TRUE(a.Create(dir / "k.img", 2));
  a.AddFile("x.dff", x.data(), x.size());
  a.AddFile("11.ipl", x.data(), x.size());
  EXPECT_EQ(Names(a), (std::vector<std::string>{"x.dff", "11.ipl"}));
}

TEST(Edit, FindsFreeSpaceByTheHoleRules) {
  ScratchDir dir;
  img::ImgArchive a;
  // R = 2048; the first entry at sector 4 leaves a hole of 3 sectors before it.
  WriteFile(dir / "f.img", MakeVersion2({{"a.dff", 4, 2}, {"b.dff", 9, 1}, {"c.dff", 12, 1}}));
  ASSERT_TRUE(a.Open(dir / "f.img"));
  const img::ImgArchive::Group none;
  EXPECT_EQ(a.FindFreeSpace(2 * 2048, none), 2048u);      // 2 sectors fit before sector 4
  EXPECT_EQ(a.FindFreeSpace(3 * 2048, none), 6 * 2048u);  // exactly 3 do not; the hole 6..9 takes 3
  EXPECT_EQ(a.FindFreeSpace(3 * 2048 - 100, none), 6 * 2048u);
  EXPECT_EQ(a.FindFreeSpace(4 * 2048, none), 13 * 2048u);  // after the furthest entry
  EXPECT_EQ(a.FindFreeSpace(1, none), 2048u);
  // The group's own sectors count as free.
  EXPECT_EQ(a.FindFreeSpace(5 * 2048, a.CollectGroup("b.dff")), 6 * 2048u);
  // Overlapping neighbours leave no hole between them.
  WriteFile(dir / "o.img", MakeVersion2({{"a.dff", 1, 5}, {"b.dff", 2, 1}, {"c.dff", 7, 1}}));
  ASSERT_TRUE(a.Open(dir / "o.img"));
  EXPECT_EQ(a.FindFreeSpace(1, none), 6 * 2048u);
}

TEST(Edit, DeletingCutsTheFileBackToTheFurthestEntry) {
  ScratchDir dir;
  img::ImgArchive a;
  WriteFile(dir / "d.img", MakeVersion2({{"a.dff", 1, 2}, {"b.dff", 3, 3}, {"c.dff", 6, 4}}));
  ASSERT_TRUE(a.Open(dir / "d.img"));
  auto next = a.Delete(a.Find("c.dff"));
  EXPECT_EQ(next, a.EndOfEntries());
  EXPECT_EQ(FileLength(dir / "d.img"), 6 * 2048u);
  // Delete the middle: a hole of 3 sectors; a file of 3 sectors goes into it.
  next = a.Delete(a.Find("b.dff"));
  EXPECT_EQ(next, a.EndOfEntries());
  Bytes big = Pattern(3 * 2048, 5);
  a.AddFile("c.dff", big.data(), big.size());
  EXPECT_EQ(a.Find("c.dff")->offset, 3u);
  ASSERT_NE(a.Delete(a.Find("a.dff")), a.EndOfEntries());
  EXPECT_EQ(a.GetUnusedSpace(), 2 * 2048u);
  a.Delete(a.Find("c.dff"));
  EXPECT_EQ(FileLength(dir / "d.img"), 2048u);
  EXPECT_EQ(a.GetUnusedSpace(), 0u);
  Bytes on = ReadFile(dir / "d.img");
  EXPECT_EQ(Le32(on, 4), 0u);
}

TEST(Edit, ReplacingTheOnlyEntryReusesItsPlace) {
  ScratchDir dir;
  img::ImgArchive a;
  WriteFile(dir / "r.img", MakeVersion2({{"only.dff", 1, 3}}));
  ASSERT_TRUE(a.Open(dir / "r.img"));
  Bytes d = Pattern(2048, 7);
  ASSERT_NE(a.ImportFile("ONLY.DFF", d.data(), d.size()), a.EndOfEntries());
  EXPECT_EQ(a.Entries().front().offset, 1u);
  EXPECT_EQ(a.Entries().front().streamSize, 1u);
  EXPECT_EQ(a.Entries().front().name, "only.dff");
  EXPECT_EQ(FileLength(dir / "r.img"), 4096u);
  // archiveSize is kept as the size field when it was the one in use.
  WriteFile(dir / "s.img", MakeVersion2({{"s.dff", 1, 7, 2}}));
  ASSERT_TRUE(a.Open(dir / "s.img"));
  Bytes e = Pattern(3 * 2048, 8);
  ASSERT_TRUE(a.ReplaceData(a.Find("s.dff"), e.data(), e.size()));
  EXPECT_EQ(a.Entries().front().archiveSize, 3u);
  EXPECT_EQ(a.Entries().front().streamSize, 7u);
}

TEST(Edit, AddAlwaysAddsImportReplacesTheFirst) {
  ScratchDir dir;
  img::ImgArchive a;
  ASSERT_TRUE(a.Create(dir / "i.img", 2));
  Bytes d1 = Pattern(100, 1), d2 = Pattern(4000, 2), d3 = Pattern(10, 3);
  a.AddFile("X.DFF", d1.data(), d1.size());
  a.AddFile("x.dff", d2.data(), d2.size());
  EXPECT_EQ(Names(a), (std::vector<std::string>{"X.DFF", "x.dff"}));
  auto e = a.ImportFile("x.dff", d3.data(), d3.size());
  EXPECT_EQ(e, a.Entries().begin());
  EXPECT_EQ(DataOf(a, "x.dff"), Padded(d3));
  // The second entry of that name kept its data.
  Bytes second;
  a.ReadData(std::next(a.Entries().begin()), second);
  EXPECT_EQ(second, Padded(d2));
  // Replacing the second one writes the second one, not the first of the same name.
  ASSERT_TRUE(a.ReplaceData(std::next(a.Entries().begin()), d1.data(), d1.size()));
  a.ReadData(std::next(a.Entries().begin()), second);
  EXPECT_EQ(second, Padded(d1));
  EXPECT_EQ(DataOf(a, "x.dff"), Padded(d3));
}

TEST(Edit, RenameKeepsDataAndCountsVersion3Names) {
  ScratchDir dir;
  WriteFile(dir / "v3", MakeVersion3({{"a.dff", 1, 100}, {"bb.dff", 2, 3000}}));
  img::ImgArchive a;
  ASSERT_TRUE(a.Open(dir / "v3"));
  const std::uint32_t names = a.NamesLength();
  ASSERT_TRUE(a.Rename(a.Find("a.dff"), "a_much_longer_name.dff"));
  EXPECT_EQ(a.NamesLength(), names + 17);
  a.Close();
  ASSERT_TRUE(a.Open(dir / "v3"));
  EXPECT_EQ(Names(a), (std::vector<std::string>{"a_much_longer_name.dff", "bb.dff"}));
  EXPECT_EQ(a.Find("bb.dff")->byteSize, 3000u);
  EXPECT_EQ(a.Find("bb.dff")->resourceType, 0x1234u);
  Bytes whole = ReadFile(dir / "v3");
  Bytes block = ExpectedWriterBlock();
  const std::size_t blockAt = 20 + 32 + a.NamesLength();
  EXPECT_TRUE(std::equal(block.begin(), block.end(), whole.begin() + blockAt));
  EXPECT_EQ(Le32(whole, 12), 32u + a.NamesLength());
}

TEST(Edit, AVersion3ArchiveOpensAgainAfterItsLastEntryIsDeleted) {
  // The reader refuses a version-3 archive whose names block is empty; deleting every entry, or
  // rebuilding an archive that has none, must still leave one that opens.
  for (bool rebuild : {false, true}) {
    ScratchDir dir;
    WriteFile(dir / "v3", MakeVersion3({{"a.dff", 1, 100}}));
    img::ImgArchive a;
    ASSERT_TRUE(a.Open(dir / "v3"));
    a.Delete(a.Find("a.dff"));
    ASSERT_TRUE(a.Entries().empty()) << a.LastError();
    if (rebuild) {
      ASSERT_TRUE(a.Rebuild()) << a.LastError();
    }
    a.Close();
    ASSERT_TRUE(a.Open(dir / "v3")) << (rebuild ? "rebuilt: " : "") << a.LastError();
    EXPECT_EQ(a.Version(), 3u);
    EXPECT_TRUE(a.Entries().empty());
    EXPECT_EQ(a.NamesLength(), 0u);
    // and takes new entries as before
    const std::uint8_t bytes[10] = {7};
    ASSERT_NE(a.AddFile("b.dff", bytes, sizeof bytes), a.EndOfEntries()) << a.LastError();
    a.Close();
    ASSERT_TRUE(a.Open(dir / "v3")) << a.LastError();
    EXPECT_EQ(Names(a), (std::vector<std::string>{"b.dff"}));
  }
}

TEST(Edit, WritesTheWriterBlockAfterTheRecords) {
  ScratchDir dir;
  img::ImgArchive a;
  ASSERT_TRUE(a.Create(dir / "w.img", 2));
  for (int i = 0; i < 3; ++i) {
    Bytes d = Pattern(10, i);
    a.AddFile("f" + std::to_string(i), d.data(), d.size());
  }
  EXPECT_EQ(a.HeaderSize(), 136u);
  Bytes on = ReadFile(dir / "w.img");
  Bytes block = ExpectedWriterBlock();
  EXPECT_TRUE(std::equal(block.begin(), block.end(), on.begin() + 104));
  EXPECT_EQ(a.Entries().front().offset, 1u);
  // A 23-character name fills the field with one NUL.
  std::string n23(23, 'k');
  a.Rename(a.Entries().begin(), n23);
  on = ReadFile(dir / "w.img");
  EXPECT_EQ(std::string(on.begin() + 16, on.begin() + 39), n23);
  EXPECT_EQ(on[39], 0);
}

TEST(Edit, MovesEntriesOutOfTheGrowingHeader) {
  ScratchDir dir;
  img::ImgArchive a;
  // 62 entries: HeaderSize 2024, the first at sector 1; the 63rd makes it 2056.
  std::vector<Rec> recs;
  for (int i = 0; i < 62; ++i) recs.push_back({"e" + std::to_string(i), static_cast<std::uint32_t>(1 + i), 1});
  WriteFile(dir / "h.img", MakeVersion2(recs));
  ASSERT_TRUE(a.Open(dir / "h.img"));
  Bytes first;
  a.ReadData(a.Find("e0"), first);
  Bytes d = Pattern(2048, 4);
  ASSERT_NE(a.AddFile("new", d.data(), d.size()), a.EndOfEntries());
  EXPECT_EQ(a.HeaderSize(), 2056u);
  EXPECT_EQ(a.Find("new")->offset, 63u);
  EXPECT_EQ(a.Find("e0")->offset, 64u);
  EXPECT_EQ(DataOf(a, "e0"), first);
  EXPECT_EQ(FileLength(dir / "h.img"), 65 * 2048u);
}

TEST(Edit, MovingOutOfTheHeaderCopiesWholeSectors) {
  ScratchDir dir;
  img::ImgArchive a;
  // Version 3, ten entries of 100 bytes in sectors 1 to 10 behind names of 181 characters:
  // HeaderSize 2032. The bytes after each entry's data, up to its sector's end, are not zero.
  std::vector<Rec> recs;
  for (int i = 0; i < 10; ++i)
    recs.push_back({std::string(177, char('a' + i)) + ".dff", static_cast<std::uint32_t>(1 + i), 100});
  WriteFile(dir / "p.img", MakeVersion3(recs));
  ASSERT_TRUE(a.Open(dir / "p.img")) << a.LastError();
  ASSERT_EQ(a.HeaderSize(), 2032u);
  const Bytes before = ReadFile(dir / "p.img");
  const Bytes sector1(before.begin() + 2048, before.begin() + 4096);
  ASSERT_NE(sector1[2047], 0);
  // A longer name takes the header past sector 1: the first entry moves, sector and all.
  ASSERT_TRUE(a.Rename(a.Find(recs[0].name), std::string(220, 'z'))) << a.LastError();
  ASSERT_GT(a.HeaderSize(), 2048u);
  const std::uint32_t at = a.Entries().front().offset;
  ASSERT_GE(at, 11u);
  const Bytes now = ReadFile(dir / "p.img");
  ASSERT_GE(now.size(), (at + 1) * 2048u);
  EXPECT_TRUE(std::equal(sector1.begin(), sector1.end(), now.begin() + at * 2048))
      << "the moved sector lost its bytes after the entry's data";
}

TEST(Edit, APlannedFolderOfReplacementsFlushesAFewTimesAndPlacesAsWithoutAPlan) {
  // What -importFromDirectory does: many replacements (most in place) and a few new entries as one
  // change. With the plan the journal saves what they overwrite at once; without it, before each
  // overwrite. Both must leave exactly the same files.
  struct Import {
    std::string name;
    Bytes data;
  };
  for (std::uint32_t version : {1u, 2u}) {
    const std::uint32_t n = 400;
    std::vector<Rec> recs;
    std::uint32_t at = version == 1 ? 1 : (32 * n + 40 + 2047) / 2048;
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t sectors = 1 + i % 9;
      recs.push_back({"m" + std::to_string(i) + ".dff", at, sectors});
      at += sectors;
    }
    std::vector<Import> files;
    for (std::uint32_t i = 0; i < 300; i += 2) {
      // Mostly no larger than before (in place); every tenth larger (elsewhere).
      const std::size_t length = i % 10 == 0 ? (2 + i % 9) * 2048 + 7 : (1 + i % 9) * 2048 - 100;
      files.push_back({"m" + std::to_string(i) + ".dff", Pattern(length, 1000 + i)});
    }
    for (int i = 0; i < 5; ++i) files.push_back({"new" + std::to_string(i) + ".txd", Pattern(3000 + 500 * i, i)});
    std::vector<std::pair<std::string, std::uint64_t>> plan;
    for (const Import& f : files) plan.emplace_back(f.name, f.data.size());

    const std::string what = "version " + std::to_string(version);
    ScratchDir planned, plain;
    std::map<bool, std::uint64_t> flushes;
    for (bool withPlan : {true, false}) {
      const ScratchDir& d = withPlan ? planned : plain;
      if (version == 1) {
        WriteSectorPatternFile(d / "a.img", at * 2048ull);
        WriteFile(d / "a.dir", MakeVersion1Dir(recs));
      } else {
        WriteFile(d / "a.img", MakeVersion2(recs));
      }
      img::ImgArchive a;
      ASSERT_TRUE(a.Open(d / "a.img")) << what;
      platform::crash::SetDiskFlushes(false);
      const std::uint64_t start = platform::crash::Flushes();
      ASSERT_TRUE(a.BeginChanges()) << what;
      if (withPlan) {
        ASSERT_TRUE(a.PlanImports(plan)) << what << ": " << a.LastError();
      }
      for (const Import& f : files)
        ASSERT_NE(a.ImportFile(f.name, f.data.data(), f.data.size()), a.EndOfEntries()) << what << ": " << f.name;
      ASSERT_TRUE(a.EndChanges()) << what << ": " << a.LastError();
      flushes[withPlan] = platform::crash::Flushes() - start;
      platform::crash::SetDiskFlushes(true);
      EXPECT_FALSE(FileExists(d / "a.img.journal")) << what;
    }
    EXPECT_LE(flushes[true], 8u) << what;
    EXPECT_GT(flushes[false], 100u) << what << ": the case does not overwrite entry by entry without a plan";
    EXPECT_TRUE(ReadFile(planned / "a.img") == ReadFile(plain / "a.img")) << what;
    if (version == 1) {
      EXPECT_TRUE(ReadFile(planned / "a.dir") == ReadFile(plain / "a.dir")) << what;
    }
    img::ImgArchive a;
    ASSERT_TRUE(a.Open(planned / "a.img")) << what;
    EXPECT_EQ(a.Entries().size(), n + 5) << what;
    for (const Import& f : files) EXPECT_TRUE(DataOf(a, f.name) == Padded(f.data)) << what << ": " << f.name;
  }
}

TEST(Edit, AFolderImportReadsNothingBackAndLeavesNoHoleWhateverItsSize) {
  // -importFromDirectory of game-sized files (2 to 40 KB, mixed kinds) into a new archive: the
  // directory's room is known from the plan, so no entry is written where the growing directory
  // then needs it, read back and moved. The reads of the change stay the same for 4,000 files as
  // for 1,000, and the archive is the directory followed by the entries, without a gap.
  static const char* const kKinds[] = {".dff", ".txd", ".col", ".ifp"};
  std::map<std::uint32_t, std::uint64_t> reads, readBytes;
  for (std::uint32_t count : {1000u, 4000u}) {
    ScratchDir d;
    img::ImgArchive a;
    ASSERT_TRUE(a.Create(d / "a.img", 2));
    std::vector<std::pair<std::string, std::uint64_t>> plan;
    std::uint32_t x = count;
    for (std::uint32_t i = 0; i < count; ++i) {
      x = x * 1103515245u + 12345u;
      plan.emplace_back("obj" + std::to_string(i) + kKinds[i % 4], 2048 + (x >> 8) % (40960 - 2048 + 1));
    }
    platform::crash::SetDiskFlushes(false);
    const std::uint64_t readsBefore = platform::FileReads(), bytesBefore = platform::FileReadBytes();
    ASSERT_TRUE(a.BeginChanges());
    ASSERT_TRUE(a.PlanImports(plan)) << a.LastError();
    std::uint64_t padded = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      const Bytes data = Pattern(static_cast<std::size_t>(plan[i].second), i);
      ASSERT_NE(a.ImportFile(plan[i].first, data.data(), data.size()), a.EndOfEntries()) << plan[i].first;
      padded += (data.size() + 2047) / 2048 * 2048;
    }
    ASSERT_TRUE(a.EndChanges()) << a.LastError();
    reads[count] = platform::FileReads() - readsBefore;
    readBytes[count] = platform::FileReadBytes() - bytesBefore;
    platform::crash::SetDiskFlushes(true);
    EXPECT_EQ(a.GetUnusedSpace(), 0u) << count << " files";
    EXPECT_EQ(a.ArchiveFileSize(), a.RoundedHeaderSize() + padded) << count << " files";
    a.Close();
    ASSERT_TRUE(a.Open(d / "a.img"));
    ASSERT_EQ(a.Entries().size(), count);
    for (std::uint32_t i = 0; i < count; i += 397)
      EXPECT_TRUE(DataOf(a, plan[i].first) == Padded(Pattern(static_cast<std::size_t>(plan[i].second), i))) << plan[i].first;
  }
  EXPECT_LE(reads[4000], reads[1000] + 4) << "reads grow with the number of files: " << reads[1000] << " for 1,000, "
                                          << reads[4000] << " for 4,000";
  EXPECT_LE(readBytes[4000], readBytes[1000] + 4096) << "bytes read back: " << readBytes[1000] << " for 1,000, "
                                                      << readBytes[4000] << " for 4,000";
}

// Where a block of `sectors` goes, by walking every entry: the first free place after the
// directory area that holds it (the room right after the directory only when more than enough),
// else past the last entry.
std::uint64_t FirstFreeByWalking(const img::ImgArchive& a, std::uint64_t sectors) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> used;
  for (const img::ImgEntry& e : a.Entries()) used.emplace_back(e.offset, e.EntrySectors());
  std::sort(used.begin(), used.end());
  const std::uint64_t h = a.RoundedHeaderSize() / 2048;
  if (used.empty() || (used[0].first >= h && used[0].first - h > sectors)) return h;
  for (std::size_t i = 0; i + 1 < used.size(); ++i) {
    const std::uint64_t from = std::max(used[i].first + used[i].second, h);
    if (used[i + 1].first >= from + sectors) return from;
  }
  return std::max(used.back().first + used.back().second, h);
}

TEST(Edit, LargerReplacementsGoToTheFirstHoleThatFitsAmongMany) {
  // A version-2 archive of 2,000 entries with holes of every size between them; replacements
  // larger and smaller than their entries, new files and deletions open and close holes. After
  // each, the place for blocks of several sizes is the first hole a walk over every entry finds.
  std::vector<Rec> recs;
  std::uint32_t x = 77;
  auto next = [&x](std::uint32_t range) {
    x = x * 1103515245u + 12345u;
    return (x >> 8) % range;
  };
  std::uint32_t at = (32 * 2000 + 40 + 2047) / 2048;
  for (std::uint32_t i = 0; i < 2000; ++i) {
    at += next(4) == 0 ? next(12) : 0;
    const std::uint32_t sectors = 1 + next(20);
    recs.push_back({"m" + std::to_string(i) + ".dff", at, sectors});
    at += sectors;
  }
  ScratchDir d;
  WriteFile(d / "a.img", MakeVersion2(recs));
  img::ImgArchive a;
  ASSERT_TRUE(a.Open(d / "a.img"));
  platform::crash::SetDiskFlushes(false);
  for (int step = 0; step < 300; ++step) {
    const std::string name = "m" + std::to_string(next(2200)) + ".dff";
    const img::ImgArchive::EntryRef e = a.Find(name);
    if (e != a.EndOfEntries() && next(5) == 0) {
      ASSERT_NE(a.Delete(e), e) << name;
    } else {
      const std::size_t old = e == a.EndOfEntries() ? 4096 : e->EntryBytes();
      const Bytes data = Pattern(old / 2 + next(static_cast<std::uint32_t>(old) * 2), step);
      ASSERT_NE(a.ImportFile(name, data.data(), data.size()), a.EndOfEntries()) << name << ": " << a.LastError();
      ASSERT_TRUE(DataOf(a, name) == Padded(data)) << name;
    }
    for (std::uint64_t sectors : {1u, 3u, 8u, 15u, 25u, 40u})
      ASSERT_EQ(a.FindFreeSpace(sectors * 2048, {}) / 2048, FirstFreeByWalking(a, sectors)) << "step " << step << ", " << sectors << " sectors";
  }
  platform::crash::SetDiskFlushes(true);
}

TEST(Edit, APlanThatDiffersFromTheImportsChangesNothingButTheirFlushes) {
  // Files of the plan that are not imported, one imported that the plan left out, and a plan
  // without a change around it: the imports still save what they overwrite themselves.
  ScratchDir d;
  WriteFile(d / "a.img", MakeVersion2({{"a.dff", 1, 2}, {"b.dff", 3, 3}, {"c.dff", 6, 1}}));
  img::ImgArchive a;
  ASSERT_TRUE(a.Open(d / "a.img"));
  EXPECT_TRUE(a.PlanImports({{"a.dff", 100}}));  // outside BeginChanges: nothing to do
  EXPECT_FALSE(FileExists(d / "a.img.journal"));
  ASSERT_TRUE(a.BeginChanges());
  // The name that is too long ends the plan; what the imports do is unchanged.
  ASSERT_TRUE(a.PlanImports({{"a.dff", 3000}, {"zzz.dff", 100}, {"a-name-longer-than-allowed.dff", 10}, {"c.dff", 99}}));
  const Bytes before = ReadFile(d / "a.img");
  EXPECT_EQ(Names(a), (std::vector<std::string>{"a.dff", "b.dff", "c.dff"}));
  Bytes x = Pattern(5000, 3), y = Pattern(2048, 4);
  ASSERT_NE(a.ImportFile("b.dff", x.data(), x.size()), a.EndOfEntries());  // not in the plan
  ASSERT_NE(a.ImportFile("c.dff", y.data(), y.size()), a.EndOfEntries());  // not in the plan
  ASSERT_TRUE(a.EndChanges()) << a.LastError();
  a.Close();
  ASSERT_TRUE(a.Open(d / "a.img"));
  EXPECT_EQ(Names(a), (std::vector<std::string>{"a.dff", "b.dff", "c.dff"}));
  EXPECT_TRUE(DataOf(a, "b.dff") == Padded(x));
  EXPECT_TRUE(DataOf(a, "c.dff") == Padded(y));
  Bytes first(before.begin() + 2048, before.begin() + 3 * 2048);
  EXPECT_TRUE(DataOf(a, "a.dff") == first);
}

TEST(Edit, AnEmptyEntryInTheHeaderAreaDrawsNoDataOntoTheHeader) {
  // An entry of no bytes at offset 0, inside the header: the free space for a new file lies after
  // the directory area, not at the empty entry's end, which would put the data over the header.
  struct Case {
    const char* what;
    Bytes archive;
  };
  const Case cases[] = {
      {"version 2", MakeVersion2({{"empty.dff", 0, 0}})},
      {"version 3", MakeVersion3({{"empty.dff", 0, 0}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteFile(dir / "e.img", c.archive);
    const Bytes head(c.archive.begin(), c.archive.begin() + 4);
    {
      img::ImgArchive a;
      ASSERT_TRUE(a.Open(dir / "e.img")) << a.LastError();
      const Bytes d = Pattern(3000, 7);
      ASSERT_NE(a.AddFile("new.ipl", d.data(), d.size()), a.EndOfEntries()) << a.LastError();
      EXPECT_GE(a.Find("new.ipl")->offset * 2048ull, a.RoundedHeaderSize());
    }
    const Bytes now = ReadFile(dir / "e.img");
    ASSERT_GE(now.size(), 4u);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), now.begin())) << "the header's first bytes were overwritten";
    img::ImgArchive b;
    ASSERT_TRUE(b.Open(dir / "e.img")) << b.LastError();
    EXPECT_EQ(b.Entries().size(), 2u);
    EXPECT_NE(b.Find("empty.dff"), b.EndOfEntries());
    // Version 2 keeps whole sectors.
    const Bytes got = DataOf(b, "new.ipl"), put = Pattern(3000, 7);
    ASSERT_GE(got.size(), put.size());
    EXPECT_TRUE(std::equal(put.begin(), put.end(), got.begin()));
  }
}

TEST(Edit, ReplacingElsewhereOverwritesNothingInUseAndSavesNothingOfIt) {
  // 300 entries one after another, with one hole of 10 sectors after the hundredth.
  const std::uint32_t n = 300;
  std::vector<Rec> recs;
  std::uint32_t at = (32 * n + 40 + 2047) / 2048;
  std::uint32_t hole = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t sectors = 1 + i % 9;
    recs.push_back({"m" + std::to_string(i) + ".dff", at, sectors});
    at += sectors;
    if (i == 100) hole = at, at += 10;
  }
  ScratchDir dir;
  WriteFile(dir / "a.img", MakeVersion2(recs));
  img::ImgArchive a;
  ASSERT_TRUE(a.Open(dir / "a.img"));
  // Outside a batch: not in the entry's own sectors, though it would fit there.
  Bytes one = Pattern(100, 1);
  ASSERT_TRUE(a.ReplaceData(a.Find("m8.dff"), one.data(), one.size(), true));
  EXPECT_EQ(a.Find("m8.dff")->offset, hole);
  EXPECT_EQ(DataOf(a, "m8.dff"), Padded(one));
  ASSERT_TRUE(a.ReplaceData(a.Find("m8.dff"), one.data(), one.size()));
  EXPECT_EQ(a.Find("m8.dff")->offset, recs[8].offset);  // the ordinary rule: the first free place
  // In a batch: none of the bytes the archive held when it began, not even those a replacement of
  // the same batch let go, and nothing of what the replacements write is saved in the journal.
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> before;
  for (const auto& e : a.Entries()) before[e.name] = {e.offset, e.offset + e.PaddedBytes() / 2048};
  std::vector<std::pair<std::string, Bytes>> files;
  std::uint64_t written = 0, letGo = 0;
  for (std::uint32_t i = 10; i < n; i += 3) {
    files.push_back({"m" + std::to_string(i) + ".dff", Pattern((1 + (i * 7) % 9) * 2048 - 50, 100 + i)});
    written += files.back().second.size();
    letGo += before[files.back().first].second - before[files.back().first].first;
  }
  std::uint64_t end = 0;
  for (const auto& [name, span] : before) end = std::max(end, span.second);
  ASSERT_TRUE(a.BeginChanges());
  ASSERT_TRUE(a.SaveDirectoryFirst()) << a.LastError();
  a.WriteBlocksTogether();
  for (const auto& f : files) {
    ASSERT_TRUE(a.ReplaceData(a.Find(f.first), f.second.data(), f.second.size(), true)) << f.first << a.LastError();
    // One after another past the last entry (the hole that was free too is passed over), so that
    // they go out together.
    EXPECT_EQ(a.Find(f.first)->offset, end) << f.first;
    end = a.Find(f.first)->offset + a.Find(f.first)->PaddedBytes() / 2048;
  }
  // Read back before the batch ends, what was written together is there.
  EXPECT_EQ(DataOf(a, files[5].first), Padded(files[5].second));
  EXPECT_EQ(DataOf(a, files.back().first), Padded(files.back().second));
  EXPECT_LT(FileLength(dir / "a.img.journal"), 64 * 1024u) << "of " << written << " bytes written";
  ASSERT_TRUE(a.EndChanges()) << a.LastError();
  EXPECT_FALSE(FileExists(dir / "a.img.journal"));
  a.Close();
  ASSERT_TRUE(a.Open(dir / "a.img"));
  for (const auto& f : files) {
    const auto e = a.Find(f.first);
    EXPECT_EQ(DataOf(a, f.first), Padded(f.second)) << f.first;
    const std::uint64_t first = e->offset, end = first + e->PaddedBytes() / 2048;
    for (const auto& [name, span] : before)
      EXPECT_TRUE(end <= span.first || first >= span.second) << f.first << " lies over what " << name << " held";
  }
  for (const auto& e : a.Entries()) {
    if (std::none_of(files.begin(), files.end(), [&](const auto& f) { return f.first == e.name; })) {
      EXPECT_EQ(e.offset, before[e.name].first) << e.name;
    }
  }
  // What the replacements let go is unused space now.
  EXPECT_GE(a.GetUnusedSpace(), letGo * 2048 - 18 * 2048);
}
