// The console's text and folder calls: how a path written in a script (UTF-8 or the ANSI code
// page, with backslashes) reaches the system and comes back as text, and folders whose names are
// not ASCII as a listing gives them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ConsolePlatform.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace {

// Windows-1252 is the ANSI code page of the cases below; on Windows it is the system's choice.
bool AnsiIsWindows1252() {
#ifdef _WIN32
  return GetACP() == 1252;
#else
  return true;
#endif
}

TEST(ConsolePlatform, PathsFromUtf8AndAnsiText) {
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

// A folder whose name has no ANSI form, made with the console's call and found by its listing
// under the name it was given.
TEST(ConsolePlatform, FolderOfCyrillicNameIsMadeAndListed) {
  const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() / ("img-console-platform-" + std::to_string(getpid()));
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch);
#ifdef _WIN32
  const std::string sep = "\\";
#else
  const std::string sep = "/";
#endif
  const std::string base = scratch.u8string() + sep;
  const std::string name = "\xD0\xA0\xD0\xB0\xD0\xB1\xD0\xBE\xD1\x87\xD0\xB8\xD0\xB9 \xD1\x81\xD1\x82\xD0\xBE\xD0\xBB";
  EXPECT_TRUE(platform::CreateFolderWithParents(base + name + sep + "inner"));
  EXPECT_FALSE(platform::CreateFolderWithParents(base + name)) << "it exists already";
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::u8path(base + name + sep + "inner")));
  std::filesystem::create_directories(scratch / "plain");
  std::FILE* file = platform::OpenStream(base + "file.txt", "wb");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  std::vector<platform::FolderItem> items;
  ASSERT_TRUE(platform::ListFolder(base + "*", items));
  int found = 0;
  for (const platform::FolderItem& item : items) {
    if (item.name == name || item.name == "plain") found += item.isFolder ? 1 : 100;
    if (item.name == "file.txt") found += item.isFolder ? 100 : 10;
  }
  EXPECT_EQ(found, 12) << "the two folders and the file, each of its kind";
  EXPECT_FALSE(platform::ListFolder(base + "no such folder" + sep + "*", items));
  std::filesystem::remove_all(scratch);
}

}  // namespace
