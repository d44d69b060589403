// Nothing is ever lost: failures leave the archive as it was, on disk and in memory.
#include "TestSupport.h"

#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "Inspect.h"
#include "ModStore.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace imgtest;

namespace {

// State of an archive seen from both sides: the entry list held in memory and the raw bytes of the
// files on disk. A test takes one before an operation that must fail and hands it to ExpectSame
// afterwards. Entry sizes are not kept here; on disk they are covered by the byte comparison.
struct Snapshot {
  std::vector<std::string> names;
  std::vector<std::uint32_t> offsets;
  Bytes data, dir;
};

// An empty dir means there is no separate directory file to read, as for version 2. The dir bytes
// then stay empty, and two such snapshots still compare equal.
Snapshot Take(const img::ImgArchive& a, const std::string& data, const std::string& dir = "") {
  Snapshot s;
  for (const auto& e : a.Entries()) {
    s.names.push_back(e.name);
    s.offsets.push_back(e.offset);
  }
  s.data = ReadFile(data);
  if (!dir.empty()) s.dir = ReadFile(dir);
  return s;
}

// Takes a second snapshot and compares it with the first, so data and dir must be the same paths
// that were given to Take. The checks are EXPECTs, so one failure reports every part that differs.
void ExpectSame(const Snapshot& s, const img::ImgArchive& a, const std::string& data, const std::string& dir,
                const std::string& what) {
  Snapshot now = Take(a, data, dir);
  EXPECT_EQ(now.names, s.names) << what;
  EXPECT_EQ(now.offsets, s.offsets) << what;
  // Compared with == inside EXPECT_TRUE, since EXPECT_EQ would print the bytes of both files when
  // they differ.
  EXPECT_TRUE(now.data == s.data) << what << ": the data file changed";
  EXPECT_TRUE(now.dir == s.dir) << what << ": the directory file changed";
  EXPECT_TRUE(a.IsOpen()) << what;
}

#ifndef _WIN32
// A small tmpfs mounted over a scratch folder, filled up on request.
class SmallDisk {
 public:
  // Mounting needs privileges that a test run may lack. A failed command just leaves mounted_
  // false, and the caller must ask mounted() before relying on the 1 MiB limit.
  explicit SmallDisk(const std::string& where) : path_(where) {
    std::filesystem::create_directories(path_);
    std::string cmd = "mount -t tmpfs -o size=1m tmpfs '" + path_ + "' 2>/dev/null";
    mounted_ = std::system(cmd.c_str()) == 0;
  }
  // Unmounts only what this object mounted itself; after a failed mount the path is an ordinary
  // folder.
  ~SmallDisk() {
    if (mounted_) std::system(("umount '" + path_ + "' 2>/dev/null").c_str());
  }
  bool mounted() const { return mounted_; }
  // Fills the file system, then frees about `room` bytes again.
  void Fill(std::size_t room) {
    std::FILE* f = std::fopen((path_ + "/filler").c_str(), "wb");
    std::vector<char> block(4096, 'f');
    // Counts the blocks that were both written and flushed. Without the flush, stdio could accept
    // a block into its buffer and the full disk would show up later, making the count too high.
    std::size_t written = 0;
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) written += block.size();
    // Closed before the cut, so that bytes still buffered from the failed write cannot reach the
    // file after it has been shortened.
    std::fclose(f);
    // Cutting the filler gives its tail back to the file system: with 716800 bytes written and a
    // room of 8192 it shrinks to 708608. If room is at least what was written, the filler becomes
    // empty rather than the subtraction wrapping around.
    std::filesystem::resize_file(path_ + "/filler", written > room ? written - room : 0);
  }
  void Empty() { std::filesystem::remove(path_ + "/filler"); }

 private:
  std::string path_;
  bool mounted_ = false;
};
#endif

// Tests on a small file system that a test fills up; skipped where none can be mounted.
class FullDisk : public ::testing::Test {
 protected:
  // A skip raised in SetUp keeps the test body from running, so the bodies can use disk_ without
  // checking it.
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "a small file system is mounted only on Linux";
#else
    disk_ = std::make_unique<SmallDisk>(scratch_ / "mnt");
    if (!disk_->mounted()) GTEST_SKIP() << "mounting a small tmpfs is not allowed here; full-disk cases not run";
#endif
  }

  ScratchDir scratch_;
#ifndef _WIN32
  // Declared after scratch_ and therefore destroyed before it: the file system is unmounted while
  // the scratch folder that holds its mount point still exists.
  std::unique_ptr<SmallDisk> disk_;
#endif
};

