// Opening: the three layouts, the variant, what the reader refuses, and real archives.
#include "TestSupport.h"

#include <filesystem>
#include <functional>

using namespace imgtest;

namespace {

// The fixed 20 bytes of a version-3 header, without records or names. Callers resize the result to
// choose how much of the file exists behind it.
Bytes V3Head(std::uint32_t version, std::uint32_t n, std::uint32_t table, std::uint16_t recordSize) {
  Bytes b(20, 0);
  PutLe32(b, 0, 0xA94E2A52);
  PutLe32(b, 4, version);
  PutLe32(b, 8, n);
  PutLe32(b, 12, table);
  PutLe16(b, 16, recordSize);
  return b;
}

}  // namespace

// Each case breaks one property of an archive. A refused Open has to leave no archive open, no
// entries and an error text.
TEST(Reader, RefusesTruncatedOrCorruptArchivesAndLeavesNothingOpen) {
  struct Case {
    const char* what;
    std::function<Bytes()> make;
  } cases[] = {
      {"VER2 without a count", [] { return Bytes{'V', 'E', 'R', '2', 1, 0}; }},
      {"VER2 count larger than the file", [] {
         Bytes b = MakeVersion2({{"a.dff", 1, 1}});
         // 1000 records would need 8 + 32 * 1000 = 32008 bytes, far more than this one-entry file
         // has.
         PutLe32(b, 4, 1000);
         return b;
       }},
      {"VER2 count of 0xFFFFFFFF", [] {
         Bytes b = MakeVersion2({});
         // In 32 bits, 32 * N + 40 would wrap round to 8 for this count and seem to fit in the
         // file.
         PutLe32(b, 4, 0xFFFFFFFFu);
         return b;
       }},
      {"VER2 last record cut short", [] {
         Bytes b = MakeVersion2({{"a.dff", 1, 1}, {"b.dff", 2, 1}});
         // The second record keeps 20 of its 32 bytes.
         b.resize(8 + 32 + 20);
         return b;
       }},
      {"shorter than 4 bytes, no directory file", [] { return Bytes{'V', 'E'}; }},
      {"version-3 header cut short", [] {
         Bytes b = V3Head(3, 1, 40, 16);
         b.resize(12);
         return b;
       }},
      {"version 4 in the header", [] {
         Bytes b = MakeVersion3({{"a.dff", 1, 10}});
         // This is the version field at byte 4. Version() does report 4 for some archives, but for
         // those with a foreign identifier, whose field still holds 3.
         PutLe32(b, 4, 4);
         return b;
       }},
      {"record size 32", [] {
         Bytes b = MakeVersion3({{"a.dff", 1, 10}});
         PutLe16(b, 16, 32);
         return b;
       }},
      {"no records: empty names block", [] {
         Bytes b = V3Head(3, 0, 0, 16);
         // A full sector follows the header, so the file is not refused for being short; what is
         // wrong is the names block of length 0.
         b.resize(2048);
         return b;
       }},
      {"table size below 16 x N", [] {
         Bytes b = MakeVersion3({{"a.dff", 1, 10}, {"b.dff", 2, 10}});
         // Two records take 32 bytes, so a table of 31 would make the length of the names block
         // negative, or huge when unsigned.
         PutLe32(b, 12, 31);
         return b;
       }},
      {"names block past the end of the file", [] {
         Bytes b = MakeVersion3({{"a.dff", 1, 10}});
         PutLe32(b, 12, 0x7FFFFFF0);
         return b;
       }},
      {"fewer NULs than names", [] {
         Bytes b = MakeVersion3({{"a.dff", 1, 10}, {"b.dff", 2, 10}});
         PutLe32(b, 12, 16 * 2 + 6);  // only "a.dff\0" lies in the block
         return b;
       }},
      {"name over 255 characters", [] { return MakeVersion3({{std::string(256, 'n'), 1, 10}}); }},
      {"record larger than its sectors", [] {
         Bytes b = MakeVersion3({{"x.dat", 1, 5000}});
         // Byte 12 of the first record holds its sector count. 5000 bytes need 3 sectors, and 2
         // hold 4096.
         PutLe16(b, 20 + 12, 2);
         return b;
       }},
      {"records past the end of the file", [] {
         // The table size agrees with the count, 16 * 100000 bytes of records and 10 of names, so
         // nothing but the file length of 4096 shows that the records cannot be there.
         Bytes b = V3Head(3, 100000, 1600000 + 10, 16);
         b.resize(4096);
         return b;
       }},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFile(dir / "bad", c.make());  // no "." in the name: never version 1
    img::ImgArchive a;
    // Opening the bad file has to close this archive too; otherwise IsOpen would still be true
    // below and the old entries could be taken for those of the new file.
    ASSERT_TRUE(a.Create(dir / "other.img", 2));  // an archive open before
    EXPECT_FALSE(a.Open(dir / "bad")) << c.what;
    EXPECT_FALSE(a.IsOpen()) << c.what;
    EXPECT_TRUE(a.Entries().empty()) << c.what;
    EXPECT_FALSE(a.LastError().empty()) << c.what;
  }
}

