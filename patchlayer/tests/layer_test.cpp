// The patch layer in the i386 build: its primitives and code writer against the game image mapped
// at its real addresses, and its INI reader and platform calls through the POSIX twin.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "code/code_writer.h"
#include "code/patch_memory.h"
#include "game_image.h"
#include "ini/ini_reader.h"
#include "ini_cases.h"
#include "platform/platform.h"
#include "platform/platform_posix.h"

namespace layertest {
namespace {

constexpr uint8_t kFill = 0xCC;

std::vector<uint8_t> Filled(size_t n) { return std::vector<uint8_t>(n, kFill); }

// A scratch folder, removed with what is in it.
class Folder {
 public:
  // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a pointer
  // to a literal.
  Folder() {
    char pattern[] = "/tmp/patchlayer-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  // rmdir takes only an empty folder, so the files go first. A file made here by other means than
  // Write would keep the folder on disk.
  ~Folder() {
    for (const std::string& file : files_) std::remove(file.c_str());
    rmdir(path_.c_str());
  }
  // Binary mode and an explicit length keep the text byte for byte, line ends included, which the
  // INI cases depend on. The full path is both returned and remembered for the destructor.
  std::string Write(const std::string& name, const std::string& text) {
    const std::string file = path_ + "/" + name;
    FILE* out = std::fopen(file.c_str(), "wb");
    if (out != nullptr) {
      std::fwrite(text.data(), 1, text.size(), out);
      std::fclose(out);
    }
    files_.push_back(file);
    return file;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// Fixture for tests that touch the game range or the twin's records; both are shared by the whole
// process, so they are set up again around each test.
class Layer : public ::testing::Test {
 protected:
  // The image has to be there before it can be filled. A failed ASSERT here makes gtest skip the
  // test body, so no patch is tried on addresses that are not mapped.
  void SetUp() override {
    TwinReset();
    ASSERT_TRUE(testground::PrepareGameImage());
    testground::FillGame(kFill);
  }
  // Makes the whole range writable again, even when a test stopped at an ASSERT with pages still
  // read-only; otherwise those rights would carry over into the next test.
  void TearDown() override {
    uint32_t ignored = 0;
    PlatformProtect(testground::kImageBase, testground::kGameEnd - testground::kImageBase,
                    kPageExecuteReadWrite, &ignored);
    TwinReset();
  }
};

// ---- Patch primitives ---------------------------------------------------------------------------

struct RightsCase {
  PageRights after;
  // What every touched page must report once the patch is done, having been read-only before it.
  uint32_t protectionAfter;
};

TEST_F(Layer, WritesOnAReadOnlyPageAndLeavesTheRightsAsAsked) {
  const RightsCase cases[] = {{PageRights::Restore, kPageReadOnly},
                              {PageRights::Writable, kPageExecuteReadWrite}};
  for (const RightsCase& c : cases) {
    // Without a fresh fill the second round would find the first round's bytes and pass even if
    // nothing were written.
    testground::FillGame(kFill);
    uint32_t previous = 0;
    ASSERT_TRUE(PlatformProtect(0x550000, 0x3000, kPageReadOnly, &previous));
    const uint8_t push[] = {0x68, 0xC8, 0x00, 0x00, 0x00};
    // Bytes 0x550FFE and 0x550FFF lie in the first page, 0x551000 to 0x551002 in the second.
    EXPECT_TRUE(PatchBytes(0x550FFE, push, sizeof(push), c.after));  // across two pages
    EXPECT_TRUE(PatchNops(0x552000, 3, c.after));
    for (uint32_t page : {0x550000u, 0x551000u, 0x552000u}) {
      EXPECT_EQ(TwinProtectionOf(page), c.protectionAfter) << std::hex << page;
    }
    // After the Restore round the pages are read-only again, and the next round's fill has to
    // write to them.
    ASSERT_TRUE(PlatformProtect(0x550000, 0x3000, kPageExecuteReadWrite, &previous));
    // Reads one byte more on either side of the patch, so a write that is too long or starts too
    // early fails too.
    EXPECT_EQ(testground::Read(0x550FFD, 7),
              (std::vector<uint8_t>{kFill, 0x68, 0xC8, 0x00, 0x00, 0x00, kFill}));
    EXPECT_EQ(testground::Read(0x551FFF, 5), (std::vector<uint8_t>{kFill, 0x90, 0x90, 0x90, kFill}));
  }
}

// A patch across the last page of one section and the first of the next: each page gets its own
// protection back, the executable one included.
TEST_F(Layer, APatchAcrossTwoProtectionsPutsEachBack) {
  uint32_t previous = 0;
  ASSERT_TRUE(PlatformProtect(0x570000, 0x1000, kPageExecuteRead, &previous));
  ASSERT_TRUE(PlatformProtect(0x571000, 0x1000, kPageReadOnly, &previous));
  const uint8_t push[] = {0x68, 0xC8, 0x00, 0x00, 0x00};
  // Three bytes fall in the executable page and two in the read-only one. With the rights argument
  // left out, the old protections are expected back.
  EXPECT_TRUE(PatchBytes(0x570FFD, push, sizeof(push)));
  EXPECT_TRUE(PatchNops(0x571FFE, 4));  // read-only into a page nobody changed
  EXPECT_EQ(TwinProtectionOf(0x570000), kPageExecuteRead);
  EXPECT_EQ(TwinProtectionOf(0x571000), kPageReadOnly);
  EXPECT_EQ(TwinProtectionOf(0x572000), kPageExecuteReadWrite);
  EXPECT_EQ(testground::Read(0x570FFC, 7), (std::vector<uint8_t>{kFill, 0x68, 0xC8, 0x00, 0x00, 0x00, kFill}));
  EXPECT_EQ(testground::Read(0x571FFD, 6), (std::vector<uint8_t>{kFill, 0x90, 0x90, 0x90, 0x90, kFill}));
}

// One word at many sites: the sites in a row that lie in pages of one protection share one change
// (a site across two such pages too), a site below the run starts a new one, each page gets its
// own protection back, and every site counts as a write.
TEST_F(Layer, WritesOneValueAtManySitesRunByRun) {
  uint32_t previous = 0;
  ASSERT_TRUE(PlatformProtect(0x560000, 0x2000, kPageReadOnly, &previous));
  ASSERT_TRUE(PlatformProtect(0x562000, 0x1000, kPageExecuteRead, &previous));
  ASSERT_TRUE(PlatformProtect(0x563000, 0x1000, kPageReadWrite, &previous));
  // The order matters: 0x560800 lies below the site before it but not below the run's first,
  // 0x560010, so it stays in the run. 0x560FFE spills into the next read-only page. The last site,
  // 0x560020, goes back below the executable run and so opens a third.
  const uint32_t sites[] = {0x560010, 0x560FF0, 0x560800, 0x560FFE, 0x561004, 0x562000, 0x562FFC, 0x560020};
  const uint8_t word[] = {0x78, 0x56, 0x34, 0x12};
  const PatchTotals before = PatchesWritten();
  // Taken after the setup's own protection calls, so that only those made by the patch are
  // counted.
  const uint32_t changes = TwinProtectionChanges();
  EXPECT_TRUE(PatchBytesAt(sites, 8, word, sizeof(word)));
  // Runs: five sites in the read-only pages, two in the executable one, one read-only again: each
  // made writable and put back.
  EXPECT_EQ(TwinProtectionChanges() - changes, 2u * 3u);
  EXPECT_EQ(PatchesWritten().sites - before.sites, 8u);
  EXPECT_EQ(PatchesWritten().bytes - before.bytes, 32u);
  EXPECT_EQ(TwinProtectionOf(0x560000), kPageReadOnly);
  EXPECT_EQ(TwinProtectionOf(0x561000), kPageReadOnly);
  EXPECT_EQ(TwinProtectionOf(0x562000), kPageExecuteRead);
  EXPECT_EQ(TwinProtectionOf(0x563000), kPageReadWrite);  // no site there: never changed
  ASSERT_TRUE(PlatformProtect(0x560000, 0x4000, kPageExecuteReadWrite, &previous));
  for (uint32_t site : sites) {
    EXPECT_EQ(testground::Read(site, 4), (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12})) << std::hex << site;
  }
  EXPECT_EQ(testground::Read(0x56000F, 1)[0], kFill);  // nothing around them
  // The gap between two sites: the word at 0x560010 ends at 0x560014, and the next one starts
  // twelve bytes on at 0x560020.
  EXPECT_EQ(testground::Read(0x560014, 12), Filled(12));
  EXPECT_EQ(testground::Read(0x561008, 1)[0], kFill);
  EXPECT_EQ(testground::Read(0x562FFB, 1)[0], kFill);
}

// A file mapped shared from a descriptor opened for reading only can never be made writable.
TEST_F(Layer, RangeThatCannotBeMadeWritableIsNotWritten) {
  Folder folder;
  const std::string file = folder.Write("page", std::string(4096, '\xCC'));
  const int fd = open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  // The mapping outlives its descriptor, so closing it here changes nothing for the page.
  close(fd);
  ASSERT_NE(page, MAP_FAILED);
  const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(page));
  const uint8_t push[] = {0x68, 0xC8, 0x00, 0x00, 0x00};
  for (PageRights after : {PageRights::Restore, PageRights::Writable}) {
    EXPECT_FALSE(PatchBytes(address + 16, push, sizeof(push), after));
    EXPECT_FALSE(PatchNops(address + 32, 8, after));
    EXPECT_FALSE(PatchValue<uint32_t>(address + 48, 7, after));
  }
  const uint32_t sites[] = {address + 64, address + 80};
  EXPECT_FALSE(PatchBytesAt(sites, 2, push, 4));
  // The page is still readable, so all of it is compared, not just the sites.
  EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(page), static_cast<uint8_t*>(page) + 4096),
            std::vector<uint8_t>(4096, 0xCC));
  munmap(page, 4096);
}

// Each read takes one byte more than the type is wide, so a value written at the wrong width is
// caught. For example, -2 is 0xFFFFFFFE and gives FE FF FF FF, and 1.5f is 0x3FC00000 and gives 00
// 00 C0 3F.
TEST_F(Layer, TypedValuesAreWrittenLowestByteFirst) {
  EXPECT_TRUE(PatchValue<uint32_t>(0x8A5A80, 0x10000000));
  EXPECT_TRUE(PatchValue<int32_t>(0x8A5A90, -2));
  EXPECT_TRUE(PatchValue<uint16_t>(0x8A5AA0, 0x0190));
  EXPECT_TRUE(PatchValue<uint8_t>(0x8A5AB0, 0xC8));
  EXPECT_TRUE(PatchValue<float>(0x8A5AC0, 1.5f));
  EXPECT_EQ(testground::Read(0x8A5A80, 5), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x10, kFill}));
  EXPECT_EQ(testground::Read(0x8A5A90, 5), (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF, kFill}));
  EXPECT_EQ(testground::Read(0x8A5AA0, 3), (std::vector<uint8_t>{0x90, 0x01, kFill}));
  EXPECT_EQ(testground::Read(0x8A5AB0, 2), (std::vector<uint8_t>{0xC8, kFill}));
  EXPECT_EQ(testground::Read(0x8A5AC0, 5), (std::vector<uint8_t>{0x00, 0x00, 0xC0, 0x3F, kFill}));
}