#ifndef _WIN32
// Every entry of files (named f0.dff, f1.dff, ...) but the one numbered `missing` reads back as
// added: its whole sectors, the bytes of the file first. (The full-disk cases need the small file
// system, which only POSIX has.)
void ExpectEntriesAsAdded(img::ImgArchive& a, const std::vector<Bytes>& files, std::size_t missing,
                          const std::string& what) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i == missing) continue;
    Bytes back;
    a.ReadData(a.Find("f" + std::to_string(i) + ".dff"), back);
    EXPECT_EQ(back.size(), (files[i].size() + 2047) / 2048 * 2048) << what << ": f" << i;
    back.resize(files[i].size());
    EXPECT_TRUE(back == files[i]) << what << ": f" << i;
  }
}
#endif

}  // namespace

TEST_F(FullDisk, LeavesArchiveAsItWasForAddImportAndRebuild) {
#ifndef _WIN32
  SmallDisk& disk = *disk_;
  const ScratchDir& scratch = scratch_;
  for (std::uint32_t version : {1u, 2u}) {
    const std::string data = scratch / "mnt/full.img", dir = scratch / "mnt/full.dir";
    img::ImgArchive a;
    ASSERT_TRUE(a.Create(data, version));
    for (int i = 0; i < 8; ++i) {
      Bytes d = Pattern(20000 + 1000 * i, i);
      ASSERT_NE(a.AddFile("f" + std::to_string(i) + ".dff", d.data(), d.size()), a.EndOfEntries());
    }
    a.Delete(a.Find("f2.dff"));  // a hole, so that a rebuild has work to do
    // Version 1 keeps its directory in a file of its own; for version 2 the empty path tells Take
    // and ExpectSame to leave that comparison out.
    const std::string dirPath = version == 1 ? dir : "";
    disk.Fill(8192);
    Snapshot before = Take(a, data, dirPath);
    // Remembered rather than assumed, because the point is that a failed rebuild leaves the flag
    // as the delete above set it.
    const bool modified = a.Modified();
    // 120000 bytes take 59 sectors, or 120832 bytes, far more than the 8192 bytes left free.
    Bytes big = Pattern(120000, 99);

    EXPECT_EQ(a.AddFile("new.dff", big.data(), big.size()), a.EndOfEntries());
    EXPECT_THAT(a.LastError(), testing::HasSubstr("Not enough space on disk"));
    ExpectSame(before, a, data, dirPath, "add, version " + std::to_string(version));

    // Here the name already exists: f7.dff holds 27000 bytes in 14 sectors, so its replacement has
    // to grow. The old entry and its data must survive the failure.
    EXPECT_EQ(a.ImportFile("f7.dff", big.data(), big.size()), a.EndOfEntries());
    EXPECT_THAT(a.LastError(), testing::HasSubstr("Not enough space on disk"));
    ExpectSame(before, a, data, dirPath, "import, version " + std::to_string(version));

    EXPECT_FALSE(a.Rebuild());
    EXPECT_FALSE(a.LastError().empty());
    ExpectSame(before, a, data, dirPath, "rebuild, version " + std::to_string(version));
    EXPECT_EQ(a.Modified(), modified);
    // A temporary file left behind would go on using the space that has just run out.
    EXPECT_FALSE(FileExists(data + ".IMGclassTmpFile"));

    // With room again the same archive goes on working.
    disk.Empty();
    ASSERT_NE(a.ImportFile("f7.dff", big.data(), big.size()), a.EndOfEntries()) << a.LastError();
    ASSERT_TRUE(a.Rebuild()) << a.LastError();
    // Closing and opening again makes the following checks read what reached the disk, not what
    // the object remembers.
    a.Close();
    ASSERT_TRUE(a.Open(data));
    Bytes back;
    a.ReadData(a.Find("f7.dff"), back);
    // ReadData gives whole sectors for these versions, 120832 bytes here, so the padding is cut
    // off before comparing.
    back.resize(big.size());
    EXPECT_EQ(back, big);
    a.Close();
    // The next version uses the same paths on the same small disk. Removing the directory file is
    // harmless for version 2, as std::filesystem::remove just returns false when nothing is there.
    std::filesystem::remove(data);
    std::filesystem::remove(dir);
  }
#endif
}

