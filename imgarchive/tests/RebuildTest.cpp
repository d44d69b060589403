// Rebuilding without holes and counting unused space.
#include "TestSupport.h"

#include <filesystem>
#include <functional>
#include <map>

using namespace imgtest;

namespace {

// Every entry's data, by position in directory order.
std::vector<Bytes> AllData(img::ImgArchive& a) {
  // An entry that fails to read still adds an element, so the positions of two results stay
  // comparable. The failure itself is reported by the expectation, without ending the test.
  std::vector<Bytes> out;
  for (auto it = a.Entries().begin(); it != a.Entries().end(); ++it) {
    Bytes b;
    EXPECT_EQ(a.ReadData(it, b), it->EntryBytes()) << it->name << ": " << a.LastError();
    out.push_back(b);
  }
  return out;
}

// Entries follow one another from the first sector after the header area.
void ExpectPacked(const img::ImgArchive& a, const std::string& file) {
  // The running position is in bytes while entry offsets are in sectors. The `ull` factor makes
  // the comparison 64-bit, so offsets past 4 GB would not wrap.
  std::uint64_t pos = a.RoundedHeaderSize();
  for (const auto& e : a.Entries()) {
    EXPECT_EQ(e.offset * 2048ull, pos) << e.name;
    pos += e.PaddedBytes();
  }
  // Ending exactly at the last entry's padded end proves that no tail is left. The next check asks
  // the library's own count to agree.
  EXPECT_EQ(FileLength(file), pos);
  EXPECT_EQ(a.GetUnusedSpace(), 0u);
}

}  // namespace

TEST(Rebuild, PacksRealArchivesAndKeepsEveryEntrysData) {
  for (const char* name : {"carrec.img", "Paths.img", "script.img", "single.img"}) {
    ScratchDir dir;
    const std::string path = dir / name;
    CopyFile(Sample(name), path);
    img::ImgArchive a;
    ASSERT_TRUE(a.Open(path)) << name;
    // Data is compared by position, so this also fails if the rebuild changes the directory order.
    std::vector<Bytes> before = AllData(a);
    std::vector<std::string> names = Names(a);
    ASSERT_TRUE(a.Rebuild()) << name << ": " << a.LastError();
    EXPECT_TRUE(a.IsOpen());
    EXPECT_FALSE(a.Modified());
    EXPECT_FALSE(FileExists(path + ".IMGclassTmpFile"));
    ExpectPacked(a, path);
    EXPECT_EQ(AllData(a), before) << name;
    // Up to here the checks could be satisfied by the directory in memory. Reopening reads it from
    // disk and shows that the new offsets were written.
    a.Close();
    ASSERT_TRUE(a.Open(path));
    EXPECT_EQ(Names(a), names);
    EXPECT_EQ(AllData(a), before) << name;
  }
}

TEST(Rebuild, Version1ReplacesTheDataFileAndRewritesTheDirectory) {
  ScratchDir dir;
  CopyFile(Sample("cuts.dir"), dir / "cuts.dir");
  std::uint64_t end = 0;
  {
    Bytes d = ReadFile(dir / "cuts.dir");
    // The data file's length is worked out from the directory: 32-byte records with the start
    // sector at byte 0 and the sector count at byte 4. A record with start 10 and count 3 needs
    // (10 + 3) * 2048 = 26624 bytes. The 64-bit cast keeps the sum from wrapping.
    for (std::size_t i = 0; i < d.size(); i += 32)
      end = std::max<std::uint64_t>(end, (Le32(d, i) + std::uint64_t(Le16(d, i + 4))) * 2048);
  }
  WriteSectorPatternFile(dir / "cuts.img", end);
  img::ImgArchive a;
  ASSERT_TRUE(a.Open(dir / "cuts.img"));
  std::vector<Bytes> before = AllData(a);
  ASSERT_TRUE(a.Rebuild()) << a.LastError();
  ExpectPacked(a, dir / "cuts.img");
  // Sector 0 of the rebuilt data file is taken by the writer block checked below, so the first
  // entry starts at sector 1.
  EXPECT_EQ(a.Entries().front().offset, 1u);
  Bytes data = ReadFile(dir / "cuts.img");
  Bytes block = ExpectedWriterBlock();
  EXPECT_TRUE(std::equal(block.begin(), block.end(), data.begin()));
  EXPECT_EQ(AllData(a), before);
  EXPECT_FALSE(FileExists(dir / "cuts.dir.IMGclassTmpFile"));
  a.Close();
  ASSERT_TRUE(a.Open(dir / "cuts.img"));
  EXPECT_EQ(a.Entries().size(), 288u);
  EXPECT_EQ(AllData(a), before);
}

