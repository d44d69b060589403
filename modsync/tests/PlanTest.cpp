// The plan of a sync, as brevanth-check reports it: the same mods, order, targets, overlaps and
// notes as the sync itself, decided without opening any archive for changes and writing nothing.
#include <filesystem>
#include <fstream>

#include "ModSync.h"
#include "SyncTestSupport.h"

using namespace synctest;
namespace fs = std::filesystem;

namespace {

// "archive: entry<-file (replaces)" of every entry of a mod, in the plan's order.
std::vector<std::string> Entries(const modsync::PlannedMod& mod) {
  std::vector<std::string> out;
  // Entries come out grouped by archive, not by file path: newobject.dff of Big Map goes into
  // gta3.img, so it is listed ahead of gta_int.img\interior.ipl.
  for (const modsync::PlannedPart& part : mod.parts)
    for (const modsync::PlannedEntry& e : part.entries)
      out.push_back(part.archive + ": " + e.name + "<-" + e.file + (e.replaces ? " (replaces)" : ""));
  return out;
}

// Paths of files and folders alike, without their contents. Sorted because the iterator promises
// no order and two listings are compared with ==.
std::vector<std::string> Files(const std::string& root) {
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

TEST(Plan, WhatTheSyncWillDoDecidedAsItDecidesAndNothingWritten) {
  Game game;
  game.Put("Better Car/infernus/a1.dff", Data(1));
  game.Put("Fast Car/A1.DFF", Data(2));
  game.Put("Fast Car/readme.txt", Data(3, 10));
  // The folder's name alone sends interior.ipl to gta_int.img, which does not hold it yet. i0.ipl
  // lies outside such a folder and goes there because that archive already has the entry.
  game.Put("Big Map/gta_int.img/interior.ipl", Data(6));
  game.Put("Big Map/i0.ipl", Data(7));
  game.Put("Big Map/newobject.dff", Data(8));
  game.Put("Long Name/" + std::string(30, 'n') + ".dff", Data(9));
  game.WriteOrder("Fast Car\r\nNo Such Mod\r\n");
  // Has to follow the last Put and WriteOrder, or the test's own files would count as written by
  // the plan.
  const std::vector<std::string> before = Files(game.root());
  img::ImgArchive holder;  // a plan that opened the archive for changes would find it held
  ASSERT_TRUE(holder.Open(game.Gta3()));

  const modsync::ModPlan plan = modsync::PlanMods(game.root());
  EXPECT_TRUE(plan.enabled);
  EXPECT_TRUE(plan.folderFound);
  EXPECT_EQ(plan.folder, "mods");
  // ASSERT, since the checks below index mods[0] to mods[3]; the mod with a problem is still
  // counted.
  ASSERT_EQ(plan.mods.size(), 4u);
  EXPECT_EQ(plan.mods[0].name, "Fast Car");  // order.txt first, then by name
  EXPECT_EQ(Entries(plan.mods[0]), (std::vector<std::string>{"models\\gta3.img: A1.DFF<-A1.DFF (replaces)"}));
  EXPECT_EQ(plan.mods[0].notInstalled, (std::vector<std::string>{"readme.txt"}));
  EXPECT_EQ(plan.mods[1].name, "Better Car");
  // The entry takes the bare file name while the file keeps its folder, joined with a backslash.
  // "infernus" names no archive, so it has no say in the target.
  EXPECT_EQ(Entries(plan.mods[1]),
            (std::vector<std::string>{"models\\gta3.img: a1.dff<-infernus\\a1.dff (replaces)"}));
  EXPECT_EQ(plan.mods[2].name, "Big Map");
  EXPECT_EQ(Entries(plan.mods[2]),
            (std::vector<std::string>{"models\\gta3.img: newobject.dff<-newobject.dff",
                                      "models\\gta_int.img: interior.ipl<-gta_int.img\\interior.ipl",
                                      "models\\gta_int.img: i0.ipl<-i0.ipl (replaces)"}));
  EXPECT_EQ(plan.mods[2].parts[0].found, game.Gta3());
  // Compared as fs::path, part by part, so a doubled separator in either string makes no
  // difference.
  EXPECT_EQ(fs::path(plan.mods[2].parts[0].entries[0].path), fs::path(game.Path("mods/Big Map/newobject.dff")));
  EXPECT_EQ(plan.mods[3].name, "Long Name");
  // 30 letters and ".dff" make 34 characters, over the limit of 23.
  EXPECT_EQ(plan.mods[3].problem,
            std::string(30, 'n') + ".dff: the name is too long for gta3.img (at most 23 characters)");
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(plan.mods[i].problem, "") << plan.mods[i].name;
  // The later mod wins: order.txt puts Fast Car first, so Better Car goes over it. Upper and lower
  // case do not matter for the match, and the name is spelled as in the winner's folder.
  EXPECT_EQ(plan.overlaps, (std::vector<std::string>{"a1.dff: Better Car over Fast Car"}));
  EXPECT_EQ(plan.notes, (std::vector<std::string>{"Fast Car: readme.txt not installed, copy by hand",
                                                  "order.txt line 2: there is no mod folder \"No Such Mod\""}));
  // Must come before the sync below, which needs to open gta3.img itself.
  holder.Close();
  EXPECT_EQ(Files(game.root()), before) << "the plan wrote into the game folder";

  // The sync does what the plan said: the winner's bytes, the new entries where the plan put them.
  game.Remove("Long Name");
  // With Long Name removed, each mod left can go in, so the report must show no failure.
  const modsync::Report r = modsync::SyncMods(game.root());
  EXPECT_FALSE(r.failed) << r.Text();
  EXPECT_NE(r.lines[0].find("; a1.dff: Better Car over Fast Car"), std::string::npos) << r.Text();
  EXPECT_TRUE(game.Read(game.Gta3()).at("a1.dff") == Stored(Data(1)));
  EXPECT_TRUE(game.Read(game.Gta3()).count("newobject.dff"));
  EXPECT_TRUE(game.Read(game.GtaInt()).at("interior.ipl") == Stored(Data(6)));
  // Installed, the same plan: the entries it added are held now, so they read as replaced.
  const modsync::ModPlan after = modsync::PlanMods(game.root());
  ASSERT_EQ(after.mods.size(), 3u);
  EXPECT_EQ(Entries(after.mods[2]),
            (std::vector<std::string>{"models\\gta3.img: newobject.dff<-newobject.dff (replaces)",
                                      "models\\gta_int.img: interior.ipl<-gta_int.img\\interior.ipl (replaces)",
                                      "models\\gta_int.img: i0.ipl<-i0.ipl (replaces)"}));
}

TEST(Plan, NoneWhenTheSyncIsOffOrThereIsNoFolder) {
  Game game;
  game.Put("A/a1.dff", Data(1));
  // The temporary stream closes at the end of the statement, so the text is on file before
  // PlanMods reads it.
  std::ofstream(game.Path("brevanth.ini")) << "[MODS]\r\nEnabled=0\r\n";
  modsync::ModPlan plan = modsync::PlanMods(game.root());
  EXPECT_FALSE(plan.enabled);
  EXPECT_TRUE(plan.mods.empty());
  // Opening the stream again replaces the whole file: Enabled=0 is gone, and the sync is on
  // without the setting.
  std::ofstream(game.Path("brevanth.ini")) << "[MODS]\r\nFolder=other\r\n";
  plan = modsync::PlanMods(game.root());
  EXPECT_TRUE(plan.enabled);
  EXPECT_EQ(plan.folder, "other");
  EXPECT_FALSE(plan.folderFound);
  // Mod A still lies in "mods", so an empty list shows that a missing named folder does not fall
  // back to the default one.
  EXPECT_TRUE(plan.mods.empty());
}

TEST(Plan, NewFilesGoIntoGta3EvenWhenTheGameDoesNotLoadIt) {
  Game game;
  game.Put("A/new.dff", Data(1));
  std::ofstream(game.Path("saloader.ini")) << "tolvane-plugin.dll\r\n";
  std::ofstream(game.Path("IMG_Manager.ini")) << "[MAIN]\r\nDisableLoadingOfHardcodedImgArchives=1\r\n";
  const modsync::ModPlan plan = modsync::PlanMods(game.root());
  ASSERT_EQ(plan.mods.size(), 1u);
  ASSERT_EQ(plan.mods[0].parts.size(), 1u);
  EXPECT_EQ(plan.mods[0].parts[0].archive, "models\\gta3.img");
  // The target stays gta3.img; this flag is how the plan tells that the game will not load it.
  EXPECT_FALSE(plan.mods[0].parts[0].loaded);
}