// A mod's change on a full disk: neither the archive nor its store changes, and the mods already
// installed still come out.
TEST_F(FullDisk, LeavesArchiveAndModStoreAsTheyWere) {
#ifndef _WIN32
  SmallDisk& disk = *disk_;
  const std::string data = scratch_ / "mnt/full.img";
  img::ImgArchive a;
  img::ModStore mods(a);
  ASSERT_TRUE(a.Create(data, 2));
  mods.Attach();
  std::vector<Bytes> files;
  for (int i = 0; i < 8; ++i) {
    files.push_back(Pattern(20000 + 1000 * i, i));
    ASSERT_NE(mods.AddFile("f" + std::to_string(i) + ".dff", files[i].data(), files[i].size()), a.EndOfEntries());
  }
  ASSERT_TRUE(mods.BeginMod("first"));
  const Bytes mine = Pattern(30000, 50);
  ASSERT_NE(mods.ImportFile("f1.dff", mine.data(), mine.size()), a.EndOfEntries());
  ASSERT_TRUE(mods.EndMod());
  disk.Fill(8192);
  const Snapshot before = Take(a, data);
  const Bytes big = Pattern(120000, 99);
  if (mods.BeginMod("second")) {
    EXPECT_EQ(mods.ImportFile("f3.dff", big.data(), big.size()), a.EndOfEntries());
    EXPECT_EQ(mods.AddFile("g.dff", big.data(), big.size()), a.EndOfEntries());
    mods.EndMod();
  }
  ExpectSame(before, a, data, "", "a mod's import on a full disk");
  // The store opens as it was (with at most the empty mod "second" in it).
  mods.Detach();
  a.Close();
  ASSERT_TRUE(a.Open(data));
  mods.Attach();
  ASSERT_EQ(mods.GetStatus(), img::ModStore::Status::kReady) << mods.Problem();
  ASSERT_GE(mods.Mods().size(), 1u);
  EXPECT_EQ(mods.Mods()[0].name, "first");
  EXPECT_EQ(mods.Mods()[0].entries, 1u);
  for (std::size_t i = 1; i < mods.Mods().size(); ++i) EXPECT_EQ(mods.Mods()[i].entries, 0u);
  disk.Empty();
  std::vector<std::string> left;
  ASSERT_TRUE(mods.UninstallMod("first", left)) << mods.LastError();
  ExpectEntriesAsAdded(a, files, ~std::size_t(0), "after taking the mod out");
#endif
}

TEST_F(FullDisk, LeavesArchiveAsItWasForARebuildInPlace) {
#ifndef _WIN32
  SmallDisk& disk = *disk_;
  for (std::uint32_t version : {1u, 2u}) {
    const std::string data = scratch_ / "mnt/full.img", dir = scratch_ / "mnt/full.dir";
    const std::string what = "version " + std::to_string(version);
    img::ImgArchive a;
    ASSERT_TRUE(a.Create(data, version));
    std::vector<Bytes> files;
    for (int i = 0; i < 12; ++i) {
      // Entry 9 fits in one sector, while f10 and f11 take 15 and 16. Deleting f9 therefore shifts
      // those two down by one sector, which makes the source and target of each move overlap.
      files.push_back(Pattern(i == 9 ? 2000 : 20000 + 1000 * i, i));
      ASSERT_NE(a.AddFile("f" + std::to_string(i) + ".dff", files.back().data(), files.back().size()), a.EndOfEntries());
    }
    // A hole of one sector near the end: the last two entries move by less than their own length,
    // over their own old places, which the journal must hold; the file is cut.
    a.Delete(a.Find("f9.dff"));
    const std::string dirPath = version == 1 ? dir : "";
    disk.Fill(8192);  // less than the bytes the moves overwrite
    Snapshot before = Take(a, data, dirPath);
    // The way is forced, so that the failure comes from the journal and not from the space a full
    // second copy would need.
    EXPECT_FALSE(a.Rebuild(nullptr, img::ImgArchive::RebuildWay::kInPlace)) << what;
    EXPECT_THAT(a.LastError(), testing::HasSubstr("Not enough space on disk")) << what;
    ExpectSame(before, a, data, dirPath, what);
    // The hole left by the delete is still there, so the archive must go on saying that it has
    // something to rebuild.
    EXPECT_TRUE(a.Modified()) << what;
    EXPECT_FALSE(FileExists(data + ".journal")) << what;

    disk.Empty();
    // No way is given this time; the next check shows that the rebuild chose to work in place by
    // itself.
    ASSERT_TRUE(a.Rebuild()) << what << ": " << a.LastError();
    EXPECT_TRUE(a.RebuiltInPlace()) << what;
    a.Close();
    ASSERT_TRUE(a.Open(data)) << what;
    EXPECT_EQ(a.Entries().size(), 11u) << what;
    // Compares with the bytes kept in files since the adds, leaving out the deleted f9.
    ExpectEntriesAsAdded(a, files, 9, what);
    a.Close();
    std::filesystem::remove(data);
    std::filesystem::remove(dir);
  }
#endif
}

