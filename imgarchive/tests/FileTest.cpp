// The library's file object: the length it gives always matches the file on the system, whatever
// changed it, since the length is kept rather than asked for at every write.
#include "TestSupport.h"

#include <algorithm>
#include <functional>

#include "ModStore.h"
#include "platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace imgtest;

namespace {

// Runs a chain of writes, cuts and copies on one file and, after each, compares the length the
// object keeps with the one the system reports.
TEST(File, LengthFollowsEveryChangeMadeThroughIt) {
  ScratchDir scratch;
  const std::string path = scratch / "f.bin", otherPath = scratch / "other.bin";
  WriteFile(otherPath, Pattern(6000, 1));
  platform::File f, other;
  ASSERT_TRUE(f.Open(path, platform::File::Mode::kCreate)) << f.Error();
  ASSERT_TRUE(other.Open(otherPath, platform::File::Mode::kExisting)) << other.Error();
  const Bytes some = Pattern(3000, 2);
  // Shared by the copy steps through their captures; CopyTo reports here how many bytes it really
  // copied.
  std::size_t copied = 0;
  struct Step {
    const char* what;
    std::function<bool()> run;
    std::uint64_t length;
  };
  // The order matters, since each length builds on the step before: 10000 + 3000 gives 13000,
  // which a write of no bytes at 50000 must not extend. The source of the copies has 6000 bytes,
  // so asking for 6000 from 4000 yields 2000, and 20000 + 2000 gives 22000.
  const Step steps[] = {
      {"nothing yet", [] { return true; }, 0},
      {"a write past the end", [&] { return f.WriteAt(10000, some.data(), some.size()); }, 13000},
      {"a write inside", [&] { return f.WriteAt(100, some.data(), some.size()); }, 13000},
      {"a write of nothing past the end", [&] { return f.WriteAt(50000, some.data(), 0); }, 13000},
      {"a write that ends at the end", [&] { return f.WriteAt(12000, some.data(), 1000); }, 13000},
      {"a cut", [&] { return f.SetLength(5000); }, 5000},
      {"an extension", [&] { return f.SetLength(9000); }, 9000},
      {"a copy past the end", [&] { return other.CopyTo(f, 0, 8000, 6000, copied) && copied == 6000; }, 14000},
      {"a copy from past the other file's end",
       [&] { return other.CopyTo(f, 4000, 20000, 6000, copied) && copied == 2000; }, 22000},
      {"a copy inside", [&] { return other.CopyTo(f, 0, 0, 1000, copied) && copied == 1000; }, 22000},
  };
  for (const Step& s : steps) {
    ASSERT_TRUE(s.run()) << s.what << ": " << f.Error();
    std::uint64_t length = 0;
    ASSERT_TRUE(f.Length(length)) << s.what;
    EXPECT_EQ(length, s.length) << s.what;
    EXPECT_EQ(FileLength(path), s.length) << s.what << ": the file on the system";
  }
  // Opened again, the file is asked afresh.
  f.Close();
  // Changed behind the object's back while it is closed. A length kept from before would still say
  // 22000.
  WriteFile(path, Pattern(777, 3));
  ASSERT_TRUE(f.Open(path, platform::File::Mode::kExisting)) << f.Error();
  std::uint64_t length = 0;
  ASSERT_TRUE(f.Length(length));
  EXPECT_EQ(length, 777u);
}

// Writes that may be gathered and follow one another go to the system as one, before anything
// else reaches the file; a write that may not be gathered, or one that does not follow, sends what
// was gathered first, so the file always ends as the writes left it in their order.
TEST(File, GatheredWritesReachTheFileBeforeAnythingElse) {
  ScratchDir scratch;
  const std::string path = scratch / "f.bin";
  WriteFile(path, Bytes(40000, 0xEE));
  platform::File f;
  ASSERT_TRUE(f.Open(path, platform::File::Mode::kExisting)) << f.Error();
  Bytes expected(40000, 0xEE);
  auto write = [&](std::uint64_t at, std::size_t length, std::uint32_t seed, bool gather) {
    const Bytes b = Pattern(length, seed);
    if (expected.size() < at + length) expected.resize(at + length, 0);
    std::copy(b.begin(), b.end(), expected.begin() + static_cast<std::ptrdiff_t>(at));
    return f.WriteAt(at, b.data(), b.size(), gather);
  };
  std::size_t got = 0;
  Bytes read(50000);
  struct Step {
    const char* what;
    std::function<bool()> run;
    bool onDisk;  // the file on the system holds every write made so far
  };
  const Step steps[] = {
      {"gathering begins", [&] { return f.GatherWrites(1 << 16); }, true},
      {"a first write", [&] { return write(1000, 3000, 1, true); }, false},
      {"one that follows it", [&] { return write(4000, 5000, 2, true); }, false},
      {"the length", [&] { std::uint64_t n = 0; return f.Length(n) && n == 40000; }, false},
      {"a read", [&] { return f.ReadAt(0, read.data(), 40000, got) && Bytes(read.begin(), read.begin() + 40000) == expected; }, true},
      {"two that follow each other", [&] { return write(30000, 4000, 3, true) && write(34000, 8000, 4, true); }, false},
      {"the length past the end", [&] { std::uint64_t n = 0; return f.Length(n) && n == 42000; }, false},
      {"one that does not follow", [&] { return write(100, 500, 5, true); }, false},
      {"one not to be gathered, over the last", [&] { return write(300, 100, 6, false); }, true},
      {"one over the gathering's limit", [&] { return write(2000, 70000, 7, true); }, true},
      {"one more", [&] { return write(72000, 1000, 8, true); }, false},
      {"a cut", [&] { expected.resize(60000); return f.SetLength(60000); }, true},
      {"one more again", [&] { return write(10, 10, 9, true); }, false},
      {"gathering ends", [&] { return f.GatherWrites(0); }, true},
      {"no longer gathered", [&] { return write(20, 10, 10, true); }, true},
  };
  for (const Step& s : steps) {
    ASSERT_TRUE(s.run()) << s.what << ": " << f.Error();
    if (s.onDisk) EXPECT_EQ(ReadFile(path), expected) << s.what;
    else EXPECT_NE(ReadFile(path), expected) << s.what << ": nothing gathered";
  }
  ASSERT_TRUE(write(5, 5, 11, true));
  ASSERT_TRUE(f.GatherWrites(4096));
  ASSERT_TRUE(write(40, 5, 12, true));
  f.Close();
  EXPECT_EQ(ReadFile(path), expected) << "the close";
}

// The file a path names, which the side files of an archive go beside: the path itself for a plain
// file or one not made yet; the file behind a link, or behind a short name, otherwise.
TEST(File, TheFileItselfOfAPath) {
  ScratchDir d;
  std::string file, missing;
  ASSERT_TRUE(platform::FullPath(d / "a long archive name.img", file));
  ASSERT_TRUE(platform::FullPath(d / "not made yet.img", missing));
  WriteFile(file, Pattern(100, 1));
  EXPECT_EQ(platform::FileItselfOf(file), file);
  EXPECT_EQ(platform::FileItselfOf(missing), missing);
#ifdef _WIN32
  // Other letter cases name the same file, which is then kept as it was given.
  std::string upper = file;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
  EXPECT_EQ(platform::FileItselfOf(upper), upper);
  // A short (8.3) name, where the file system gives one, names the file by its long name.
  std::wstring wide(file.begin(), file.end());
  wchar_t shortName[MAX_PATH];
  const DWORD n = GetShortPathNameW(wide.c_str(), shortName, MAX_PATH);
  ASSERT_TRUE(n > 0 && n < MAX_PATH);
  const std::string shortPath(shortName, shortName + n);
  if (shortPath != file) {
    EXPECT_EQ(platform::FileItselfOf(shortPath), file) << shortPath;
  }
#else
  const std::string link = d / "link.img";
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  EXPECT_EQ(platform::FileItselfOf(link), file);
#endif
}

#ifndef _WIN32
// The files the library keeps beside an archive (its journal, its lock, its mod store, a
// rebuild's new file) are its own: a symbolic link in the place of one, dangling or not, is
// refused with a message; its target is neither written, emptied, created nor renamed over the
// archive.
TEST(File, ALinkInThePlaceOfASideFileIsRefused) {
  struct Case {
    const char* suffix;
    bool dangling;
  };
  for (const Case& c : {Case{".journal", false}, Case{".journal", true}, Case{".lock", false}, Case{".lock", true},
                        Case{".IMGclassTmpFile", false}, Case{".IMGclassTmpFile", true}, Case{".mods", false},
                        Case{".mods", true}}) {
    const std::string what = std::string(c.suffix) + (c.dangling ? ", dangling" : "");
    ScratchDir d;
    const std::string path = d / "a.img", victim = d / "victim.bin";
    {
      img::ImgArchive a;
      ASSERT_TRUE(a.Create(path, 2));
      const Bytes b = Pattern(5000, 1), e = Pattern(7000, 2);
      ASSERT_NE(a.AddFile("x.dff", b.data(), b.size()), a.EndOfEntries());
      ASSERT_NE(a.AddFile("y.dff", e.data(), e.size()), a.EndOfEntries());
      ASSERT_NE(a.Delete(a.Find("x.dff")), a.Find("x.dff"));  // a hole: a rebuild has work to do
    }
    const Bytes archive = ReadFile(path), bait = Pattern(3000, 9);
    if (!c.dangling) WriteFile(victim, bait);
    ASSERT_EQ(::symlink(victim.c_str(), (path + c.suffix).c_str()), 0) << what;
    img::ImgArchive a;
    img::ModStore mods(a);
    const bool opened = a.Open(path);
    std::string why = a.LastError();
    if (opened) {
      mods.Attach();
      const Bytes b = Pattern(9000, 3);
      if (std::string(c.suffix) == ".mods") {
        EXPECT_FALSE(mods.BeginMod("m") && mods.ImportFile("y.dff", b.data(), b.size()) != a.EndOfEntries() &&
                     mods.EndMod())
            << what;
        why = mods.LastError();
      } else if (std::string(c.suffix) == ".IMGclassTmpFile") {
        EXPECT_FALSE(a.Rebuild(nullptr, img::ImgArchive::RebuildWay::kNewFile)) << what;
        why = a.LastError();
      } else {
        EXPECT_EQ(mods.ImportFile("y.dff", b.data(), b.size()), a.EndOfEntries()) << what;
        why = mods.LastError().empty() ? a.LastError() : mods.LastError();
      }
      mods.Detach();
      a.Close();
    }
    EXPECT_NE(why.find(c.suffix), std::string::npos) << what << ": " << why;
    EXPECT_EQ(ReadFile(path), archive) << what;
    if (c.dangling) {
      EXPECT_FALSE(FileExists(victim)) << what;
    } else {
      EXPECT_EQ(ReadFile(victim), bait) << what;
    }
    struct stat st;
    EXPECT_EQ(::lstat((path + c.suffix).c_str(), &st), 0) << what;
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << what;
  }
}
#endif

}  // namespace
