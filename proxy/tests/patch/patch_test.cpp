// The patch primitives, the instruction encodings, the game build and the limits file's path.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fixture.h"
#include "patch/encodings.h"

namespace patchtest {
namespace {

using PatchPrimitives = GameTest;

// Checks the bytes at their address and, through ExpectGame, that nothing else in the game image
// changed. The test relies on ExpectGame's list being complete, so a byte changed outside it fails
// too.
TEST_F(PatchPrimitives, PatchBytesWritesExactlyTheRange) {
  // The bytes are a push of a 32-bit number, opcode 0x68 followed by 200 (0xC8) with its lowest
  // byte first.
  const uint8_t push[] = {0x68, 0xC8, 0x00, 0x00, 0x00};
  EXPECT_TRUE(PatchBytes(0x550FF1, push, sizeof(push)));
  ExpectGame({{0x550FF1, {0x68, 0xC8, 0x00, 0x00, 0x00}}});
}

TEST_F(PatchPrimitives, PatchNopsFillsWithNoOperations) {
  EXPECT_TRUE(PatchNops(0x5B8E64, 10));
  ExpectGame({{0x5B8E64, std::vector<uint8_t>(10, 0x90)}});
}

// 0x551FFD plus six bytes puts three bytes below 0x552000 and three from it on; the four
// no-operations at 0x552FFE straddle 0x553000 two and two. Changing the protection of only the
// first page would not be enough for either write.
TEST_F(PatchPrimitives, WritesAcrossAPageBoundary) {
  const uint8_t word[] = {1, 2, 3, 4, 5, 6};
  EXPECT_TRUE(PatchBytes(0x551FFD, word, sizeof(word)));
  EXPECT_TRUE(PatchNops(0x552FFE, 4));
  ExpectGame({{0x551FFD, {1, 2, 3, 4, 5, 6}}, {0x552FFE, {0x90, 0x90, 0x90, 0x90}}});
}

// Both primitives must lift the protection for the write and then put back what they found, which
// is why the protection is read again only after both calls.
TEST_F(PatchPrimitives, ReadOnlyPageIsWrittenAndKeepsItsProtection) {
  uint32_t previous = 0;
  ASSERT_TRUE(PlatformProtect(0x8A5000, 0x1000, kPageReadOnly, &previous));
  const uint8_t word[] = {0x00, 0x00, 0x00, 0x10};
  EXPECT_TRUE(PatchBytes(0x8A5A80, word, sizeof(word)));
  EXPECT_TRUE(PatchNops(0x8A5A90, 2));
  EXPECT_EQ(TwinProtectionOf(0x8A5A80), kPageReadOnly);
  ExpectGame({{0x8A5A80, {0x00, 0x00, 0x00, 0x10}}, {0x8A5A90, {0x90, 0x90}}});
  // The page is made writable again so that the read-only state does not outlast this test.
  ASSERT_TRUE(PlatformProtect(0x8A5000, 0x1000, kPageExecuteReadWrite, &previous));
}

// A page that no protection change can make writable: a shared mapping of a file opened for
// reading only. The system refuses write access to it (EACCES) on every kind of machine, whereas
// an address that nothing maps may be made writable under a user-mode emulator. The primitives
// must then write nothing and report the failure.
class ReadOnlyFilePage {
 public:
  // Any step that fails leaves page_ null, so a test must ask Mapped() before using the page.
  // mkstemp opens the file for writing as well, and a shared mapping of that descriptor could
  // later be made writable; hence the second open with O_RDONLY. Closing the descriptor and
  // unlinking the name early is fine, because the mapping keeps the file's contents alive until
  // munmap.
  ReadOnlyFilePage() {
    char name[] = "/tmp/proxy-readonly-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return;
    std::vector<uint8_t> bytes(kSize, kFill);
    const bool written = write(fd, bytes.data(), kSize) == static_cast<ssize_t>(kSize);
    close(fd);
    const int readOnly = written ? open(name, O_RDONLY) : -1;
    unlink(name);
    if (readOnly < 0) return;
    void* page = mmap(nullptr, kSize, PROT_READ, MAP_SHARED, readOnly, 0);
    close(readOnly);
    if (page != MAP_FAILED) page_ = static_cast<uint8_t*>(page);
  }
  ~ReadOnlyFilePage() {
    if (page_ != nullptr) munmap(page_, kSize);
  }
  bool Mapped() const { return page_ != nullptr; }
  // The primitives take 32-bit addresses, so this names the page only in a process whose pointers
  // fit 32 bits.
  uint32_t Address() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(page_)); }
  // Reads the whole page through page_, so it may be called only when Mapped() is true.
  bool Unchanged() const {
    for (uint32_t i = 0; i < kSize; ++i) {
      if (page_[i] != kFill) return false;
    }
    return true;
  }