TEST_F(FullDisk, ARebuildInPlaceThatMovesEntriesByTheirWholeLengthNeedsNoRoomForTheirBytes) {
#ifndef _WIN32
  SmallDisk& disk = *disk_;
  for (std::uint32_t version : {1u, 2u}) {
    const std::string data = scratch_ / "mnt/room.img", dir = scratch_ / "mnt/room.dir";
    const std::string what = "version " + std::to_string(version);
    img::ImgArchive a;
    ASSERT_TRUE(a.Create(data, version));
    std::vector<Bytes> files;
    for (int i = 0; i < 12; ++i) {
      files.push_back(Pattern(40960, i));  // 20 sectors each
      const Bytes& b = files.back();
      ASSERT_NE(a.AddFile("f" + std::to_string(i) + ".dff", b.data(), b.size()), a.EndOfEntries());
    }
    // Each of the last three entries moves into the old place of the one before it: the journal
    // refers to their new copies instead of holding 120 KiB of old bytes.
    a.Delete(a.Find("f8.dff"));
    // 16384 bytes are well below the 122880 bytes of the three entries that move, so a journal
    // holding their old contents could not fit and the rebuild would fail.
    disk.Fill(16384);
    ASSERT_TRUE(a.Rebuild()) << what << ": " << a.LastError();
    EXPECT_TRUE(a.RebuiltInPlace()) << what;
    // Closed while the disk is still full, so closing has to manage within the same small room;
    // the filler goes afterwards.
    a.Close();
    disk.Empty();
    ASSERT_TRUE(a.Open(data)) << what;
    // No unused space means that the 20 sectors of f8 were really taken out and not just skipped
    // over.
    EXPECT_EQ(a.GetUnusedSpace(), 0u) << what;
    ExpectEntriesAsAdded(a, files, 8, what);
    a.Close();
    std::filesystem::remove(data);
    std::filesystem::remove(dir);
  }
#endif
}

TEST(Faults, RebuildThatCannotMakeItsTemporaryFileChangesNothing) {
  for (std::uint32_t version : {1u, 2u}) {
    ScratchDir dir;
    img::ImgArchive a;
    ASSERT_TRUE(a.Create(dir / "t.img", version));
    Bytes d = Pattern(5000, 1);
    a.AddFile("a.dff", d.data(), d.size());
    a.AddFile("b.dff", d.data(), d.size());
    // Leaves a hole in front of b.dff, so the rebuild has something to move.
    a.Delete(a.Find("a.dff"));
    std::filesystem::create_directories(a.FullPath() + ".IMGclassTmpFile");  // cannot be created as a file
    Snapshot before = Take(a, dir / "t.img", version == 1 ? dir / "t.dir" : "");
    EXPECT_FALSE(a.Rebuild());
    EXPECT_FALSE(a.LastError().empty());
    ExpectSame(before, a, dir / "t.img", version == 1 ? dir / "t.dir" : "", "version " + std::to_string(version));
    // The delete itself succeeded and its hole has not been closed, so the failed rebuild must not
    // clear the flag.
    EXPECT_TRUE(a.Modified());
  }
}

TEST(Faults, MovesTheEntryInsideTheHeaderNotAnEarlierOneOfTheSameName) {
  ScratchDir dir;
  // Version 1: the second "dup.dff" starts at sector 0, inside the 32-byte header area.
  WriteFile(dir / "h.dir", MakeVersion1Dir({{"dup.dff", 1, 1}, {"other.txd", 2, 1}, {"DUP.DFF", 0, 1}}));
  WriteSectorPatternFile(dir / "h.img", 3 * 2048);
  img::ImgArchive a;
  ASSERT_TRUE(a.Open(dir / "h.img"));
  // Contents are collected by position, since a lookup by name could not tell the two entries
  // called dup.dff apart.
  std::vector<Bytes> before;
  for (auto it = a.Entries().begin(); it != a.Entries().end(); ++it) {
    Bytes b;
    a.ReadData(it, b);
    before.push_back(b);
  }
  // Writes the header block over the start of the data file, so whatever lies in sector 0 has to
  // be moved away first or it would be overwritten.
  ASSERT_TRUE(a.WriteDirectory()) << a.LastError();
  auto it = a.Entries().begin();
  EXPECT_EQ(it->offset, 1u);                      // the first dup.dff stays
  // The file had three sectors, 0 to 2, so the first place behind the others is sector 3.
  EXPECT_EQ(std::next(it, 2)->offset, 3u);        // the one from sector 0 moved behind the others
  std::size_t i = 0;
  for (auto e = a.Entries().begin(); e != a.Entries().end(); ++e, ++i) {
    Bytes b;
    a.ReadData(e, b);
    EXPECT_EQ(b, before[i]) << e->name;
    EXPECT_GE(e->offset * 2048u, 32u);
  }
  Bytes block = ExpectedWriterBlock();
  Bytes file = ReadFile(dir / "h.img");
  // The file now begins with the expected block, which shows that sector 0 was in fact written
  // over after its entry had left.
  EXPECT_TRUE(std::equal(block.begin(), block.end(), file.begin()));
}

