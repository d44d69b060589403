// The patch layer over the system's own calls, in a 32-bit Windows host whose image spans the
// game's address range: the system's profile reader and the layer's reader side by side on every
// case of the shared table, the pages' rights after a write, and the blocks the layer hands out.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "code/patch_memory.h"
#include "game_image.h"
#include "ini/ini_reader.h"
#include "ini_cases.h"
#include "platform/platform.h"

namespace layertest {
namespace {

constexpr uint8_t kFill = 0xCC;

std::string HostFolder() {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  const std::string file(path, n);
  return file.substr(0, file.rfind('\\') + 1);
}

MEMORY_BASIC_INFORMATION Query(const void* address) {
  MEMORY_BASIC_INFORMATION info = {};
  VirtualQuery(address, &info, sizeof(info));
  return info;
}

bool WriteFile(const std::string& path, const std::string& text) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
  return true;
}

// Each case has a file of its own, so that no reader can hand back what it kept of another.
TEST(IniParity, SystemReaderAndLayerReaderAgreeOnEveryCase) {
  int n = 0;
  for (const IniCase& c : IniCases()) {
    const std::string path = HostFolder() + "parity-" + std::to_string(n++) + ".ini";
    DeleteFileA(path.c_str());
    if (c.file != nullptr) {
      ASSERT_TRUE(WriteFile(path, c.file));
    }
    char system[kValueBuffer];
    const uint32_t length = PlatformReadProfileString(kSection, kKey, system, kValueBuffer, path.c_str());
    EXPECT_EQ(std::string(system), c.value) << "system reader: " << c.what;
    EXPECT_EQ(length, c.value.size()) << "system reader: " << c.what;
    std::string text;
    const bool read = PlatformReadFile(path, 1 << 20, text);
    EXPECT_EQ(read, c.file != nullptr) << c.what;
    const std::string layer(IniValue(text, kSection, kKey).substr(0, kValueBuffer - 1));
    EXPECT_EQ(layer, c.value) << "layer reader: " << c.what;
    DeleteFileA(path.c_str());
  }
}

struct RightsCase {
  PageRights after;
  DWORD before;
  bool writableAfter;  // the pages stay writable (else: they have their old protection back)
};

TEST(PageRightsAfterWrites, RestoredOrLeftWritable) {
  ASSERT_TRUE(testground::PrepareGameImage());
  const RightsCase cases[] = {
    {PageRights::Restore, PAGE_READONLY, false},
    {PageRights::Restore, PAGE_EXECUTE_READ, false},
    {PageRights::Writable, PAGE_EXECUTE_READ, true},
  };
  for (const RightsCase& c : cases) {
    testground::FillGame(kFill);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(testground::At(0x550000), 0x3000, c.before, &old));
    const uint8_t push[] = {0x68, 0xC8, 0x00, 0x00, 0x00};
    EXPECT_TRUE(PatchBytes(0x550FFE, push, sizeof(push), c.after));  // across two pages
    EXPECT_TRUE(PatchValue<uint32_t>(0x552000, 0x10000000, c.after));
    for (uint32_t address : {0x550FFEu, 0x551000u, 0x552000u}) {
      const DWORD now = Query(testground::At(address)).Protect;
      if (c.writableAfter) {
        // Image pages made writable report copy-on-write until the system has copied them.
        EXPECT_TRUE(now == PAGE_EXECUTE_READWRITE || now == PAGE_EXECUTE_WRITECOPY)
            << std::hex << address << ": 0x" << now;
      } else {
        EXPECT_EQ(now, c.before) << std::hex << address;
      }
    }
    ASSERT_TRUE(testground::PrepareGameImage());
    EXPECT_EQ(testground::Read(0x550FFE, 6), (std::vector<uint8_t>{0x68, 0xC8, 0x00, 0x00, 0x00, kFill}));
    EXPECT_EQ(testground::Read(0x552000, 5), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x10, kFill}));
  }
}

TEST(PageRightsAfterWrites, FreedRangeIsNotWritten) {
  void* page = VirtualAlloc(nullptr, 0x1000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(VirtualFree(page, 0, MEM_RELEASE));
  const uint32_t address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(page));
  CodeWriter<5> jump(address);
  jump.Bytes({0xE9}).Rel32(0x401000);
  EXPECT_FALSE(PatchCode(jump, PageRights::Writable));
  EXPECT_FALSE(PatchNops(address, 10, PageRights::Writable));
}