TEST(Reader, AcceptsTheSmallestArchivesOfEachLayout) {
  ScratchDir dir;
  img::ImgArchive a;
  // A version-2 file with N = 0.
  WriteFile(dir / "empty.img", MakeVersion2({}));
  ASSERT_TRUE(a.Open(dir / "empty.img")) << a.LastError();
  EXPECT_EQ(a.Version(), 2u);
  // With no records the header is 8 bytes of identifier and count plus the 32-byte block.
  EXPECT_EQ(a.HeaderSize(), 40u);
  EXPECT_EQ(a.RoundedHeaderSize(), 2048u);
  EXPECT_TRUE(a.Entries().empty());
  // A data file shorter than 4 bytes with a directory file: version 1.
  WriteFile(dir / "tiny.img", Bytes{1, 2});
  WriteFile(dir / "tiny.dir", Bytes{});
  // An empty directory file is valid and means no entries.
  ASSERT_TRUE(a.Open(dir / "tiny.img")) << a.LastError();
  EXPECT_EQ(a.Version(), 1u);
  EXPECT_EQ(a.MaxNameLength(), 23u);
  EXPECT_TRUE(a.Entries().empty());
  // A directory file of 33 bytes is refused.
  WriteFile(dir / "tiny.dir", Bytes(33, 0));
  // 33 is not a multiple of the 32-byte record size.
  EXPECT_FALSE(a.Open(dir / "tiny.img"));
  // "VER2" wins over a directory file beside it.
  WriteFile(dir / "both.img", MakeVersion2({{"a.dff", 1, 1}}));
  // The directory file lists other names than the data file, so the names found tell which of the
  // two was read.
  WriteFile(dir / "both.dir", MakeVersion1Dir({{"x.dff", 0, 1}, {"y.dff", 1, 1}}));
  ASSERT_TRUE(a.Open(dir / "both.img"));
  EXPECT_EQ(a.Version(), 2u);
  EXPECT_EQ(Names(a), std::vector<std::string>{"a.dff"});
  // Version 3 and the foreign-identifier variant.
  WriteFile(dir / "three", MakeVersion3({{"a.dff", 1, 100}, {"long_" + std::string(200, 'z'), 2, 4096}}));
  ASSERT_TRUE(a.Open(dir / "three")) << a.LastError();
  EXPECT_EQ(a.Version(), 3u);
  EXPECT_EQ(a.MaxNameLength(), 255u);
  // "a.dff" and its NUL make 6 bytes, "long_" with 200 letters and its NUL 206. The header is then
  // 32 bytes of records + 212 of names + 52 = 296.
  EXPECT_EQ(a.NamesLength(), 6u + 206u);
  EXPECT_EQ(a.HeaderSize(), 16u * 2 + 212 + 52);
  WriteFile(dir / "four", MakeVersion3({{"a.dff", 1, 100}}, 0x12345678));
  ASSERT_TRUE(a.Open(dir / "four")) << a.LastError();
  // The identifier differs but the layout is the same; Version() reports that as 4.
  EXPECT_EQ(a.Version(), 4u);
}