TEST(Faults, RealVersion1ArchiveKeepsAllDataAtItsFirstEdit) {
  ScratchDir dir;
  CopyFile(Sample("cuts.dir"), dir / "c.dir");
  Bytes d = ReadFile(dir / "c.dir");
  // Finds where the furthest entry ends, to give the data file its full length. The directory has
  // records of 32 bytes, with the start sector at byte 0 and a 16-bit sector count at byte 4:
  // start 10 and count 3 end at 13 * 2048 = 26624.
  std::uint64_t end = 0;
  for (std::size_t i = 0; i < d.size(); i += 32)
    end = std::max<std::uint64_t>(end, (Le32(d, i) + std::uint64_t(Le16(d, i + 4))) * 2048);
  // The sample supplies just the directory; the data is a generated pattern, which lets a wrongly
  // moved sector show up as a difference.
  WriteSectorPatternFile(dir / "c.img", end);
  img::ImgArchive a;
  ASSERT_TRUE(a.Open(dir / "c.img"));
  std::vector<Bytes> before;
  for (auto it = a.Entries().begin(); it != a.Entries().end(); ++it) {
    Bytes b;
    a.ReadData(it, b);
    before.push_back(b);
  }
  ASSERT_TRUE(a.Rename(std::prev(a.Entries().end()), "renamed.dat"));
  std::size_t i = 0;
  for (auto it = a.Entries().begin(); it != a.Entries().end(); ++it, ++i) {
    Bytes b;
    a.ReadData(it, b);
    // Compared by position, because the name of the last entry has changed.
    EXPECT_EQ(b, before[i]) << it->name;
  }
  a.Close();
  ASSERT_TRUE(a.Open(dir / "c.img"));
  EXPECT_EQ(a.Entries().back().name, "renamed.dat");
}

TEST(Faults, NoEditTakesTheFileTo4GiB) {
  ScratchDir dir;
  CopyFile(Sample("neons.img"), dir / "neons.img");
  img::ImgArchive a;
  ASSERT_TRUE(a.Open(dir / "neons.img"));
  Snapshot before = Take(a, dir / "neons.img");
  Bytes d = Pattern(3000, 3);
  // The file is 1622016 bytes long, or 792 sectors, and the new data is small. That the add is
  // still refused shows that the limit is not judged by the length of the file alone.
  EXPECT_EQ(a.AddFile("new.dff", d.data(), d.size()), a.EndOfEntries());
  EXPECT_EQ(a.LastError(), "Archive would reach 4 GiB");
  EXPECT_FALSE(a.Rename(a.Entries().begin(), "x.dff"));
  // A refused delete gives back the iterator it was called with; ExpectSame below then shows that
  // the entry is still listed.
  EXPECT_EQ(a.Delete(a.Entries().begin()), a.Entries().begin());
  EXPECT_FALSE(a.Rebuild());
  ExpectSame(before, a, dir / "neons.img", "", "neons.img");
  EXPECT_EQ(FileLength(dir / "neons.img"), 1622016u);

#ifndef _WIN32
  // A sound archive whose 32 largest entries end 31 sectors below 4 GiB, without holes.
  std::vector<Rec> recs;
  // The entries follow one another without gaps from sector 1. The last starts at 1 + 31 * 65535
  // and ends at sector 2097121, and 4 GiB is sector 2097152.
  for (std::uint32_t i = 0; i < 32; ++i) recs.push_back({"big" + std::to_string(i), 1 + i * 65535, 65535});
  // The ull suffix keeps the sum in 64 bits; the result, 4294903808, would overflow an int.
  const std::uint64_t end = (1 + 32ull * 65535) * 2048;
  Bytes head = MakeVersion2(recs, 2048);
  WriteFile(dir / "far.img", head);
  // Only the first sector is written; extending the file supplies the rest as zeros, which need no
  // disk space where sparse files are supported.
  std::filesystem::resize_file(dir / "far.img", end);
  ASSERT_TRUE(a.Open(dir / "far.img"));
  // 31 free sectors remain. Filling them all would reach 4 GiB exactly, which is already refused,
  // and 30 * 2048 + 1 bytes round up to 31 sectors. 30 sectors end one sector short of the limit
  // and fit. That case comes last, because it changes the archive the others expect untouched.
  struct Case {
    std::size_t bytes;
    bool fits;
  } cases[] = {{32 * 2048, false}, {31 * 2048, false}, {30 * 2048 + 1, false}, {30 * 2048, true}};
  for (const Case& c : cases) {
    Bytes d = Pattern(c.bytes, 4);
    bool added = a.AddFile("new.dff", d.data(), d.size()) != a.EndOfEntries();
    EXPECT_EQ(added, c.fits) << c.bytes;
    if (!c.fits) {
      EXPECT_EQ(a.LastError(), "Archive would reach 4 GiB");
      EXPECT_EQ(FileLength(dir / "far.img"), end);
      Bytes now(2048);
      // Reads just the sector with the header and directory, as loading the whole file would take
      // almost 4 GiB of memory.
      std::ifstream in(dir / "far.img", std::ios::binary);
      in.read(reinterpret_cast<char*>(now.data()), 2048);
      EXPECT_EQ(now, head);
    }
  }
  EXPECT_EQ(FileLength(dir / "far.img"), end + 30 * 2048);
#endif
}

