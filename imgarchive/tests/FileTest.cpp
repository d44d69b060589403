// The library's file object: the length it gives always matches the file on the system, whatever
// changed it, since the length is kept rather than asked for at every write.
#include "TestSupport.h"

#include <functional>

#include "platform.h"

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

}  // namespace