// Readable: committed pages the process may read, whole; a guard page, a page without access,
// reserved or freed memory is not.
TEST(Readable, CommittedReadablePagesOnly) {
  auto* pages = static_cast<uint8_t*>(VirtualAlloc(nullptr, 0x5000, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(pages, nullptr);
  ASSERT_NE(VirtualAlloc(pages, 0x3000, MEM_COMMIT, PAGE_READWRITE), nullptr);  // the fifth stays reserved
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(pages + 0x1000, 0x1000, PAGE_EXECUTE_READ, &old));
  ASSERT_TRUE(VirtualProtect(pages + 0x2000, 0x1000, PAGE_NOACCESS, &old));
  ASSERT_NE(VirtualAlloc(pages + 0x3000, 0x1000, MEM_COMMIT, PAGE_READONLY | PAGE_GUARD), nullptr);
  const uint32_t at = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pages));
  struct Case {
    uint32_t from, length;
    bool readable;
  };
  const Case cases[] = {
      {0, 0x2000, true},        // read-write, then execute-read
      {0xFF0, 0x20, true},      // across the two
      {0x1FF0, 0x20, false},    // into the page without access
      {0x2000, 1, false},
      {0x3000, 4, false},       // a guard page
      {0x4000, 4, false},       // reserved only
      {0x1FFF, 0, true},        // nothing to read
  };
  for (const Case& c : cases) EXPECT_EQ(PlatformReadable(at + c.from, c.length), c.readable) << std::hex << c.from;
  ASSERT_TRUE(VirtualFree(pages, 0, MEM_RELEASE));
  EXPECT_FALSE(PlatformReadable(at, 4));
  EXPECT_FALSE(PlatformReadable(0, 4));
  EXPECT_FALSE(PlatformReadable(0xFFFFFFF0u, 0x20));  // past the end of the address space
}

struct BlockCase {
  uint32_t size;
  uint32_t protection;
};

TEST(Blocks, ZeroedCommittedWithTheRightsAskedForAndGivenBack) {
  const BlockCase cases[] = {{16800, kPageReadWrite}, {50, kPageExecuteReadWrite}};
  for (const BlockCase& c : cases) {
    auto* block = static_cast<uint8_t*>(PlatformAllocate(c.size, c.protection));
    ASSERT_NE(block, nullptr);
    for (uint32_t i = 0; i < c.size; ++i) ASSERT_EQ(block[i], 0) << i;
    const MEMORY_BASIC_INFORMATION info = Query(block);
    EXPECT_EQ(info.State, DWORD(MEM_COMMIT));
    EXPECT_EQ(info.Protect, DWORD(c.protection));
    EXPECT_EQ(info.Type, DWORD(MEM_PRIVATE));
    block[c.size - 1] = 1;
    PlatformRelease(block, c.size);
    EXPECT_EQ(Query(block).State, DWORD(MEM_FREE));
  }
  auto* code = static_cast<uint8_t*>(PlatformAllocate(204));
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(Query(code).Protect, DWORD(PAGE_EXECUTE_READWRITE));
  PlatformRelease(code, 204);
  EXPECT_EQ(PlatformAllocate(0), nullptr);
  PlatformRelease(nullptr, 0);
}

TEST(Blocks, AStackBlockIsCommittedReadWriteAndNotCountedForTheGame) {
  const uint64_t obtained = PlatformBytesObtained();
  constexpr uint32_t kSize = 256 * 1024;
  auto* stack = static_cast<uint8_t*>(PlatformStackBlock(kSize));
  ASSERT_NE(stack, nullptr);
  for (uint32_t i = 0; i < kSize; ++i) ASSERT_EQ(stack[i], 0) << i;
  const MEMORY_BASIC_INFORMATION info = Query(stack);
  EXPECT_EQ(info.State, DWORD(MEM_COMMIT));
  EXPECT_EQ(info.Protect, DWORD(PAGE_READWRITE));
  EXPECT_EQ(info.Type, DWORD(MEM_PRIVATE));
  EXPECT_GE(info.RegionSize, kSize);
  stack[kSize - 1] = 1;
  EXPECT_EQ(PlatformBytesObtained(), obtained);
  EXPECT_EQ(PlatformStackBlock(0), nullptr);
  VirtualFree(stack, 0, MEM_RELEASE);
}

TEST(Files, WholeFileUpToItsLimitAgainstTheCurrentDirectory) {
  char folder[MAX_PATH] = {};
  ASSERT_NE(GetCurrentDirectoryA(MAX_PATH, folder), 0u);
  std::string expected = folder;
  if (expected.back() != '\\') expected += '\\';
  const std::string path = PlatformPathInCurrentDirectory("patchlayer-read.ini");
  EXPECT_EQ(path, expected + "patchlayer-read.ini");
  const std::string text = "[MAIN]\r\nKey=1\r\n" + std::string(5000, 'x');
  ASSERT_TRUE(WriteFile(path, text));
  std::string contents = "old";
  EXPECT_TRUE(PlatformReadFile(path, text.size(), contents));
  EXPECT_EQ(contents, text);
  EXPECT_FALSE(PlatformReadFile(path, text.size() - 1, contents));
  DeleteFileA(path.c_str());
  EXPECT_FALSE(PlatformReadFile(path, 1 << 20, contents));
}

}  // namespace
}  // namespace layertest