TEST(Faults, DataThatCannotBeReadBackIsNotWrittenAnywhere) {
  ScratchDir dir;
  // road2.ipl claims sectors far past the end of the file.
  Bytes b = MakeVersion2({{"road1.ipl", 1, 1}, {"road2.ipl", 500, 1}}, 2 * 2048);
  // The file has two sectors, so road1.ipl in sector 1 can be read and road2.ipl in sector 500
  // cannot.
  WriteFile(dir / "r.img", b);
  img::ImgArchive a;
  ASSERT_TRUE(a.Open(dir / "r.img"));
  Snapshot before = Take(a, dir / "r.img");
  Bytes d = Pattern(100, 1);
  // The new 100 bytes would fit in the sector road1.ipl already has. The import fails all the
  // same, and the message names road2.ipl: the numbered placement files are handled as a group, so
  // one unreadable member stops the change.
  EXPECT_EQ(a.ImportFile("road1.ipl", d.data(), d.size()), a.EndOfEntries());
  EXPECT_NE(a.LastError().find("road2.ipl"), std::string::npos) << a.LastError();
  ExpectSame(before, a, dir / "r.img", "", "import into a group with unreadable data");
  Bytes out;
  // A short count is how ReadData reports the failure, so callers must compare it with the size
  // they expect.
  EXPECT_LT(a.ReadData(a.Find("road2.ipl"), out), 2048u);
  EXPECT_FALSE(a.LastError().empty());
  EXPECT_FALSE(a.Rebuild());
  ExpectSame(before, a, dir / "r.img", "", "rebuild with unreadable data");
}

// An archive whose file was cut off inside an entry: no change fills the missing bytes with zeros
// (an import, a rebuild); the entries cut short can be deleted or imported again whole, one at a
// time, and then the archive takes every change again. A refused change leaves everything as it was.
TEST(Faults, AnArchiveCutInsideAnEntryGetsNoInventedBytes) {
  ScratchDir dir;
  // b.dff takes sectors 2 to 4 and c.dff sector 5; the file ends one sector into b.dff.
  Bytes b = MakeVersion2({{"a.dff", 1, 1}, {"b.dff", 2, 3}, {"c.dff", 5, 1}}, 3 * 2048);
  WriteFile(dir / "cut.img", b);
  img::ImgArchive a;
  ASSERT_TRUE(a.Open(dir / "cut.img"));
  Snapshot before = Take(a, dir / "cut.img");
  Bytes d = Pattern(3000, 7);
  EXPECT_EQ(a.AddFile("new.dff", d.data(), d.size()), a.EndOfEntries());
  EXPECT_NE(a.LastError().find("cut short: \"b.dff\" reaches past its end"), std::string::npos) << a.LastError();
  EXPECT_FALSE(a.Rebuild());
  EXPECT_NE(a.LastError().find("cut short"), std::string::npos) << a.LastError();
  ExpectSame(before, a, dir / "cut.img", "", "changes to an archive cut short");
  EXPECT_EQ(FileLength(dir / "cut.img"), 3u * 2048);

  // A rename writes no data: the file keeps its length, both entries stay cut.
  ASSERT_TRUE(a.Rename(a.Entries().begin(), "a2.dff")) << a.LastError();
  EXPECT_EQ(FileLength(dir / "cut.img"), 3u * 2048);
  // b.dff imported again whole goes into its own room: c.dff stays past the end, and a file that
  // would go after it is refused.
  EXPECT_NE(a.ImportFile("b.dff", d.data(), d.size()), a.EndOfEntries()) << a.LastError();
  EXPECT_EQ(FileLength(dir / "cut.img"), 4u * 2048);
  EXPECT_EQ(a.AddFile("new.dff", d.data(), d.size()), a.EndOfEntries());
  EXPECT_NE(a.LastError().find("\"c.dff\" reaches past its end"), std::string::npos) << a.LastError();
  EXPECT_EQ(FileLength(dir / "cut.img"), 4u * 2048);
  // c.dff deleted: the archive is whole and takes every change.
  ASSERT_NE(a.Delete(a.Find("c.dff")), a.Find("c.dff")) << a.LastError();
  EXPECT_NE(a.AddFile("new.dff", d.data(), d.size()), a.EndOfEntries()) << a.LastError();
  EXPECT_TRUE(a.Rebuild()) << a.LastError();
  Bytes out;
  EXPECT_EQ(a.ReadData(a.Find("b.dff"), out), 4096u);
  EXPECT_TRUE(std::equal(d.begin(), d.end(), out.begin()));
  a.Close();
  ASSERT_TRUE(a.Open(dir / "cut.img"));
  EXPECT_EQ(Names(a), (std::vector<std::string>{"a2.dff", "b.dff", "new.dff"}));
  EXPECT_TRUE(img::Verify(a).empty());
}