// ---- Code writer --------------------------------------------------------------------------------

TEST(CodeWriter, LaysOutBytesValuesAndDisplacements) {
  // The capacity is the exact sum of the four instructions: 5 + 2 + 5 + 2. Displacements count
  // from the address after them: the jmp ends at 0x406C2F, so 0x406C52 is 0x23 away; the call ends
  // at 0x406C34, so 0x401000 is -0x5C34, or 0xFFFFA3CC; the jl ends at 0x406C36, 14 bytes past the
  // start, giving 0xF2.
  CodeWriter<14> w(0x406C28);
  w.Bytes({0xA3}).Value32(0x8E3FFC);  // mov [0x8E3FFC], eax
  w.Bytes({0xEB}).Rel8(0x406C52);     // jmp short forwards
  w.Bytes({0xE8}).Rel32(0x401000);    // call backwards
  w.Bytes({0x7C}).Rel8(0x406C28);     // jl short backwards, to the start
  EXPECT_TRUE(w.Complete());
  EXPECT_EQ(w.Here(), 0x406C28u + 14);
  EXPECT_EQ(std::vector<uint8_t>(w.Data(), w.Data() + w.Size()),
            (std::vector<uint8_t>{0xA3, 0xFC, 0x3F, 0x8E, 0x00, 0xEB, 0x23, 0xE8, 0xCC, 0xA3, 0xFF,
                                  0xFF, 0x7C, 0xF2}));
}

