// Text and paths: which text is UTF-8, how a path written in a script (UTF-8 or the ANSI code page,
// with backslashes) reaches the system, and archives in folders whose names are not ASCII.
#include "TestSupport.h"

#include <filesystem>

#include "platform.h"

#ifdef _WIN32
#include <windows.h>
#endif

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

// Windows-1252 is the ANSI code page of the cases below; on Windows it is the system's choice.
bool AnsiIsWindows1252() {
#ifdef _WIN32
  return GetACP() == 1252;
#else
  return true;
#endif
}

TEST(Text, PathsFromUtf8AndAnsiText) {
  if (!AnsiIsWindows1252()) GTEST_SKIP() << "the ANSI code page is not Windows-1252";
#ifdef _WIN32
  const std::string sep = "\\";
#else
  const std::string sep = "/";
#endif
  struct Case {
    std::string text;
    bool utf8;
    std::string path;
  };
  const Case cases[] = {
      {"\xC3\x81rea de Trabalho\\x.img", true, "\xC3\x81rea de Trabalho" + sep + "x.img"},
      {"\xC1rea de Trabalho\\x.img", false, "\xC3\x81rea de Trabalho" + sep + "x.img"},
#ifdef _WIN32
      // The wide calls take text that is not valid UTF-8 in the ANSI code page even in a UTF-8 script.
      {"\xC1rea\\caf\xE9.dff", true, "\xC3\x81rea" + sep + "caf\xC3\xA9.dff"},
#else
      // Names are bytes: a UTF-8 script's \x escapes reach the system as they are.
      {"\xC1rea\\caf\xE9.dff", true, "\xC1rea" + sep + "caf\xE9.dff"},
#endif
      {"\x80\x81\x9F", false, "\xE2\x82\xAC\xC2\x81\xC5\xB8"},
      {"a\\b/c\\\\d", true, "a" + sep + "b/c" + sep + sep + "d"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::PathFromText(c.text, c.utf8), c.path) << c.text;

  // Back to text: every byte of the code page comes back as it was; what it lacks becomes '?'.
  std::string everyByte;
  for (int b = 1; b < 256; ++b) everyByte += char(b);
  EXPECT_EQ(platform::TextFromPath(platform::AnsiToUtf8(everyByte), false), everyByte);
  EXPECT_EQ(platform::TextFromPath("\xD0\xA0\xD0\xB0\xD0\xB1.dff", false), "???.dff");
  EXPECT_EQ(platform::TextFromPath("\xD0\xA0\xD0\xB0\xD0\xB1.dff", true), "\xD0\xA0\xD0\xB0\xD0\xB1.dff");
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
  std::vector<platform::FolderItem> items;
  ASSERT_TRUE(platform::ListFolder(scratch / "*", items));
  bool listed = false;
  for (const platform::FolderItem& item : items) listed |= item.isFolder && scratch / item.name == folder;
  EXPECT_TRUE(listed) << "the folder's name as the listing gives it";
}

}  // namespace
