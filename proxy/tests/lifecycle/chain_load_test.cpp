// The path a Library text names, path comparison, and the recognition of the proxy by the
// library name in its export directory, on small images built here and damaged on purpose.
#include "d3d9wrap/chain_load.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ---- a minimal 32-bit image: headers, one section holding the export directory and its name ----

constexpr uint32_t kNtAt = 0x40;
// The signature takes 4 bytes and the file header 20, so the optional header starts at 0x40 + 24 =
// 0x58.
constexpr uint32_t kOptionalAt = kNtAt + 24;
constexpr uint32_t kOptionalSize = 224;
// The section table follows the optional header directly: 0x58 + 224 = 0x138. Its single 40-byte
// entry ends at 0x160, well before the section data at 0x200.
constexpr uint32_t kSectionTableAt = kOptionalAt + kOptionalSize;
constexpr uint32_t kSectionRva = 0x1000;
constexpr uint32_t kSectionFileAt = 0x200;
constexpr uint32_t kSectionRawSize = 0x200;
// An export directory is 40 (0x28) bytes long, so the name begins right behind it.
constexpr uint32_t kNameOffset = 0x28;  // the name's place in the section

void Put16(std::vector<uint8_t>& b, uint32_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, uint32_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Addresses in the image map to the file as address - 0x1000 + 0x200: the name at address 0x1028
// lies at file offset 0x228. The name and its terminator must fit in the 0x200 - 0x28 = 472 bytes
// left in the section, as the copy has no check of its own.
std::vector<uint8_t> Image(const std::string& exportName) {
  std::vector<uint8_t> b(kSectionFileAt + kSectionRawSize, 0);
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 0x3C, kNtAt);
  std::memcpy(&b[kNtAt], "PE\0\0", 4);
  Put16(b, kNtAt + 4, 0x14C);                  // i386
  Put16(b, kNtAt + 6, 1);                      // one section
  Put16(b, kNtAt + 20, kOptionalSize);
  Put16(b, kOptionalAt, 0x10B);                // 32-bit optional header
  Put32(b, kOptionalAt + 92, 16);              // data directories
  Put32(b, kOptionalAt + 96, kSectionRva);     // exports: address, size
  Put32(b, kOptionalAt + 100, 0x40);
  std::memcpy(&b[kSectionTableAt], ".edata\0\0", 8);
  Put32(b, kSectionTableAt + 8, kSectionRawSize);   // size in memory
  Put32(b, kSectionTableAt + 12, kSectionRva);
  Put32(b, kSectionTableAt + 16, kSectionRawSize);  // size in the file
  Put32(b, kSectionTableAt + 20, kSectionFileAt);
  Put32(b, kSectionFileAt + 12, kSectionRva + kNameOffset);  // the export directory's name
  std::memcpy(&b[kSectionFileAt + kNameOffset], exportName.c_str(), exportName.size() + 1);
  return b;
}

// The sum is taken in 64 bits because a damaged header can ask for an offset such as 0xFFFFFFF0,
// where a 32-bit sum could wrap round to a small number and pass the check. A refused read leaves
// the buffer untouched.
bool ReadBytes(void* context, uint32_t offset, void* buffer, uint32_t size) {
  const auto& file = *static_cast<const std::vector<uint8_t>*>(context);
  if (uint64_t(offset) + size > file.size()) return false;
  std::memcpy(buffer, file.data() + offset, size);
  return true;
}

// The file is taken by value, which gives the reader a non-const vector to point at for as long as
// the call lasts.
bool IsProxy(std::vector<uint8_t> file) { return IsProxyImage(ReadBytes, &file); }

TEST(ProxyImage, KnownByTheLibraryNameInItsExportDirectoryAlone) {
  EXPECT_TRUE(IsProxy(Image(kProxyExportName)));
  EXPECT_TRUE(IsProxy(Image("RIDGEMARK-PROXY.DLL")));
  // The near misses are one letter short, one letter long and without an extension, so neither a
  // prefix match nor a match of the stem is enough.
  for (const char* other : {"d3d9.dll", "ridgemark-proxy.dl", "ridgemark-proxy.dll2",
                            "ridgemark-proxy", ""}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(IsProxy(Image(other)));
  }
}