  static constexpr uint32_t kSize = 0x1000;
  static constexpr uint8_t kFill = 0xA5;

 private:
  uint8_t* page_ = nullptr;
};

TEST_F(PatchPrimitives, UnwritableRangeIsLeftAloneAndReported) {
  ReadOnlyFilePage page;
  ASSERT_TRUE(page.Mapped());
  uint32_t previous = 0;
  // The premise of the test: if this protection change succeeded, the two failures expected below
  // would prove nothing.
  ASSERT_FALSE(PlatformProtect(page.Address(), 16, kPageExecuteReadWrite, &previous));
  const uint8_t push[] = {0x68, 0xC8, 0x00, 0x00, 0x00};
  EXPECT_FALSE(PatchBytes(page.Address() + 0x10, push, sizeof(push)));
  EXPECT_FALSE(PatchNops(page.Address() + 0x20, 10));
  EXPECT_TRUE(page.Unchanged());
  ExpectGame({});
}

// A length of zero counts as success, unlike the refused range above, and must leave the byte at
// the address as it was.
TEST_F(PatchPrimitives, ZeroLengthWritesNothing) {
  const uint8_t byte = 0x90;
  EXPECT_TRUE(PatchBytes(0x550FF1, &byte, 0));
  EXPECT_TRUE(PatchNops(0x550FF1, 0));
  ExpectGame({});
}

// The value is handed to Encode in full, even where the instruction has room for fewer bytes or
// for none.
struct EncodingCase {
  Encoding encoding;
  uint32_t value;
  std::vector<uint8_t> bytes;
};

// Wide values are stored lowest byte first, so 12288 (0x3000) becomes 00 30 00 00. One-byte
// operands keep only the low byte: 300 is 0x12C and is written as 0x2C. JmpShort and Ret8 ignore
// the value, as 1234 appears nowhere in their bytes.
TEST(Encodings, EveryInstructionHasItsBytes) {
  const EncodingCase cases[] = {
    {Encoding::PushImm32,     12288,      {0x68, 0x00, 0x30, 0x00, 0x00}},
    {Encoding::PushImm32,     0xFFFFFFFF, {0x68, 0xFF, 0xFF, 0xFF, 0xFF}},
    {Encoding::PushImm8,      200,        {0x6A, 0xC8}},
    {Encoding::PushImm8,      300,        {0x6A, 0x2C}},
    {Encoding::Word32,        0x10000000, {0x00, 0x00, 0x00, 0x10}},
    {Encoding::CmpEdxImm8,    50,         {0x83, 0xFA, 0x32}},
    {Encoding::CmpEsiImm8,    0x1FF,      {0x83, 0xFE, 0xFF}},
    {Encoding::CmpEaxImm8,    7,          {0x83, 0xF8, 0x07}},
    {Encoding::ImulEaxImm32,  0x01020304, {0x69, 0xC0, 0x04, 0x03, 0x02, 0x01}},
    {Encoding::MovEsp14Imm32, 640,        {0xC7, 0x44, 0x24, 0x14, 0x80, 0x02, 0x00, 0x00}},
    {Encoding::MovEaxTable,   0x12345678, {0x8B, 0x04, 0xB5, 0x78, 0x56, 0x34, 0x12}},
    {Encoding::FldFloat,      0x00A0B0C0, {0xD9, 0x05, 0xC0, 0xB0, 0xA0, 0x00}},
    {Encoding::FmulFloat,     0x00A0B0C0, {0xD8, 0x0D, 0xC0, 0xB0, 0xA0, 0x00}},
    {Encoding::JmpShort,      1234,       {0xEB}},
    {Encoding::Ret8,          1234,       {0xC2, 0x08, 0x00}},
    {Encoding::DataByte,      0x1234,     {0x34}},
  };
  for (const EncodingCase& c : cases) {
    uint8_t out[kMaxEncodedLength + 4];
    // The filler makes an overrun visible: the byte just past kMaxEncodedLength must still be 0xEE
    // after Encode. Comparing the first n bytes also catches a wrong returned length.
    std::memset(out, 0xEE, sizeof(out));
    const uint32_t n = Encode(c.encoding, c.value, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes) << EncodingOf(c.encoding).instruction;
    EXPECT_EQ(out[kMaxEncodedLength], 0xEE) << EncodingOf(c.encoding).instruction;
  }
}