TEST(Rebuild, EmptyAndVersion3Archives) {
  ScratchDir dir;
  img::ImgArchive a;
  // The 8-byte header of an empty archive takes one whole sector, so four of the five sectors are
  // unused and the rebuilt file is one sector long.
  WriteFile(dir / "e.img", MakeVersion2({}, 5 * 2048));
  ASSERT_TRUE(a.Open(dir / "e.img"));
  EXPECT_EQ(a.GetUnusedSpace(), 4 * 2048u);
  ASSERT_TRUE(a.Rebuild());
  EXPECT_EQ(FileLength(dir / "e.img"), 2048u);

  // Directory order differs from data order here: a.dat lies at sector 4, behind b.dat at 1. The
  // rebuild follows the directory, so a.dat (5000 bytes, three sectors) goes to sector 1 and b.dat
  // to 4. The empty c.dat checks that an entry without data survives.
  WriteFile(dir / "t", MakeVersion3({{"a.dat", 4, 5000}, {"b.dat", 1, 100}, {"c.dat", 9, 0}}, 0xA94E2A52, 12 * 2048));
  ASSERT_TRUE(a.Open(dir / "t"));
  std::vector<Bytes> before = AllData(a);
  ASSERT_TRUE(a.Rebuild()) << a.LastError();
  ExpectPacked(a, dir / "t");
  a.Close();
  ASSERT_TRUE(a.Open(dir / "t"));
  EXPECT_EQ(a.Version(), 3u);
  EXPECT_EQ(AllData(a), before);
}

TEST(UnusedSpace, CountsHolesHeaderGapAndTail) {
  struct Case {
    const char* what;
    std::function<Bytes()> make;
    // Expected bytes, counted from the rounded header. In the third case sectors 1-2 lie before
    // a.dff and 4-5 between the entries, giving four. In the overlap case the file has five
    // sectors, but b.dff, last by offset, ends at sector 3, so two count as tail although a.dff
    // covers them.
    std::uint64_t unused;
  } cases[] = {
      {"fresh archive", [] { return MakeVersion2({}); }, 0},
      {"tail after the only entry", [] { return MakeVersion2({{"a.dff", 1, 3}}, 10240); }, 2048},
      {"holes between and before", [] { return MakeVersion2({{"a.dff", 3, 1}, {"b.dff", 6, 2}}); }, 4 * 2048},
      // Overlapping neighbours count no hole; the tail is measured from the last one sorted.
      {"overlap", [] { return MakeVersion2({{"a.dff", 1, 4}, {"b.dff", 2, 1}}); }, 4096},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFile(dir / "u.img", c.make());
    img::ImgArchive a;
    ASSERT_TRUE(a.Open(dir / "u.img"));
    EXPECT_EQ(a.GetUnusedSpace(), c.unused) << c.what;
  }
}

TEST(UnusedSpace, WrapsWhenTheFirstEntryLiesInTheHeaderArea) {
  ScratchDir dir;
  std::vector<Rec> recs;
  // 63 is the smallest count that needs a second header sector: 8 + 63 * 32 = 2024 bytes of
  // directory plus 32 more make 2056, while 62 records would give 2024 in total.
  for (int i = 0; i < 63; ++i) recs.push_back({"e" + std::to_string(i), static_cast<std::uint32_t>(1 + i), 1});
  WriteFile(dir / "w.img", MakeVersion2(recs));
  img::ImgArchive a;
  ASSERT_TRUE(a.Open(dir / "w.img"));
  EXPECT_EQ(a.HeaderSize(), 2056u);
  EXPECT_EQ(a.RoundedHeaderSize(), 4096u);
  // The gap before the first entry is its start minus the rounded header, 2048 - 4096. There are
  // no holes and no tail to add, so the unsigned result is 2^64 - 2048.
  EXPECT_EQ(a.GetUnusedSpace(), static_cast<std::uint64_t>(-2048));
}