struct Rel8Case {
  int32_t distance;  // target minus the address after the displacement byte
  bool fits;
};

TEST(CodeWriter, ShortDisplacementsOutsideTheirRangeSpoilTheCode) {
  // Both edges of a signed byte and the first value past each. 0x10000 has a low byte of zero, so
  // a writer that merely cut the distance down would turn it into a jump to the next instruction.
  const Rel8Case cases[] = {{0, true},      {127, true},   {-128, true},      {128, false},
                            {-129, false},  {0x10000, false}, {-0x7FFFFFFF, false}};
  for (const Rel8Case& c : cases) {
    CodeWriter<2> w(0x5B90B3);
    // The two-byte jump ends at 0x5B90B5, the point distances are measured from. The cast lets a
    // negative distance wrap: -128 gives the target 0x5B9035.
    w.Bytes({0xEB}).Rel8(0x5B90B5 + static_cast<uint32_t>(c.distance));
    EXPECT_EQ(w.Complete(), c.fits) << c.distance;
    if (c.fits) {
      EXPECT_EQ(w.Data()[1], static_cast<uint8_t>(c.distance)) << c.distance;
    }
  }
}

TEST(CodeWriter, Rel32ReachesAcrossTheWholeAddressSpace) {
  CodeWriter<10> w(0xFFFFFFF0);
  // The difference is taken modulo 2^32 and comes to 0x1B, a short step forwards over the top of
  // the address space.
  w.Bytes({0xE9}).Rel32(0x10);  // wraps: 0x10 - 0xFFFFFFF5
  // This call ends at 0xFFFFFFFA, ten bytes past its target, hence 0xFFFFFFF6.
  w.Bytes({0xE8}).Rel32(0xFFFFFFF0);
  EXPECT_TRUE(w.Complete());
  EXPECT_EQ(std::vector<uint8_t>(w.Data(), w.Data() + 10),
            (std::vector<uint8_t>{0xE9, 0x1B, 0x00, 0x00, 0x00, 0xE8, 0xF6, 0xFF, 0xFF, 0xFF}));
}