TEST(Reader, TakesNamesUpToTheirNulAtMost24Characters) {
  ScratchDir dir;
  Bytes b = MakeVersion2({{"abc", 1, 1}, {std::string(24, 'q'), 2, 1}});
  // Skips the 8 bytes before the records and the 8 before the name field, then lands on index 4 of
  // the name. "abc" ends with its NUL at index 3, so the letter lies just behind it. The second
  // name fills all 24 bytes without a NUL and is taken whole.
  b[8 + 8 + 4] = 'Z';  // bytes after the NUL are not significant
  WriteFile(dir / "n.img", b);
  img::ImgArchive a;
  ASSERT_TRUE(a.Open(dir / "n.img"));
  EXPECT_EQ(Names(a), (std::vector<std::string>{"abc", std::string(24, 'q')}));
  EXPECT_EQ(a.Entries().front().nameHash, 0x5C7CFCB7u);
}

TEST(Reader, OpensOrRefusesTheRealArchives) {
  struct Case {
    const char* file;
    bool opens;
    std::uint32_t version;
    std::size_t entries;
  } cases[] = {
      {"carrec.img", true, 2, 426}, {"Paths.img", true, 2, 64}, {"script.img", true, 2, 79},
      {"single.img", true, 2, 1},   {"neons.img", true, 2, 120}, {"encrypted-v3.img", false, 0, 0},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    // The copy is opened, and its bytes are compared with the sample afterwards.
    CopyFile(Sample(c.file), dir / c.file);
    img::ImgArchive a;
    EXPECT_EQ(a.Open(dir / c.file), c.opens) << c.file << ": " << a.LastError();
    if (!c.opens) {
      // For a refused file the version and entry count in the table have no meaning, so the loop
      // goes on before they are looked at.
      EXPECT_FALSE(a.IsOpen());
      continue;
    }
    EXPECT_EQ(a.Version(), c.version) << c.file;
    EXPECT_EQ(a.Entries().size(), c.entries) << c.file;
    EXPECT_FALSE(a.Modified());
    // Opening writes nothing.
    EXPECT_EQ(ReadFile(dir / c.file), ReadFile(Sample(c.file))) << c.file;
  }
}

TEST(Reader, PairsVersion1DirectoriesWithDataFiles) {
  struct Case {
    const char* dir;
    std::size_t entries;
    std::uint64_t dataLength;
  } cases[] = {{"cuts.dir", 288, 0}, {"gta3.dir", 6043, 336240640}};
  for (const Case& c : cases) {
    ScratchDir dir;
    CopyFile(Sample(c.dir), dir / "x.dir");
    img::ImgArchive a;
    // The data file is empty while the records point far beyond it. Open is expected to accept
    // that; entries past the end are a matter for img::Verify.
    WriteFile(dir / "x.img", Bytes{});
    ASSERT_TRUE(a.Open(dir / "x.img")) << a.LastError();
    EXPECT_EQ(a.Version(), 1u);
    EXPECT_EQ(a.Entries().size(), c.entries);
    // A version-1 data file carries no directory, so another tool may place its first entry at
    // sector 0.
    EXPECT_EQ(a.Entries().front().offset, 0u);
  }
}

TEST(Reader, FindsByNameIgnoringCaseFirstInDirectoryOrder) {
  ScratchDir dir;
  CopyFile(Sample("cuts.dir"), dir / "c.dir");
  WriteFile(dir / "c.img", Bytes{});
  img::ImgArchive a;
  ASSERT_TRUE(a.Open(dir / "c.img"));
  // Every name finds the first entry of that name.
  std::size_t duplicates = 0;
  for (auto it = a.Entries().begin(); it != a.Entries().end(); ++it) {
    auto found = a.Find(it->name);
    ASSERT_NE(found, a.EndOfEntries());
    EXPECT_TRUE(img::SameName(found->name, it->name));
    // A different result means that an earlier entry has the same name, so the position found has
    // to be the smaller one. This happens for 5 entries, as many as the duplicates that
    // InspectTest.cpp expects from img::Verify for this directory.
    if (found != it) {
      ++duplicates;
      EXPECT_EQ(std::distance(a.Entries().begin(), found) < std::distance(a.Entries().begin(), it), true);
    }
  }
  EXPECT_EQ(duplicates, 5u);
  std::string upper = a.Entries().front().name;
  // toupper is undefined for negative values other than EOF, and a plain char may be negative,
  // hence the cast to unsigned char first.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(a.Find(upper), a.Entries().begin());
  // 24 characters is one more than version 1 allows in a search.
  EXPECT_EQ(a.Find(std::string(24, 'a')), a.EndOfEntries());
  EXPECT_FALSE(a.Exists("no-such.dff"));
}