namespace {

// Archives with holes whose data lies in directory order: a rebuild can move them in place.
struct Layout {
  const char* what;
  std::function<void(const ScratchDir&)> make;  // writes r.img (and r.dir)
};

// Entries lie back to back, so any hole in a layout comes from WithHole. Row(20, 1, 3) starts
// entries at sectors 1, 4, 7 and so on up to 58, and ends before sector 61.
std::vector<Rec> Row(std::uint32_t count, std::uint32_t first, std::uint32_t sectors) {
  std::vector<Rec> recs;
  for (std::uint32_t i = 0; i < count; ++i) recs.push_back({"e" + std::to_string(i) + ".dff", first + i * sectors, sectors});
  return recs;
}

// Opens the hole of `sectors` sectors before entry `at` (the entries from there on move back).
std::vector<Rec> WithHole(std::vector<Rec> recs, std::size_t at, std::uint32_t sectors) {
  // The list is a copy, so calls can be nested and their shifts add up. With `at` 0 the hole falls
  // between the header and the first entry.
  for (std::size_t i = at; i < recs.size(); ++i) recs[i].offset += sectors;
  return recs;
}

std::vector<Layout> InPlaceLayouts() {
  return {
      {"version 2, a hole near the end", [](const ScratchDir& d) { WriteFile(d / "r.img", MakeVersion2(WithHole(Row(20, 1, 3), 17, 2))); }},
      {"version 2, a hole in the middle and garbage after the last entry",
       [](const ScratchDir& d) { WriteFile(d / "r.img", MakeVersion2(WithHole(Row(20, 1, 3), 10, 5), 80 * 2048)); }},
      {"version 2, several holes, a moved entry shorter than its move and one longer",
       [](const ScratchDir& d) {
         // The shifts add up to 1 sector from entry 3, 8 from entry 6 and 12 from entry 9.
         std::vector<Rec> recs = WithHole(WithHole(WithHole(Row(12, 1, 2), 3, 1), 6, 7), 9, 4);
         recs[7].size = 9;  // moved by 8 sectors: less than its own length
         // Entry 7 grew from 2 to 9 sectors, so the ones behind it make room by the difference. It
         // occupies 23-31 and moves to 15-23, so source and target share sector 23, while entry 6
         // moves 8 sectors without overlap.
         for (std::size_t i = 8; i < recs.size(); ++i) recs[i].offset += 7;
         WriteFile(d / "r.img", MakeVersion2(recs));
       }},
      {"version 2, a numbered placement group behind a hole",
       [](const ScratchDir& d) {
         // The holes are sectors 3-4 and 9-11. road10 stands behind road2 in both directory and
         // data, though a plain text sort would put it first.
         WriteFile(d / "r.img", MakeVersion2({{"a.dff", 1, 2}, {"road1.ipl", 5, 1}, {"road2.ipl", 6, 2}, {"road10.ipl", 8, 1},
                                              {"z.txd", 12, 3}}));
       }},
      {"version 2, the first entries inside the header area (they move toward the end)",
       [](const ScratchDir& d) {
         // 63 records: the directory area reaches into sector 1, where the first entry lies.
         WriteFile(d / "r.img", MakeVersion2(WithHole(Row(63, 1, 1), 40, 3)));
       }},
      {"version 1, holes",
       [](const ScratchDir& d) {
         std::vector<Rec> recs = WithHole(WithHole(Row(10, 1, 2), 4, 3), 8, 1);
         // The last entry has two sectors, so the data file ends with it and the layout has holes
         // but no tail.
         WriteSectorPatternFile(d / "r.img", (recs.back().offset + 2) * 2048ull);
         WriteFile(d / "r.dir", MakeVersion1Dir(recs));
       }},
      {"version 3, holes",
       [](const ScratchDir& d) {
         // The sizes cover the rounding: 5000 and 4097 bytes both take three sectors, 100 takes
         // one and 0 takes none. d.dat ends exactly at the file's twelfth sector.
         WriteFile(d / "r.img", MakeVersion3({{"a.dat", 1, 5000}, {"b.dat", 6, 100}, {"c.dat", 7, 0}, {"d.dat", 9, 4097}},
                                             0xA94E2A52, 12 * 2048));
       }},
  };
}

}  // namespace

TEST(Rebuild, InPlaceGivesTheSameFilesAsANewFile) {
  for (const Layout& l : InPlaceLayouts()) {
    ScratchDir inPlace, newFile;
    l.make(inPlace);
    l.make(newFile);
    std::vector<Bytes> before;
    // The in-place run must come first, because it records the data that both runs are compared
    // with.
    for (bool moved : {true, false}) {
      const ScratchDir& d = moved ? inPlace : newFile;
      img::ImgArchive a;
      ASSERT_TRUE(a.Open(d / "r.img")) << l.what;
      if (moved) before = AllData(a);
      ASSERT_TRUE(a.Rebuild(nullptr, moved ? img::ImgArchive::RebuildWay::kInPlace : img::ImgArchive::RebuildWay::kNewFile))
          << l.what << ": " << a.LastError();
      EXPECT_EQ(a.RebuiltInPlace(), moved) << l.what;
      EXPECT_FALSE(a.Modified()) << l.what;
      ExpectPacked(a, d / "r.img");
      EXPECT_EQ(AllData(a), before) << l.what;
      EXPECT_FALSE(FileExists(d / "r.img.journal")) << l.what;
      a.Close();
      ASSERT_TRUE(a.Open(d / "r.img")) << l.what;
      EXPECT_EQ(AllData(a), before) << l.what;
    }
    // Equal entry data is not enough: the padding, the directory and the length must match too.
    // Comparing inside EXPECT_TRUE keeps a failure from printing whole archives.
    EXPECT_TRUE(ReadFile(inPlace / "r.img") == ReadFile(newFile / "r.img")) << l.what;
    // A separate directory file exists just for the version 1 layout.
    if (FileExists(newFile / "r.dir")) {
      EXPECT_TRUE(ReadFile(inPlace / "r.dir") == ReadFile(newFile / "r.dir")) << l.what;
    }
  }
}