TEST_F(Layer, OnlyCompleteCodeIsWritten) {
  CodeWriter<5> jump(0x5B90B3);
  jump.Bytes({0xE9}).Rel32(0x600000);
  CodeWriter<5> tooShort(0x5B9100);
  // Two bytes of the five promised: a writer that is not full counts as incomplete.
  tooShort.Bytes({0xE9, 0x00});
  CodeWriter<5> tooLong(0x5B9200);
  // The jump already fills all five bytes, so the extra one overflows the capacity.
  tooLong.Bytes({0xE9}).Rel32(0x600000).Bytes({0x90});
  CodeWriter<2> outOfReach(0x5B9300);
  // From 0x5B9302 to 0x5B9400 is 254 bytes, beyond the 127 a short jump can reach.
  outOfReach.Bytes({0xEB}).Rel8(0x5B9400);
  EXPECT_TRUE(PatchCode(jump));
  EXPECT_FALSE(PatchCode(tooShort));
  EXPECT_FALSE(PatchCode(tooLong, PageRights::Writable));
  EXPECT_FALSE(PatchCode(outOfReach));
  // The displacement is 0x600000 - 0x5B90B8 = 0x46F48.
  EXPECT_EQ(testground::Read(0x5B90B2, 7),
            (std::vector<uint8_t>{kFill, 0xE9, 0x48, 0x6F, 0x04, 0x00, kFill}));
  for (uint32_t at : {0x5B9100u, 0x5B9200u, 0x5B9300u}) {
    EXPECT_EQ(testground::Read(at, 6), Filled(6)) << std::hex << at;
  }
}

