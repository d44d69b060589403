// Paths of the game's files found in a folder whose names differ in letter case.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "folder.h"

namespace fs = std::filesystem;

TEST(GameFolder, FindsBackslashPathsInAnyLetterCase) {
  const fs::path root = fs::path(testing::TempDir()) / "gamedata-folder-test";
  // A failed ASSERT returns before the remove_all at the end, so a folder left by an earlier run
  // is cleared here first.
  fs::remove_all(root);
  fs::create_directories(root / "data" / "maps" / "LA");
  std::ofstream(root / "data" / "maps" / "LA" / "lan.IDE") << "objs\nend\n";
  std::ofstream(root / "data" / "Exact.txt") << "exact";
  // Differs from the file above only in case, so the test needs a file system that keeps both
  // names apart.
  std::ofstream(root / "data" / "exact.TXT") << "other";

  gamedata::GameFolder folder(root);
  fs::path found;
  ASSERT_TRUE(folder.Find("DATA\\MAPS\\LA\\LAn.ide", found));
  EXPECT_EQ(found, root / "data" / "maps" / "LA" / "lan.IDE");
  ASSERT_TRUE(folder.Find("data/maps//la\\.\\LAN.IDE", found));
  EXPECT_EQ(found, root / "data" / "maps" / "LA" / "lan.IDE");
  ASSERT_TRUE(folder.Find("data\\maps\\la\\lan.ide  ", found));  // blanks at the end do not count
  // Two names that differ only in case: the exact one first.
  ASSERT_TRUE(folder.Find("data\\exact.TXT", found));
  EXPECT_EQ(found.filename(), "exact.TXT");
  ASSERT_TRUE(folder.Find("data\\Exact.txt", found));
  EXPECT_EQ(found.filename(), "Exact.txt");
  EXPECT_FALSE(folder.Find("data\\maps\\SF\\sfn.ide", found));
  EXPECT_FALSE(folder.Find("", found));
  // The search starts in the folder holding the given file, here data, and can find a folder too.
  ASSERT_TRUE(folder.FindBeside(root / "data" / "Exact.txt", "MAPS", found));
  EXPECT_EQ(found, root / "data" / "maps");

  gamedata::ReadOnlyFile file;
  std::string error, bytes;
  ASSERT_TRUE(file.Open(root / "data" / "Exact.txt", error)) << error;
  EXPECT_EQ(file.Size(), 5u);
  // Only 3 of the 5 bytes lie from offset 2 on, so a read of 100 succeeds with those; offset 9
  // succeeds with none.
  ASSERT_TRUE(file.Read(2, 100, bytes, error));
  EXPECT_EQ(bytes, "act");
  ASSERT_TRUE(file.Read(9, 1, bytes, error));
  EXPECT_EQ(bytes, "");
  EXPECT_FALSE(file.Open(root / "data", error));
  EXPECT_FALSE(gamedata::ReadWholeFile(root / "none", bytes, error));
  // The limit of 4 is one less than the file's 5 bytes.
  EXPECT_FALSE(gamedata::ReadWholeFile(root / "data" / "Exact.txt", bytes, error, 4));
  fs::remove_all(root);
}