TEST(Faults, ForeignIdentifierVariantIsReadButNeverChanged) {
  ScratchDir dir;
  WriteFile(dir / "v4", MakeVersion3({{"a.dat", 1, 3000}}, 0x0BADF00D));
  img::ImgArchive a;
  ASSERT_TRUE(a.Open(dir / "v4"));
  // The layout is that of version 3, but the different identifier makes the archive report version
  // 4, and the refusals below depend on that.
  ASSERT_EQ(a.Version(), 4u);
  Snapshot before = Take(a, dir / "v4");
  Bytes d = Pattern(10, 1);
  Bytes got;
  // Reading still works and gives the exact 3000 bytes, not the 4096 of the two sectors they
  // occupy.
  EXPECT_EQ(a.ReadData(a.Entries().begin(), got), 3000u);
  EXPECT_EQ(a.AddFile("b.dat", d.data(), d.size()), a.EndOfEntries());
  EXPECT_EQ(a.LastError(), "Changes to this kind of archive are not supported");
  EXPECT_EQ(a.ImportFile("a.dat", d.data(), d.size()), a.EndOfEntries());
  EXPECT_FALSE(a.Rename(a.Entries().begin(), "c.dat"));
  EXPECT_EQ(a.Delete(a.Entries().begin()), a.Entries().begin());
  EXPECT_FALSE(a.WriteDirectory());
  EXPECT_FALSE(a.Rebuild());
  ExpectSame(before, a, dir / "v4", "", "variant");
  // Refused edits must not mark the archive as changed either.
  EXPECT_FALSE(a.Modified());
}

TEST(Faults, TheDirectoryFileOfAVersion1PairIsRefusedAsAnArchive) {
  ScratchDir dir;
  // The first entry starts at sector 0, as in the archives GTA III and Vice City ship with.
  WriteFile(dir / "v1.dir", MakeVersion1Dir({{"zero.dff", 0, 1}, {"one.txd", 1, 2}}));
  WriteSectorPatternFile(dir / "v1.img", 3 * 2048);
  // Both files are kept as bytes, because the calls below include two that may create an archive
  // and could overwrite them.
  const Bytes data = ReadFile(dir / "v1.img"), directory = ReadFile(dir / "v1.dir");
  img::ImgArchive a;
  EXPECT_FALSE(a.Open(dir / "v1.dir"));
  EXPECT_NE(a.LastError().find("is the directory file of a version-1 archive"), std::string::npos) << a.LastError();
  EXPECT_FALSE(a.IsOpen());
  // The failed open must not lead on to creating an empty archive over the directory file.
  EXPECT_FALSE(a.OpenOrCreate(dir / "v1.dir", 1));
  EXPECT_FALSE(a.Create(dir / "v1.dir", 1));
  EXPECT_NE(a.LastError().find("is the directory file of a version-1 archive"), std::string::npos) << a.LastError();
  EXPECT_TRUE(ReadFile(dir / "v1.img") == data);
  EXPECT_TRUE(ReadFile(dir / "v1.dir") == directory);
  // The pair opens by its data file, and a version-2 archive that happens to end in .dir opens.
  ASSERT_TRUE(a.Open(dir / "v1.img")) << a.LastError();
  EXPECT_EQ(Names(a), (std::vector<std::string>{"zero.dff", "one.txd"}));
  // The same extension with version-2 contents is accepted, so the refusal does not rest on the
  // name alone.
  WriteFile(dir / "other.dir", MakeVersion2({{"a.dff", 1, 1}}));
  ASSERT_TRUE(a.Open(dir / "other.dir")) << a.LastError();
  EXPECT_EQ(a.Version(), 2u);
}

namespace {

// Makes files that no one, root included, can open for writing (POSIX: the immutable attribute;
// Windows: the read-only attribute), and makes them writable again when it goes, also when a test
// fails. Usable() is false where the system cannot do so.
class Unwritable {
 public:
  explicit Unwritable(std::vector<std::string> paths) : paths_(std::move(paths)) {
    usable_ = true;
    for (const std::string& p : paths_) {
#ifdef _WIN32
      std::filesystem::permissions(p, std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                          std::filesystem::perms::others_write,
                                   std::filesystem::perm_options::remove);
#else
      // After one failure the remaining files are not touched, since the object is already
      // unusable.
      usable_ = usable_ && std::system(("chattr +i '" + p + "' 2>/dev/null").c_str()) == 0;
#endif
      // Tests the result instead of relying on the exit code. The mode r+b neither creates nor
      // truncates the file, so the probe leaves its contents alone.
      if (std::FILE* f = std::fopen(p.c_str(), "r+b")) {  // still writable (root ignores the attribute)
        std::fclose(f);
        usable_ = false;
      }
    }
  }
  // Runs over all the paths even when usable_ is false, because some files may have been locked
  // before another one failed.
  ~Unwritable() {
    for (const std::string& p : paths_) {
#ifdef _WIN32
      // The overload with an error code does not throw, which matters in a destructor that may run
      // after a test has failed.
      std::error_code ec;
      std::filesystem::permissions(p, std::filesystem::perms::owner_write, std::filesystem::perm_options::add, ec);
#else
      std::system(("chattr -i '" + p + "' 2>/dev/null").c_str());
#endif
    }
  }
  bool Usable() const { return usable_; }

