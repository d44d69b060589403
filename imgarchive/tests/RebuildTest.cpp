// Rebuilding without holes and counting unused space.
#include "TestSupport.h"

#include <functional>
#include <map>

using namespace imgtest;

namespace {

// Every entry's data, by position in directory order.
std::vector<Bytes> AllData(img::ImgArchive& a) {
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
  std::uint64_t pos = a.RoundedHeaderSize();
  for (const auto& e : a.Entries()) {
    EXPECT_EQ(e.offset * 2048ull, pos) << e.name;
    pos += e.PaddedBytes();
  }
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
    std::vector<Bytes> before = AllData(a);
    std::vector<std::string> names = Names(a);
    ASSERT_TRUE(a.Rebuild()) << name << ": " << a.LastError();
    EXPECT_TRUE(a.IsOpen());
    EXPECT_FALSE(a.Modified());
    EXPECT_FALSE(FileExists(path + ".IMGclassTmpFile"));
    ExpectPacked(a, path);
    EXPECT_EQ(AllData(a), before) << name;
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
    for (std::size_t i = 0; i < d.size(); i += 32)
      end = std::max<std::uint64_t>(end, (Le32(d, i) + std::uint64_t(Le16(d, i + 4))) * 2048);
  }
  WriteSectorPatternFile(dir / "cuts.img", end);
  img::ImgArchive a;
  ASSERT_TRUE(a.Open(dir / "cuts.img"));
  std::vector<Bytes> before = AllData(a);
  ASSERT_TRUE(a.Rebuild()) << a.LastError();
  ExpectPacked(a, dir / "cuts.img");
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
  WriteFile(dir / "e.img", MakeVersion2({}, 5 * 2048));
  ASSERT_TRUE(a.Open(dir / "e.img"));
  EXPECT_EQ(a.GetUnusedSpace(), 4 * 2048u);
  ASSERT_TRUE(a.Rebuild());
  EXPECT_EQ(FileLength(dir / "e.img"), 2048u);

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
  for (int i = 0; i < 63; ++i) recs.push_back({"e" + std::to_string(i), static_cast<std::uint32_t>(1 + i), 1});
  WriteFile(dir / "w.img", MakeVersion2(recs));
  img::ImgArchive a;
  ASSERT_TRUE(a.Open(dir / "w.img"));
  EXPECT_EQ(a.HeaderSize(), 2056u);
  EXPECT_EQ(a.RoundedHeaderSize(), 4096u);
  EXPECT_EQ(a.GetUnusedSpace(), static_cast<std::uint64_t>(-2048));
}
