// Text and paths: which text is UTF-8, and archives in folders whose names are not ASCII.
#include "TestSupport.h"

#include <filesystem>

#include "platform.h"

using namespace imgtest;

namespace {

TEST(Text, ValidUtf8) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ASCII\\path", true},
      {"\xC3\x81rea de Trabalho", true},                     // Área
      {"\xD0\xA0\xD0\xB0\xD0\xB1", true},                    // Раб
      {"\xE2\x82\xAC" " and " "\xF0\x9F\x98\x80", true},     // a three- and a four-byte character
      {"\xC1rea de Trabalho", false},                        // Windows-1252
      {"caf\xE9", false},                                    // a lead byte at the end
      {"\xE2\x82", false},                                   // a sequence cut short
      {"\x80", false},                                       // a stray continuation byte
      {"\xC0\xAF", false},                                   // an overlong '/'
      {"\xE0\x80\xAF", false},                               // an overlong '/' in three bytes
      {"\xED\xA0\x80", false},                               // a surrogate
      {"\xF4\x90\x80\x80", false},                           // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::IsValidUtf8(c.text), c.valid) << c.text;
}

// An archive in a folder whose name has no ANSI form, created, filled, rebuilt and opened again.
TEST(Text, ArchiveInCyrillicFolder) {
  ScratchDir scratch;
  const std::string folder = scratch / "\xD0\xA0\xD0\xB0\xD0\xB1\xD0\xBE\xD1\x87\xD0\xB8\xD0\xB9 \xD1\x81\xD1\x82\xD0\xBE\xD0\xBB";
  std::filesystem::create_directories(std::filesystem::u8path(folder));
  const std::string path = folder + "/x.img";
  const Bytes data = Pattern(3000, 7);
  {
    img::ImgArchive a;
    ASSERT_TRUE(a.Create(path, 2)) << a.LastError();
    ASSERT_NE(a.ImportFile("a.dff", data.data(), data.size()), a.EndOfEntries()) << a.LastError();
    ASSERT_TRUE(a.Rebuild()) << a.LastError();
  }
  EXPECT_EQ(std::filesystem::file_size(std::filesystem::u8path(path)), 3u * 2048);
  img::ImgArchive a;
  ASSERT_TRUE(a.Open(path)) << a.LastError();
  EXPECT_EQ(Names(a), std::vector<std::string>{"a.dff"});
}

}  // namespace