 private:
  std::vector<std::string> paths_;
  bool usable_ = false;
};

}  // namespace

TEST(Faults, AnArchiveThatCannotBeWrittenOpensForReadingOnly) {
  for (std::uint32_t version : {1u, 2u}) {
    ScratchDir dir;
    const std::string data = dir / "ro.img", dirPath = version == 1 ? dir / "ro.dir" : "";
    {
      // Lives in a block of its own, so that this writer is gone before the files are made
      // unwritable and opened again.
      img::ImgArchive a;
      ASSERT_TRUE(a.Create(data, version));
      for (int i = 0; i < 3; ++i) {
        Bytes d = Pattern(3000 + 500 * i, i);
        ASSERT_NE(a.AddFile("f" + std::to_string(i) + ".dff", d.data(), d.size()), a.EndOfEntries());
      }
      a.Delete(a.Find("f1.dff"));
    }
    std::vector<std::string> files = {data};
    if (version == 1) files.push_back(dirPath);
    // Declared after dir, so it is destroyed first and the files can be changed again before the
    // scratch folder goes.
    Unwritable lock(files);
    if (!lock.Usable())
      GTEST_SKIP() << "files cannot be made unwritable here (chattr +i needs root and a file system that has "
                      "the attribute; Windows' read-only attribute does not bind root under Wine)";
    img::ImgArchive a;
    ASSERT_TRUE(a.Open(data)) << a.LastError();
    EXPECT_TRUE(a.ReadOnly());
    Snapshot before = Take(a, data, dirPath);
    const std::string what = "version " + std::to_string(version);
    EXPECT_EQ(Names(a), (std::vector<std::string>{"f0.dff", "f2.dff"})) << what;
    Bytes back;
    // f2.dff was added with 3000 + 500 * 2 = 4000 bytes, which fill two sectors.
    EXPECT_EQ(a.ReadData(a.Find("f2.dff"), back), 2u * 2048) << what;
    back.resize(4000);
    EXPECT_TRUE(back == Pattern(4000, 2)) << what;
    Bytes d = Pattern(100, 7);
    EXPECT_EQ(a.AddFile("new.dff", d.data(), d.size()), a.EndOfEntries()) << what;
    EXPECT_EQ(a.LastError(), "The archive cannot be written: it is open for reading only") << what;
    EXPECT_EQ(a.ImportFile("f0.dff", d.data(), d.size()), a.EndOfEntries()) << what;
    EXPECT_EQ(a.Delete(a.Find("f0.dff")), a.Find("f0.dff")) << what;
    EXPECT_FALSE(a.Rename(a.Find("f0.dff"), "g.dff")) << what;
    EXPECT_FALSE(a.WriteDirectory()) << what;
    EXPECT_FALSE(a.BeginChanges()) << what;
    EXPECT_FALSE(a.Rebuild()) << what;
    EXPECT_FALSE(a.LastError().empty()) << what;
    ExpectSame(before, a, data, dirPath, what);
    // Neither a journal nor a temporary file may appear: the refusal has to come before any
    // preparation on disk.
    EXPECT_FALSE(FileExists(data + ".journal")) << what;
    EXPECT_FALSE(FileExists(data + ".IMGclassTmpFile")) << what;
  }
}

TEST(Faults, AnArchiveThatCannotBeWrittenIsNotOpenedWithAJournalBesideIt) {
  ScratchDir dir;
  const std::string data = dir / "ro.img";
  WriteFile(data, MakeVersion2({{"a.dff", 1, 2}, {"b.dff", 3, 1}}));
  Bytes journal = Pattern(300, 5);
  // Puts the eight marker bytes, without a terminating zero, in front of the pattern, so the file
  // starts like a journal.
  std::memcpy(journal.data(), "IMGJRNL2", 8);
  WriteFile(data + ".journal", journal);
  const Bytes bytes = ReadFile(data);
  Unwritable lock({data});
  if (!lock.Usable())
    GTEST_SKIP() << "files cannot be made unwritable here (chattr +i needs root and a file system that has "
                    "the attribute; Windows' read-only attribute does not bind root under Wine)";
  img::ImgArchive a;
  // Reading alone is refused too: the journal tells of an unfinished change, and the data cannot
  // be put right while the file is unwritable.
  EXPECT_FALSE(a.Open(data));
  EXPECT_NE(a.LastError().find("cannot be undone"), std::string::npos) << a.LastError();
  EXPECT_FALSE(a.IsOpen());
  EXPECT_TRUE(ReadFile(data) == bytes);
  // The journal must survive the refused open, as it is what a later open would need to undo the
  // change.
  EXPECT_TRUE(ReadFile(data + ".journal") == journal);
}