// Every cut of the file, and every damage to a field the reading follows, reads as "not the
// proxy" without reading outside the file (the reader refuses, the sanitizers watch the rest).
TEST(ProxyImage, DamagedOrForeignFilesAreNotTheProxy) {
  const std::vector<uint8_t> good = Image(kProxyExportName);
  // The end includes the terminator. The longest cut in the loop therefore holds the whole name
  // but not its zero byte, and still has to be refused.
  const uint32_t nameEnd = kSectionFileAt + kNameOffset + (std::strlen(kProxyExportName) + 1);
  for (uint32_t size = 0; size < nameEnd; ++size) {
    SCOPED_TRACE(size);
    EXPECT_FALSE(IsProxy(std::vector<uint8_t>(good.begin(), good.begin() + size)));
  }
  // The section header still promises 0x200 bytes here although the file stops after the name:
  // only the bytes that are needed have to exist.
  EXPECT_TRUE(IsProxy(std::vector<uint8_t>(good.begin(), good.begin() + nameEnd)));

  // One overwritten field: the low 1, 2 or 4 bytes of the value go to the offset, lowest byte
  // first. Another width would change nothing, and the case would then fail.
  struct Damage {
    const char* what;
    uint32_t at;
    uint32_t value;
    int bytes;
  };
  // Most cases sit just past a limit. The export entry occupies bytes 96 to 103 of the optional
  // header, so a header size of 96 ends right before it. A size of 0xFF00 moves the section table
  // to 0x58 + 0xFF00 = 0xFF58, beyond this 0x400-byte file. Exports at 0x11FF leave one byte of
  // the section for a 40-byte directory. The shortened section loses only the name's terminator,
  // which is still present in the file.
  const Damage damages[] = {
      {"no MZ", 0, 'X', 1},
      {"no PE signature", kNtAt, 'X', 1},
      {"new header far away", 0x3C, 0xFFFFFFF0u, 4},
      {"new header past the end", 0x3C, 0x10000, 4},
      {"64-bit optional header", kOptionalAt, 0x20B, 2},
      {"optional header too short for the exports", kNtAt + 20, 96, 2},
      {"no data directories", kOptionalAt + 92, 0, 4},
      {"no sections", kNtAt + 6, 0, 2},
      {"too many sections", kNtAt + 6, 0xFFFF, 2},
      {"section table past the end", kNtAt + 20, 0xFF00, 2},
      {"no export directory", kOptionalAt + 96, 0, 4},
      {"exports outside every section", kOptionalAt + 96, 0x5000, 4},
      {"exports at the section's last byte", kOptionalAt + 96, kSectionRva + kSectionRawSize - 1, 4},
      {"section data past the end of the file", kSectionTableAt + 20, 0xFFFFFF00u, 4},
      {"section shorter in the file than the name", kSectionTableAt + 16,
       kNameOffset + (std::strlen(kProxyExportName) + 1) - 1, 4},
      {"name outside every section", kSectionFileAt + 12, 0x9000, 4},
      {"name below the section", kSectionFileAt + 12, 0x10, 4},
  };
  // Each round starts from a fresh copy, so a refusal is due to that one damage.
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::vector<uint8_t> file = good;
    if (d.bytes == 1) file[d.at] = static_cast<uint8_t>(d.value);
    if (d.bytes == 2) Put16(file, d.at, static_cast<uint16_t>(d.value));
    if (d.bytes == 4) Put32(file, d.at, d.value);
    EXPECT_FALSE(IsProxy(file));
  }
}