struct BuildCase {
  uint8_t byte;
  uint32_t version;
};

TEST_F(PatchPrimitives, GameBuildFromItsByte) {
  const BuildCase cases[] = {{0x8B, kBuildUS10}, {0x00, kBuildEU10}, {0x01, kUnknownBuild},
                             {0xCC, kUnknownBuild}, {0x8A, kUnknownBuild}};
  for (const BuildCase& c : cases) {
    // 7 stands for no result, so a detection that left GameVersion alone would fail, even for the
    // unknown build.
    GameVersion = 7;
    testground::Write(0x156DDE9, {c.byte});
    DetectGameVersion();
    EXPECT_EQ(GameVersion, c.version) << "build byte 0x" << std::hex << int(c.byte);
  }
  // Puts the filler back over the last build byte planted, otherwise the comparison below would
  // report the test's own write.
  testground::Write(0x156DDE9, {kFill});
  ExpectGame({});  // the build byte is only read
}

struct PathCase {
  std::string module;
  std::string limitsFile;
};

TEST_F(PatchPrimitives, LimitsFileLiesBesideTheModule) {
  // The limits file's path replaces the 8 characters of the module name with 12. Here the folder
  // with its backslash has 234 characters, giving a path of 246, which is accepted; tooDeep has
  // 250, giving 262, which is refused.
  const std::string deep = "C:\\" + std::string(230, 'd') + "\\d3d9.dll";
  const std::string tooDeep = "C:\\" + std::string(246, 'd') + "\\d3d9.dll";
  const PathCase cases[] = {
    {"C:\\Games\\SA\\d3d9.dll", "C:\\Games\\SA\\brevanth.ini"},
    {"C:\\d3d9.dll", "C:\\brevanth.ini"},
    {"\\\\server\\share\\GTA San Andreas\\D3D9.DLL", "\\\\server\\share\\GTA San Andreas\\brevanth.ini"},
    {deep, deep.substr(0, deep.size() - 8) + "brevanth.ini"},
    // No folder, a folder too long for the name, or no module name: no file is read.
    {"d3d9.dll", ""},
    {tooDeep, ""},
    {std::string(300, 'x'), ""},
    {"", ""},
  };
  for (const PathCase& c : cases) {
    // Filling the buffer with 'z' removes any terminator left by the previous case, so the check
    // for a zero byte shows that BuildLimitsFile wrote one, even for an empty result. That check
    // must precede the std::string, which would otherwise read past the buffer.
    std::memset(LimitsFile, 'z', sizeof(LimitsFile));
    TwinSetModuleFileName(c.module);
    BuildLimitsFile(nullptr);
    ASSERT_NE(std::memchr(LimitsFile, 0, sizeof(LimitsFile)), nullptr);
    EXPECT_EQ(std::string(LimitsFile), c.limitsFile) << c.module;
  }
  EXPECT_TRUE(DebugTextContains("brevanth.ini not read"));
}

// The settings file exists and holds the key, but a module name without a folder leaves the path
// empty, so the reader finds nothing and iVar stays zero.
TEST_F(PatchPrimitives, WithoutALimitsFileEveryKeyIsEmpty) {
  WriteIni("[DYNAMIC LIMITS]\nPeds=200\n");
  TwinSetModuleFileName("d3d9.dll");
  BuildLimitsFile(nullptr);
  EXPECT_FALSE(SettingsReader("DYNAMIC LIMITS", "Peds", "%i"));
  EXPECT_EQ(iVar, 0);
}

}  // namespace
}  // namespace patchtest