// ---- INI reader ---------------------------------------------------------------------------------

TEST(IniReader, ReadsAsTheSystemsProfileReader) {
  Folder folder;
  int n = 0;
  for (const IniCase& c : IniCases()) {
    // Each case gets a file name of its own. For the case without a file, the path names one that
    // was never written.
    const std::string path = c.file ? folder.Write("case" + std::to_string(n++) + ".ini", c.file)
                                    : folder.Path() + "\\none.ini";
    char buffer[kValueBuffer];
    // With the buffer full of 'z', a missing terminator or an untouched buffer cannot pass for an
    // empty value.
    std::memset(buffer, 'z', sizeof(buffer));
    const uint32_t length = PlatformReadProfileString(kSection, kKey, buffer, kValueBuffer, path.c_str());
    EXPECT_EQ(std::string(buffer), c.value) << c.what;
    EXPECT_EQ(length, c.value.size()) << c.what;
    // IniValue has no buffer to cut the value to, so the case whose expected value is exactly 49
    // characters is left to the profile read alone.
    if (c.file != nullptr && c.value.size() < kValueBuffer - 1) {
      EXPECT_EQ(std::string(IniValue(c.file, kSection, kKey)), c.value) << c.what;
    }
  }
}

TEST(IniReader, ProfileReadsNeverOverrunTheBuffer) {
  Folder folder;
  const std::string path = folder.Write("b.ini", "[DYNAMIC LIMITS]\nPeds=12345\n");
  char buffer[8];
  std::memset(buffer, 'z', sizeof(buffer));
  // A size of 4 leaves room for three characters and the terminating zero; the returned length
  // leaves the zero out.
  EXPECT_EQ(PlatformReadProfileString(kSection, kKey, buffer, 4, path.c_str()), 3u);
  // The explicit length of 5 takes the comparison past the zero, to the 'z' just behind the given
  // size, which must be untouched.
  EXPECT_EQ(std::string(buffer, 5), std::string("123\0z", 5));
  EXPECT_EQ(PlatformReadProfileString(kSection, kKey, buffer, 1, path.c_str()), 0u);
  EXPECT_EQ(buffer[0], '\0');
  // With no room even for the terminator, the read reports nothing.
  EXPECT_EQ(PlatformReadProfileString(kSection, kKey, buffer, 0, path.c_str()), 0u);
}

// ---- Platform twin ------------------------------------------------------------------------------

TEST_F(Layer, BlocksAreZeroedWithTheRightsAskedForAndCanFail) {
  auto* data = static_cast<uint8_t*>(PlatformAllocate(16800, kPageReadWrite));
  auto* code = static_cast<uint8_t*>(PlatformAllocate(50));
  ASSERT_NE(data, nullptr);
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(data, data + 16800), std::vector<uint8_t>(16800, 0));
  EXPECT_EQ(std::vector<uint8_t>(code, code + 50), std::vector<uint8_t>(50, 0));
  // The last byte of each block must be writable, which also shows that the rights used when none
  // are given allow writing.
  data[16799] = code[49] = 1;
  PlatformRelease(data, 16800);
  PlatformRelease(code, 50);
  PlatformRelease(nullptr, 50);

  // Drops the two requests above from the record, so the list checked below starts at 100.
  TwinClearAllocations();
  TwinFailAllocationNumber(2);
  void* first = PlatformAllocate(100);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(PlatformAllocate(200), nullptr);
  void* third = PlatformAllocate(300);
  EXPECT_NE(third, nullptr);
  TwinFailAllocations(true);
  EXPECT_EQ(PlatformAllocate(400), nullptr);
  EXPECT_EQ(PlatformAllocate(0), nullptr);
  // Requests are recorded whether or not they succeed, so the failed 200 and 400 and the refused 0
  // appear as well.
  EXPECT_EQ(TwinAllocations(), (std::vector<uint32_t>{100, 200, 300, 400, 0}));
  PlatformRelease(first, 100);
  PlatformRelease(third, 300);
}