// A text counts as full when it starts with a drive or with a slash of either kind, and is then
// returned as written. Joined texts are not normalised either: the ".." stays in the path.
TEST(ChainLibraryPath, JoinsRelativeTextsToTheGameFolderAndKeepsFullPaths) {
  const char* folder = "C:\\Games\\San Andreas\\";
  struct Case {
    const char* text;
    const char* path;
  } const cases[] = {
      {"d3d9.dll", "C:\\Games\\San Andreas\\d3d9.dll"},
      {"enb\\d3d9.dll", "C:\\Games\\San Andreas\\enb\\d3d9.dll"},
      {"..\\other\\d3d9.dll", "C:\\Games\\San Andreas\\..\\other\\d3d9.dll"},
      {"D:\\Shaders\\d3d9.dll", "D:\\Shaders\\d3d9.dll"},
      {"d:/shaders/d3d9.dll", "d:/shaders/d3d9.dll"},
      {"\\\\server\\share\\d3d9.dll", "\\\\server\\share\\d3d9.dll"},
      {"\\Shaders\\d3d9.dll", "\\Shaders\\d3d9.dll"},
      {"/Shaders/d3d9.dll", "/Shaders/d3d9.dll"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char path[kLibraryPathSize];
    ASSERT_TRUE(ChainLibraryPath(folder, c.text, path));
    EXPECT_STREQ(path, c.path);
  }
}

TEST(ChainLibraryPath, RefusesAPathThatDoesNotFit) {
  const std::string folder = "C:\\game\\";
  char path[kLibraryPathSize];
  // The folder has 8 characters, so the joined path is kLibraryPathSize - 1 long and its
  // terminator takes the last byte. One more letter has to fail and leave an empty string, not a
  // shortened path.
  const std::string fits(kLibraryPathSize - 1 - folder.size(), 'a');
  ASSERT_TRUE(ChainLibraryPath(folder.c_str(), fits.c_str(), path));
  EXPECT_EQ(std::strlen(path), kLibraryPathSize - 1);
  EXPECT_FALSE(ChainLibraryPath(folder.c_str(), (fits + "a").c_str(), path));
  EXPECT_STREQ(path, "");
  // These are 3 + (kLibraryPathSize - 3) characters, one too many once the terminator is counted.
  // The limit thus also holds for a path that is not joined to the folder.
  const std::string full = "C:\\" + std::string(kLibraryPathSize - 3, 'a');
  EXPECT_FALSE(ChainLibraryPath(folder.c_str(), full.c_str(), path));
}

// The shortened name is tried on both sides, because a comparison that stops at the end of either
// text would accept one of the two orders.
TEST(SameFilePath, IgnoresLetterCaseAndSlashKindOnly) {
  EXPECT_TRUE(SameFilePath("C:\\Game\\d3d9.dll", "c:\\GAME\\D3D9.DLL"));
  EXPECT_TRUE(SameFilePath("C:\\Game\\d3d9.dll", "C:/Game/d3d9.dll"));
  EXPECT_FALSE(SameFilePath("C:\\Game\\d3d9.dll", "C:\\Game\\d3d9.dl"));
  EXPECT_FALSE(SameFilePath("C:\\Game\\d3d9.dl", "C:\\Game\\d3d9.dll"));
  EXPECT_FALSE(SameFilePath("C:\\Game\\d3d9.dll", "C:\\Game\\d3d8.dll"));
  EXPECT_TRUE(SameFilePath("", ""));
}

// The shipped sample has the section with every key, switched off.
TEST(Direct3DSection, SampleFileNamesEveryKeySwitchedOff) {
  std::ifstream in(KIT_SAMPLE_INI, std::ios::binary);
  ASSERT_TRUE(in.good()) << KIT_SAMPLE_INI;
  std::stringstream text;
  text << in.rdbuf();
  const std::string sample = text.str();
  const size_t begin = sample.find(std::string("\n[") + kDirect3DSection + "]");
  ASSERT_NE(begin, std::string::npos);
  // If no section follows, find returns npos; the length is then huge and substr cuts it at the
  // end of the text.
  const std::string section = sample.substr(begin, sample.find("\n[", begin + 1) - begin);
  // The count is pinned, so adding a key fails here until this number is changed too.
  ASSERT_EQ(kDirect3DKeyCount, 1u);
  for (uint32_t i = 0; i < kDirect3DKeyCount; ++i)
    EXPECT_NE(section.find(std::string("\n;") + kDirect3DKeys[i] + "=\n"), std::string::npos)
        << kDirect3DKeys[i];
}

}  // namespace