TEST(Rebuild, ChoosesTheWayThatWritesFewerBytes) {
  struct Case {
    const char* what;
    // Each list holds 160 data sectors. A hole before entry 37 moves 12 of them, one before entry
    // 10 moves 120. The latter still expects a new file although 120 is less than 160: an in-place
    // rebuild also saves what it overwrites in a journal, so more than the moved sectors counts.
    std::vector<Rec> recs;
    bool inPlace;
  } cases[] = {
      {"a hole among the last entries", WithHole(Row(40, 1, 4), 37, 4), true},
      {"a hole at the start: everything moves", WithHole(Row(40, 1, 4), 0, 4), false},
      {"a hole in the first quarter: most of the archive moves", WithHole(Row(40, 1, 4), 10, 4), false},
      {"no hole: only the directory is written", Row(40, 1, 4), true},
  };
  for (const Case& c : cases) {
    ScratchDir d;
    WriteFile(d / "c.img", MakeVersion2(c.recs));
    img::ImgArchive a;
    ASSERT_TRUE(a.Open(d / "c.img"));
    const std::vector<Bytes> before = AllData(a);
    // Without arguments the archive chooses the way itself, which is what this test examines.
    ASSERT_TRUE(a.Rebuild()) << c.what << ": " << a.LastError();
    EXPECT_EQ(a.RebuiltInPlace(), c.inPlace) << c.what;
    ExpectPacked(a, d / "c.img");
    EXPECT_EQ(AllData(a), before) << c.what;
  }
}

TEST(Rebuild, DataOutOfDirectoryOrderIsWrittenToANewFile) {
  // The second entry's data lies after the third's (it was replaced by a larger one): moving them
  // in place would write over data still to be read, so a new file is written, also when asked.
  ScratchDir d;
  // Packed in directory order, b.dff would go to sectors 3-6, while c.dff still has its data in
  // 4-6.
  WriteFile(d / "o.img", MakeVersion2({{"a.dff", 1, 2}, {"b.dff", 9, 4}, {"c.dff", 4, 3}}));
  img::ImgArchive a;
  ASSERT_TRUE(a.Open(d / "o.img"));
  const std::vector<Bytes> before = AllData(a);
  // kInPlace is a request here: the call succeeds by the other way, and RebuiltInPlace tells which
  // one was used.
  ASSERT_TRUE(a.Rebuild(nullptr, img::ImgArchive::RebuildWay::kInPlace)) << a.LastError();
  EXPECT_FALSE(a.RebuiltInPlace());
  ExpectPacked(a, d / "o.img");
  EXPECT_EQ(AllData(a), before);
}

TEST(Rebuild, InPlaceThatCannotSaveWhatItOverwritesChangesNothing) {
  // The journal cannot be created (a folder of its name): the rebuild fails before any move.
  ScratchDir d;
  WriteFile(d / "j.img", MakeVersion2(WithHole(Row(20, 1, 3), 17, 2)));
  const Bytes bytes = ReadFile(d / "j.img");
  img::ImgArchive a;
  ASSERT_TRUE(a.Open(d / "j.img"));
  // A folder cannot be opened as a file for writing, so this blocks the journal on any platform
  // without touching permissions.
  std::filesystem::create_directories(d / "j.img.journal");
  // Unlike data out of order, a journal that fails is an error and does not fall back to a new
  // file.
  EXPECT_FALSE(a.Rebuild(nullptr, img::ImgArchive::RebuildWay::kInPlace));
  EXPECT_NE(a.LastError().find("journal"), std::string::npos) << a.LastError();
  EXPECT_TRUE(a.IsOpen());
  EXPECT_TRUE(ReadFile(d / "j.img") == bytes);
  EXPECT_EQ(a.Entries().begin()->offset, 1u);
  // The offsets in memory must be untouched as well, or later reads would look in the wrong place.
  // The last entry stays at sector 60, still behind its two-sector hole.
  EXPECT_EQ(std::prev(a.Entries().end())->offset, 1u + 19 * 3 + 2);
}