// A stack block: every byte of it read-write and zero, kept apart from the game's blocks.
TEST_F(Layer, StackBlocksAreWholeReadWriteAndNotCountedForTheGame) {
  TwinClearAllocations();
  const uint64_t obtained = PlatformBytesObtained();
  constexpr uint32_t kSize = 256 * 1024;
  auto* stack = static_cast<uint8_t*>(PlatformStackBlock(kSize));
  ASSERT_NE(stack, nullptr);
  const uint32_t at = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(stack));
  EXPECT_TRUE(PlatformReadable(at, kSize));
  EXPECT_EQ(std::vector<uint8_t>(stack, stack + kSize), std::vector<uint8_t>(kSize, 0));
  stack[0] = stack[kSize - 1] = 1;
  // Not executable either: the rights of the mapping that holds it, in the system's own list.
  FILE* maps = std::fopen("/proc/self/maps", "r");
  ASSERT_NE(maps, nullptr);
  // Stays as it is when no line covers the block, so the failure message says what went wrong.
  std::string rights = "(no mapping)";
  char line[512];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long long from = 0, to = 0;
    char perms[8] = {};
    // The kernel may merge neighbouring mappings of equal rights into one line, so the block has
    // to lie within a range, not match it. The sum is made in 64 bits so that the end cannot wrap.
    if (std::sscanf(line, "%llx-%llx %7s", &from, &to, perms) == 3 && from <= at && uint64_t{at} + kSize <= to)
      rights = std::string(perms, 3);
  }
  std::fclose(maps);
  EXPECT_EQ(rights, "rw-");
  EXPECT_EQ(PlatformBytesObtained(), obtained);
  EXPECT_TRUE(TwinAllocations().empty());
  EXPECT_EQ(PlatformStackBlock(0), nullptr);
  TwinFailAllocations(true);
  EXPECT_EQ(PlatformStackBlock(kSize), nullptr);
  // Unmapped directly: the block was never added to the obtained bytes, so nothing has to be taken
  // off them.
  munmap(stack, kSize);
}

TEST(PlatformFiles, ReadsWholeFilesUpToTheirLimit) {
  Folder folder;
  const std::string text = "[MAIN]\r\nKey=1\r\n" + std::string(5000, 'x');
  const std::string path = folder.Write("whole.ini", text);
  // Old contents, to show that a read replaces the string and does not append to it.
  std::string contents = "old";
  EXPECT_TRUE(PlatformReadFile(path, text.size(), contents));
  EXPECT_EQ(contents, text);
  // The limit is inclusive: a file of exactly that size is read, and one byte over it is refused
  // outright, not cut.
  EXPECT_FALSE(PlatformReadFile(path, text.size() - 1, contents));
  EXPECT_FALSE(PlatformReadFile(folder.Path() + "/missing.ini", 1 << 20, contents));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  const std::string folderOfProcess = cwd;
  // The root folder already ends in its separator, so no second one is expected there.
  EXPECT_EQ(PlatformPathInCurrentDirectory("IMG_Manager.ini"),
            folderOfProcess + (folderOfProcess == "/" ? "" : "/") + "IMG_Manager.ini");
}

TEST(PlatformTwin, RecordsMessagesAndDebugTexts) {
  // This test runs without the fixture, so it has to clear what earlier tests recorded itself.
  TwinReset();
  PlatformMessageBox("text", "caption");
  PlatformDebugText("PROXYDLL: x\r\n");
  ASSERT_EQ(TwinMessages().size(), 1u);
  EXPECT_EQ(TwinMessages()[0].text, "text");
  EXPECT_EQ(TwinMessages()[0].caption, "caption");
  EXPECT_EQ(TwinDebugTexts(), std::vector<std::string>{"PROXYDLL: x\r\n"});
  TwinReset();
  EXPECT_TRUE(TwinMessages().empty());
  EXPECT_TRUE(TwinDebugTexts().empty());
}

}  // namespace
}  // namespace layertest