TEST(Reader, CollectsNumberedPlacementGroups) {
  ScratchDir dir;
  WriteFile(dir / "g.img", MakeVersion2({{"road1.ipl", 1, 1}, {"river3.IPL", 2, 1}, {"road.ipl", 3, 1},
                                         {"x.dff", 4, 1}, {"a.ipl", 5, 1}}));
  img::ImgArchive a;
  ASSERT_TRUE(a.Open(dir / "g.img"));
  auto names = [](const img::ImgArchive::Group& g) {
    std::vector<std::string> out;
    for (auto e : g) out.push_back(e->name);
    return out;
  };
  // road12.ipl is not in the archive, yet its form selects every numbered entry, whatever the stem
  // and the case of the extension. road.ipl and a.ipl have no number and stay out.
  EXPECT_EQ(names(a.CollectGroup("road12.ipl")), (std::vector<std::string>{"road1.ipl", "river3.IPL"}));
  // Without a number the group is the entry of that name alone, or empty when there is none, as
  // for the last two checks.
  EXPECT_EQ(names(a.CollectGroup("a.ipl")), std::vector<std::string>{"a.ipl"});
  EXPECT_EQ(names(a.CollectGroup("X.DFF")), std::vector<std::string>{"x.dff"});
  EXPECT_TRUE(a.CollectGroup(".ipl").empty());
  EXPECT_TRUE(a.CollectGroup("none.dff").empty());
}

TEST(Reader, OpenOrCreateOpensWhatExistsAndCreatesWhatDoesNot) {
  ScratchDir dir;
  img::ImgArchive a;
  ASSERT_TRUE(a.OpenOrCreate(dir / "new.img", 2));
  // A new version-2 archive without entries takes up one whole sector, though its header needs 40
  // bytes.
  EXPECT_EQ(FileLength(dir / "new.img"), 2048u);
  ASSERT_TRUE(a.Create(dir / "v1.img", 1));
  ASSERT_TRUE(a.OpenOrCreate(dir / "v1.img", 2));
  // The version passed to OpenOrCreate counts for a new archive; an existing one keeps its own,
  // here 1 and not 2.
  EXPECT_EQ(a.Version(), 1u);
  EXPECT_FALSE(a.OpenOrCreate(dir.path(), 2));  // a folder exists there: Open fails
  EXPECT_FALSE(a.IsOpen());
}

TEST(Reader, Version1DirectoryFileTakesTheLastDotOfTheWholePath) {
  ScratchDir dir;
  std::filesystem::create_directories(dir / "game.mods");
  img::ImgArchive a;
  // The data file game.mods/gta3 pairs with the directory file game.dir beside the folder.
  ASSERT_TRUE(a.Create(dir / "game.mods/gta3", 1)) << a.LastError();
  // "gta3" has no dot, so the last one in the path is that of the folder name, and everything
  // behind it, "mods/gta3", gives way to "dir".
  EXPECT_TRUE(FileExists(dir / "game.dir"));
  Bytes d = Pattern(100, 1);
  ASSERT_NE(a.AddFile("a.dff", d.data(), d.size()), a.EndOfEntries()) << a.LastError();
  a.Close();
  // One entry makes one 32-byte record, with no count or header in front.
  EXPECT_EQ(FileLength(dir / "game.dir"), 32u);
  ASSERT_TRUE(a.Open(dir / "game.mods/gta3")) << a.LastError();
  EXPECT_EQ(a.Version(), 1u);
  EXPECT_EQ(Names(a), std::vector<std::string>{"a.dff"});
  // Without its directory file the same data file is no archive.
  a.Close();
  std::filesystem::remove(dir / "game.dir");
  // The data file does not start with "VER2" or a version-3 header, so without the directory file
  // nothing tells where its entries are.
  EXPECT_FALSE(a.Open(dir / "game.mods/gta3"));
}
