// Which archives the game loads, read from small game folders: the game's own two, the IMG lines
// of both data files, IMGLIST lists with and without the plug-in, IMG_Manager.ini's switch, and
// files that are missing, named twice or named in other letter cases than they have on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "archives.h"

namespace fs = std::filesystem;
using gamedata::ArchiveListLine;

namespace {

using Files = std::map<std::string, std::string>;  // path on disk -> bytes

// One run's result, flattened so that a test can check order and origin of the archives in a
// single comparison.
struct Read {
  gamedata::LoadedArchives loaded;
  fs::path root;
  std::string archives;  // "path@file:line" of each, in order, joined by blanks
  std::vector<std::string> files;  // the files read, relative to the folder
};

// Writes the files to a temporary folder, reads the archives from it and flattens the result. The
// folder is left in place, since found paths in the result point into it.
Read ReadFolder(const std::string& name, const Files& files) {
  Read r;
  r.root = fs::path(testing::TempDir()) / ("gamedata-archives-" + name);
  // Clears what an earlier run left. The cases of the switch test share one folder name, so a
  // saloader.ini from one case would otherwise still be there in the next.
  fs::remove_all(r.root);
  for (const auto& [path, bytes] : files) {
    fs::create_directories((r.root / path).parent_path());
    // The stream is a temporary that closes at the end of the statement, so the bytes are written
    // before anything reads them. Binary mode keeps each \r\n as it stands.
    std::ofstream(r.root / path, std::ios::binary) << bytes;
  }
  gamedata::GameFolder folder(r.root);
  gamedata::FolderFiles source(folder);
  r.loaded = gamedata::ReadLoadedArchives(source);
  for (const gamedata::LoadedArchive& a : r.loaded.archives) {
    r.archives += (r.archives.empty() ? "" : " ") + a.path;
    // The game's own two archives are expected without a suffix, as no data file names them.
    if (!a.namedIn.empty()) r.archives += "@" + a.namedIn + ":" + std::to_string(a.line);
  }
  // Paths relative to the folder with forward slashes let the tests compare them wherever the
  // temporary folder lies.
  for (const std::string& f : r.loaded.files) r.files.push_back(fs::u8path(f).lexically_relative(r.root).generic_string());
  return r;
}

// The base folder for every test. cutscene.img and LIST.txt differ in case from the lines that
// name them, and a.img to d.img are named but do not exist.
const Files kGame = {
    {"models/gta3.img", "VER2"},
    {"models/gta_int.img", "VER2"},
    {"data/default.dat", "IDE data\\default.ide\r\nIMG MODELS\\CUTSCENE.IMG\r\n"},
    {"data/gta.dat", "IMG models\\a.img\r\nIMGLIST data\\list.txt\r\nIMG models\\b.img\r\n"},
    {"data/LIST.txt", "# mods\r\nmodels\\c.img\r\n\r\nmodels\\d.img\r\n"},
    {"models/cutscene.img", "VER2"},
};

// Takes files by value, so kGame stays unchanged; an entry of more replaces one with the same
// path.
Files With(Files files, const Files& more) {
  for (const auto& [path, bytes] : more) files[path] = bytes;
  return files;
}

TEST(LoadedArchives, WithoutThePluginListsArePassedOver) {
  const Read r = ReadFolder("plain", kGame);
  EXPECT_FALSE(r.loaded.plugin);
  EXPECT_EQ(r.archives,
            "models\\gta3.img models\\gta_int.img MODELS\\CUTSCENE.IMG@data\\default.dat:2 "
            "models\\a.img@data\\gta.dat:1 models\\b.img@data\\gta.dat:3");
  ASSERT_EQ(r.loaded.lists.size(), 1u);
  EXPECT_EQ(r.loaded.lists[0].state, ArchiveListLine::State::kPassedOver);
  EXPECT_EQ(r.loaded.lists[0].dataFile, "data\\gta.dat");
  EXPECT_EQ(r.loaded.lists[0].line, 2u);
  // LIST.txt is absent here: a list that is passed over is not even opened.
  EXPECT_EQ(r.files, (std::vector<std::string>{"data/default.dat", "data/gta.dat"}));
  // Found in the letter case on disk; an archive that is not there has none.
  EXPECT_EQ(fs::u8path(r.loaded.archives[2].found), r.root / "models" / "cutscene.img");
  EXPECT_EQ(r.loaded.archives[3].found, "");
  ASSERT_EQ(r.loaded.dataFiles.size(), 2u);
  EXPECT_TRUE(r.loaded.dataFiles[0].read);
  EXPECT_EQ(r.loaded.dataFiles[0].lines.lines.size(), 2u);
}

TEST(LoadedArchives, WithThePluginAListsArchivesTakeItsPlace) {
  // The plug-in is listed below a comment, in a folder and in mixed case, and must still be
  // recognised.
  const Read r = ReadFolder("plugin", With(kGame, {{"saloader.ini", "; modules\r\nplugins\\Tolvane-Plugin.DLL\r\n"}}));
  EXPECT_TRUE(r.loaded.plugin);
  EXPECT_FALSE(r.loaded.builtInsOff);
  // c and d stand between a and b, where the IMGLIST line is. Their numbers are 2 and 4 because
  // the comment and the empty line of the list count as well.
  EXPECT_EQ(r.archives,
            "models\\gta3.img models\\gta_int.img MODELS\\CUTSCENE.IMG@data\\default.dat:2 "
            "models\\a.img@data\\gta.dat:1 models\\c.img@data\\list.txt:2 models\\d.img@data\\list.txt:4 "
            "models\\b.img@data\\gta.dat:3");
  ASSERT_EQ(r.loaded.lists.size(), 1u);
  EXPECT_EQ(r.loaded.lists[0].state, ArchiveListLine::State::kRead);
  // IMG_Manager.ini is read only when the plug-in is loaded; here there is none.
  EXPECT_EQ(r.files, (std::vector<std::string>{"saloader.ini", "data/default.dat", "data/gta.dat", "data/LIST.txt"}));
}

TEST(LoadedArchives, TheSwitchOfTheGamesOwnTwoCountsOnlyWithThePlugin) {
  const std::string plugin = "tolvane-plugin.dll\r\n";
  // Each case changes only the two ini files. 0x10 is 16 and switches the archives off; 256 is
  // 0x100, whose lowest 8 bits are zero, so they stay. File, section and key names also vary in
  // case.
  struct {
    const char* what;
    Files more;
    // True when gta3.img and gta_int.img are expected to be loaded.
    bool builtIns;
  } cases[] = {
      {"switched off", {{"saloader.ini", plugin}, {"img_manager.ini", "[MAIN]\r\nDisableLoadingOfHardcodedImgArchives=1\r\n"}}, false},
      {"off in hex", {{"saloader.ini", plugin}, {"IMG_Manager.ini", "[main]\r\ndisableloadingofhardcodedimgarchives = 0x10\r\n"}}, false},
      {"lowest 8 bits zero", {{"saloader.ini", plugin}, {"IMG_Manager.ini", "[MAIN]\r\nDisableLoadingOfHardcodedImgArchives=256\r\n"}}, true},
      {"no number", {{"saloader.ini", plugin}, {"IMG_Manager.ini", "[MAIN]\r\nDisableLoadingOfHardcodedImgArchives=yes\r\n"}}, true},
      {"without the plug-in", {{"IMG_Manager.ini", "[MAIN]\r\nDisableLoadingOfHardcodedImgArchives=1\r\n"}}, true},
      {"the plug-in commented out", {{"saloader.ini", ";tolvane-plugin.dll\r\n"}, {"IMG_Manager.ini", "[MAIN]\r\nDisableLoadingOfHardcodedImgArchives=1\r\n"}}, true},
  };
  for (const auto& c : cases) {
    const Read r = ReadFolder("switch", With(kGame, c.more));
    // rfind from position 0 matches only at the start, so this tests a prefix. The blank at its
    // end relies on cutscene.img following in every case.
    EXPECT_EQ(r.archives.rfind("models\\gta3.img models\\gta_int.img ", 0) == 0, c.builtIns) << c.what << ": " << r.archives;
    EXPECT_EQ(r.loaded.builtInsOff, !c.builtIns) << c.what;
  }
}

TEST(LoadedArchives, ListsMissingNamedTwiceOrWithLinesThePluginSkips) {
  // The three IMGLIST lines name a list that exists, one that does not, and the first again in
  // other letter case. The 40 x characters are the shortest line that counts as too long.
  const Read r = ReadFolder(
      "lists", With(kGame, {{"saloader.ini", "tolvane-plugin.dll\r\n"},
                            {"data/gta.dat", "IMGLIST data\\list.txt\r\nIMGLIST data\\gone.txt\r\nIMGLIST DATA\\List.TXT\r\n"},
                            {"data/LIST.txt", "models\\c.img\r\n" + std::string(40, 'x') + "\r\n"}}));
  ASSERT_EQ(r.loaded.lists.size(), 3u);
  EXPECT_EQ(r.loaded.lists[0].state, ArchiveListLine::State::kRead);
  ASSERT_EQ(r.loaded.lists[0].tooLong.size(), 1u);
  EXPECT_EQ(r.loaded.lists[0].tooLong[0].line, 2u);
  EXPECT_EQ(r.loaded.lists[1].state, ArchiveListLine::State::kUnreadable);
  EXPECT_EQ(r.loaded.lists[1].error, "no such file");
  EXPECT_EQ(r.loaded.lists[2].state, ArchiveListLine::State::kAgain);
  // Points back to the earlier list by its index in lists, not by a line number.
  EXPECT_EQ(r.loaded.lists[2].first, 0u);
  // The list's archive once.
  EXPECT_EQ(r.archives, "models\\gta3.img models\\gta_int.img MODELS\\CUTSCENE.IMG@data\\default.dat:2 "
                        "models\\c.img@data\\list.txt:1");
}

TEST(LoadedArchives, AMissingDataFileIsSaidWithWhy) {
  Files files = kGame;
  files.erase("data/gta.dat");
  const Read r = ReadFolder("missing", files);
  ASSERT_EQ(r.loaded.dataFiles.size(), 2u);
  // The entry for gta.dat exists although the file does not, so the reason can be reported.
  EXPECT_FALSE(r.loaded.dataFiles[1].read);
  EXPECT_EQ(r.loaded.dataFiles[1].error, "no such file");
  EXPECT_EQ(r.loaded.dataFiles[1].found, "");
  // A missing gta.dat costs only its own archives; those of default.dat and the game's own two are
  // still listed.
  EXPECT_EQ(r.archives, "models\\gta3.img models\\gta_int.img MODELS\\CUTSCENE.IMG@data\\default.dat:2");
}

}  // namespace
