// The game folder's check on small folders made here, each from a clean one with one fault put in.
// The clean folder names its files in other letter cases than they have on disk, with backslashes,
// takes a model from a MODELFILE's frames and a dictionary from TEXDICTION, and chains a txdp
// parent: it must get no finding and exit code 0.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "folder_check.h"
#include "game_folder_maker.h"

namespace fs = std::filesystem;

namespace {

// A game folder held in memory until Make writes it. Each test takes a fresh one from CleanFolder
// and edits it, so a case contains only its own difference from the clean folder.
struct Folder {
  // Keys compare by exact letter case, and operator[] on a path spelled otherwise adds a second
  // file instead of changing the first. Edits of a clean file must therefore use the spelling
  // CleanFolder gives it.
  std::map<std::string, std::string> files;  // path on disk, relative to the folder
  // A vector rather than a map because position matters: the report names a damaged entry by its
  // number, one case erases an entry by its index, and names may repeat.
  std::vector<std::pair<std::string, std::string>> gta3;  // entries of models/gta3.img
};

// The IDs are tied together across files: LAN.ipl places 1001, lan_stream0.ipl places 1000 and
// 1002 and parks a car of ID 400. Each of them has a definition, a model and a dictionary here.
// Taking one piece out turns the rest into findings, which is what the cases rely on.
Folder CleanFolder() {
  Folder f;
  f.files["data/default.dat"] =
      "# the default data\r\n"
      "IDE DATA\\DEFAULT.IDE\r\n"
      "TEXDICTION MODELS\\GENERIC\\VEHICLE.TXD\r\n"
      "MODELFILE MODELS\\GENERIC\\WHEELS.DFF\r\n"
      "COLFILE 0 MODELS\\COLL\\WEAPONS.COL\r\n";
  // Peds 0 and 290 have no model or dictionary in gta3.img, and the clean folder must still get no
  // finding, so this also tests that the check lets these two pass.
  f.files["data/Default.ide"] =
      "weap\r\n321, knife, knife, knife, 1, 50, 0\r\nend\r\n"
      "cars\r\n400, landstal, landstal, car, LANDSTAL, LANDSTK, null, normal, 10, 0, 0, -1, 0.8, 0.8, 0\r\nend\r\n"
      "peds\r\n0, null, null, CIVMALE, STAT_COWARD, man, 0, 0, man, 0, 0, PED_TYPE_GEN\r\n"
      "290, special01, special01, CIVMALE, STAT_COWARD, man, 0, 0, man, 0, 0, PED_TYPE_GEN\r\nend\r\n";
  f.files["data/gta.dat"] =
      "IDE DATA\\MAPS\\LA\\LAn.ide\r\n"
      "IPL DATA\\MAPS\\LA\\LAn.ipl\r\n"
      "SPLASH loadsc2\r\n";
  f.files["data/maps/la/lan.IDE"] =
      "objs\r\n"
      "1000, lawn1, lawntxd, 300, 0\r\n"
      "1001, wheel_rf, vehicle, 300, 0\r\n"
      "end\r\n"
      "tobj\r\n"
      "1002, lamp, lawntxd, 300, 0, 20, 6\r\n"
      "end\r\n"
      "txdp\r\n"
      "lawntxd, parkparent\r\n"
      "end\r\n";
  f.files["data/maps/la/LAN.ipl"] =
      "inst\r\n"
      "1001, wheel_rf, 0, 1.0, 2.0, 3.0, 0, 0, 0, 1, -1\r\n"
      "end\r\n";
  f.files["data/script/main.scm"] = maker::Script(1000, 3000);
  f.files["models/generic/vehicle.txd"] = "txd";
  f.files["models/generic/Wheels.dff"] = maker::ModelFile({"wheel_rf", "wheel_lf"});
  f.files["models/coll/weapons.col"] = "col";
  f.files["models/gta_int.img"] = maker::Archive({});
  // Nine entries, with ParkParent.txd at index 6. A case that appends one gets entry 10. The
  // parked car of ID -1 must not be reported as undefined.
  f.gta3 = {{"knife.dff", "d"}, {"KNIFE.TXD", "t"}, {"landstal.dff", "d"}, {"landstal.txd", "t"},
            {"lawn1.dff", "d"}, {"lawntxd.txd", "t"}, {"ParkParent.txd", "t"}, {"lamp.dff", "d"},
            {"lan_stream0.ipl", maker::BinaryIpl({1000, 1002}, {400, -1})}};
  return f;
}

// Declared here because a test that uses it stands above its definition.
void AddMods(Folder& f);

// The report together with its lines joined into one text, so that a single search can span
// several lines.
struct Result {
  FolderReport report;
  std::string text;
};

// Tests that may run at the same time need different names, since Make wipes the folder it is
// given.
fs::path FolderPath(const std::string& name) { return fs::path(testing::TempDir()) / ("folder-check-" + name); }

void Make(const Folder& f, const fs::path& root) {
  // Leftovers of an earlier run that stopped halfway would otherwise count as files of this
  // folder.
  fs::remove_all(root);
  for (const auto& [path, bytes] : f.files) maker::Write(root, path, bytes);
  // With no entries, models/gta3.img is not written at all, which is different from an archive
  // that is empty.
  if (!f.gta3.empty()) maker::Write(root, "models/gta3.img", maker::Archive(f.gta3));
}

// Writes the folder, checks it and removes it again before returning. What the caller gets is the
// report alone, so a name can be used again by a later call.
Result Check(const Folder& f, const std::string& name) {
  const fs::path root = FolderPath(name);
  Make(f, root);
  Result r{CheckGameFolder(root.string()), ""};
  // Every line gets its own line end, so an expected text can end in "\n" to pin the end of a
  // line, for example to prove that no count of notes follows the summary.
  for (const std::string& line : r.report.lines) r.text += line + "\n";
  fs::remove_all(root);
  return r;
}

// One change to the clean folder and what the report must then say. The texts are matched as plain
// substrings, so a short one can also match inside a longer line.
struct Case {
  const char* what;
  std::function<void(Folder&)> change;
  // The expected value of the report's faults flag. Notes alone leave it false, as in the case of
  // a model that nothing places.
  bool faults;
  std::vector<std::string> expected;  // texts of the report, each somewhere in it
  // Texts that must not occur. The default lets a case leave the list out.
  std::vector<std::string> absent = {};
};

// Puts a line directly under the section's header, ahead of the lines already there. Of two lines
// added to one section, the second ends up on top, and everything below moves down by one.
void AddLine(std::string& text, const std::string& section, const std::string& line) {
  const size_t at = text.find(section + "\r\n");
  // The assertion leaves only this function: the test is marked as failed and goes on with the
  // text unchanged.
  ASSERT_NE(at, std::string::npos) << section;
  // The 2 steps over the header's "\r\n", so the new line starts right after it.
  text.insert(at + section.size() + 2, line + "\r\n");
}

// The spelling on disk, as CleanFolder uses it. Reports show the spelling of the .dat file
// instead, DATA\MAPS\LA\LAn.ide, so the expected texts differ from these keys.
const std::string kIde = "data/maps/la/lan.IDE";
const std::string kIpl = "data/maps/la/LAN.ipl";

const Case kCases[] = {
    {"the clean folder", [](Folder&) {}, false,
     {": nothing found that would stop the game while it loads\n", "plain objects (objs): 2 of 14000 (the game's own)",
      "timed objects (tobj): 1 of 169", "vehicle models (cars): 1 of 212", "placement files: 1 of 256",
      "archives: 2 of 8 (the game's own table)", "main.scm, bytes): 1000 of 200000"},
     {"error", "note:"}},
    {"a placed model no archive holds",
     [](Folder& f) {
       // The dictionary lawntxd exists, so the missing model is the only thing wrong with this
       // object.
       AddLine(f.files[kIde], "objs", "1500, gone, lawntxd, 300, 0");
       AddLine(f.files[kIpl], "inst", "1500, gone, 0, 1.0, 2.0, 3.0, 0, 0, 0, 1, -1");
     },
     true,
     {": 1 model missing: the game will crash while loading",
      "  DATA\\MAPS\\LA\\LAn.ide: line 2: model gone (ID 1500, objs) is in no loaded archive and no MODELFILE (looked "
      "in models\\gta3.img, models\\gta_int.img); it is placed\n"}},
    {"a model nothing places: information only",
     [](Folder& f) { AddLine(f.files[kIde], "objs", "1500, gone, lawntxd, 300, 0"); }, false,
     {"  note: DATA\\MAPS\\LA\\LAn.ide: line 2: model gone (ID 1500, objs) is in no loaded archive",
      "nothing places it, so the game never loads it", "(1 note below)"}},
    {"a vehicle, a ped and a weapon are spawned by the game: errors though nothing places them",
     [](Folder& f) {
       AddLine(f.files["data/Default.ide"], "cars", "401, bravura, bravura, car");
       AddLine(f.files["data/Default.ide"], "peds", "7, male01, male01, CIVMALE");
       AddLine(f.files["data/Default.ide"], "weap", "322, nitestick, nitestick, 1");
     },
     true,
     {"3 models missing, 3 texture dictionaries missing",
      "DATA\\DEFAULT.IDE: line 6: model bravura (ID 401, cars) is in no loaded archive",
      "DATA\\DEFAULT.IDE: line 10: model male01 (ID 7, peds)", "DATA\\DEFAULT.IDE: line 2: model nitestick (ID 322, weap)",
      "the game spawns it"}},
    {"a placed model's dictionary, and a txdp parent of another's",
     [](Folder& f) {
       // The index counts from zero in CleanFolder's list, so an entry put in before this one
       // there would make the case erase the wrong file.
       f.gta3.erase(f.gta3.begin() + 6);  // parkparent.txd
       AddLine(f.files[kIde], "objs", "1500, lawn1, nolawn, 300, 0");
       AddLine(f.files[kIpl], "inst", "1500, lawn1, 0, 1.0, 2.0, 3.0, 0, 0, 0, 1, -1");
     },
     true,
     {"texture dictionaries missing",
      "DATA\\MAPS\\LA\\LAn.ide: line 2: texture dictionary nolawn of model lawn1 (ID 1500)",
      "DATA\\MAPS\\LA\\LAn.ide: line 3: texture dictionary parkparent (parent of lawntxd, DATA\\MAPS\\LA\\LAn.ide: "
      "line 10) of model lawn1 (ID 1000)"}},
    {"txdp parents that run in a loop",
     [](Folder& f) { AddLine(f.files[kIde], "txdp", "parkparent, lawntxd"); }, true,
     {"DATA\\MAPS\\LA\\LAn.ide: line 2: the txdp parents of lawntxd run in a loop"}},
    {"an ID out of the range of IDs, and one defined twice",
     [](Folder& f) {
       AddLine(f.files[kIde], "objs", "20000, lawn1, lawntxd, 300, 0");
       // ID 1001 belongs to wheel_rf in lan.IDE. DEFAULT.IDE is expected as the first definition,
       // although the other file is the clean one's owner of the ID, because default.dat's files
       // come before those of gta.dat.
       AddLine(f.files["data/Default.ide"], "cars", "1001, landstal, landstal, car");
     },
     true,
     {"1 ID out of range, 1 ID defined twice: the game will crash while loading",
      "DATA\\MAPS\\LA\\LAn.ide: line 2: ID 20000 (lawn1) lies outside the range of IDs, 0 to 19999 (the game's own); "
      "set ID Table=26000 in [STATIC LIMITS]",
      "DATA\\MAPS\\LA\\LAn.ide: line 4: ID 1001 (wheel_rf) is defined a second time; DATA\\DEFAULT.IDE: line 5 "
      "defines it first (landstal)"}},
    {"the range of IDs that brevanth.ini sets",
     [](Folder& f) {
       AddLine(f.files[kIde], "objs", "20000, lawn1, lawntxd, 300, 0");
       // Written with a capital B to show that the file is found in any letter case. With 30000
       // IDs, 20000 lies inside the range and the object is no finding.
       f.files["Brevanth.ini"] = "[STATIC LIMITS]\r\nID Table=30000\r\n";
     },
     false, {"nothing found"}, {"ID 20000"}},
    {"placements of IDs no IDE defines, text and binary, and a truncated binary file",
     [](Folder& f) {
       AddLine(f.files[kIpl], "inst", "5555, what, 0, 1.0, 2.0, 3.0, 0, 0, 0, 1, -1");
       // The same placement twice must give one finding that mentions 2 placements, so the summary
       // counts three IDs: 5555, 6666 and 7777.
       AddLine(f.files[kIpl], "inst", "5555, what, 0, 1.0, 2.0, 3.0, 0, 0, 0, 1, -1");
       f.gta3.push_back({"lae_stream1.ipl", maker::BinaryIpl({1000, 6666}, {7777})});
       // Sixty instances need 76 + 60 * 40 = 2476 bytes. The cut is at 2048, exactly one sector,
       // because Archive pads to whole sectors and a shorter cut would be filled up to that size
       // again.
       f.gta3.push_back({"lae_stream2.ipl", maker::BinaryIpl(std::vector<int32_t>(60, 1000)).substr(0, 2048)});
     },
     true,
     {"3 IDs placed but not defined, 1 damaged placement",
      "DATA\\MAPS\\LA\\LAn.ipl: line 2: places ID 5555 (what), which no IDE defines (2 placements of it in this file)",
      "models\\gta3.img: lae_stream1.ipl: instance 2: places ID 6666, which no IDE defines",
      "models\\gta3.img: lae_stream1.ipl: parked car 1: a parked car of ID 7777",
      "models\\gta3.img: lae_stream2.ipl: 60 instances of 40 bytes from byte 76 run past its 2048 bytes; none of them is read"},
     {"ID 1000,"}},
    {"damaged lines of IDE and IPL files",
     [](Folder& f) {
       AddLine(f.files[kIde], "objs", "x1500, lawn1");
       AddLine(f.files[kIpl], "inst", "1000, lawn1, 0, 1.0");
     },
     true,
     {"DATA\\MAPS\\LA\\LAn.ide: line 2: objs line without an ID, a model and a texture dictionary: \"x1500, lawn1\"",
      "DATA\\MAPS\\LA\\LAn.ipl: line 2: inst line with 4 of its 11 fields"}},
    {"a file the game loads that cannot be read is a finding, and the rest is still checked",
     [](Folder& f) {
       f.files["data/gta.dat"] += "IDE DATA\\MAPS\\SF\\SFn.ide\r\nIMG MODELS\\NONE.IMG\r\n";
       AddLine(f.files[kIde], "objs", "20000, lawn1, lawntxd, 300, 0");
     },
     true,
     {"file problems", "data\\gta.dat: line 4: DATA\\MAPS\\SF\\SFn.ide cannot be read (no such file)",
      "data\\gta.dat: line 5: archive MODELS\\NONE.IMG cannot be read", "ID 20000 (lawn1) lies outside"}},
    {"counts over and near the sizes in force, with the key and a value",
     [](Folder& f) {
       AddLine(f.files[kIde], "tobj", "1600, lamp, lawntxd, 300, 0, 20, 6");
       AddLine(f.files[kIde], "tobj", "1601, lamp, lawntxd, 300, 0, 20, 6");
       // Sizes chosen around the counts: 3 timed objects against 2 is over, 1 vehicle against 1 is
       // full but not over, and 1000 bytes of script against 1100 is about 91%, within the last
       // tenth.
       f.files["brevanth.ini"] =
           "[STATIC LIMITS]\r\nTimed Objects=2\r\nVehicle Models=1\r\nIDEs=abc\r\nSCM Block=1100\r\n"
           "[DYNAMIC LIMITS]\r\nIPL Files=1\r\n";
       // The second placement file inside an archive. The text file LAN.ipl does not enter this
       // count, as the clean folder's 1 of 256 shows.
       f.gta3.push_back({"lae_stream1.ipl", maker::BinaryIpl({1000})});
     },
     true,
     {"timed objects 3 of 2, vehicle models 1 of 1 (nearly full), placement files 2 of 1, mission script's main part 1000 of "
      "1100 (nearly full): the game will crash while loading",
      "  timed objects (tobj): 3 of 2 (Timed Objects=2 in brevanth.ini), more than the table holds: set Timed "
      "Objects=4 in [STATIC LIMITS]",
      "  vehicle models (cars): 1 of 1 (Vehicle Models=1 in brevanth.ini), within 10% of what the table holds: set "
      "Vehicle Models=2 in [STATIC LIMITS]",
      "  placement files: 2 of 1 (IPL Files=1 in brevanth.ini), more than the table holds: set IPL Files=3 in "
      "[DYNAMIC LIMITS]",
      "set SCM Block=1300 in [STATIC LIMITS]",
      // A value that is no number leaves the game's own size.
      "  plain objects (objs): 2 of 14000 (the game's own)"}},
    {"a mission script without its header, and one too large for the script memory",
     [](Folder& f) { f.files["data/script/main.scm"] = std::string(100, '\0'); }, true,
     {"1 file problem", "the game: data\\script\\main.scm is damaged: its header's jump to segment 2 is missing"}},
    {"a mission script whose main part is more than the script memory holds",
     [](Folder& f) { f.files["data/script/main.scm"] = maker::Script(210000, 300000); }, true,
     {"mission script's main part 210000 of 200000: the game will crash while loading",
      "set SCM Block=270000 in [STATIC LIMITS]"}},
    {"a value of brevanth.ini the proxy does not apply leaves the game's own size",
     [](Folder& f) {
       // One value is far too large and the other is zero. Both must be dropped, so ID 20000 is
       // still measured against the game's own 0 to 19999.
       f.files["brevanth.ini"] = "[STATIC LIMITS]\r\nID Table=300000000\r\nTimed Objects=0\r\n";
       AddLine(f.files[kIde], "objs", "20000, lawn1, lawntxd, 300, 0");
     },
     true, {"0 to 19999 (the game's own)", "timed objects (tobj): 1 of 169 (the game's own)"}},
    {"an archive named twice: one note, its entries once",
     [](Folder& f) { f.files["data/gta.dat"] += "IMG models\\GTA3.img\r\n"; }, false,
     {"note: data\\gta.dat: line 4: archive models\\GTA3.img is loaded a second time (built into the game loads it "
      "as models\\gta3.img)",
      "archives: 3 of 8"},
     {"is an entry of 2"}},
    {"more archives than the game's own table holds",
     [](Folder& f) {
       // Seven archives on top of gta3.img and gta_int.img make 9, one more than the 8 the table
       // holds.
       for (int i = 0; i < 7; ++i) {
         f.files["models/extra" + std::to_string(i) + ".img"] = maker::Archive({});
         f.files["data/gta.dat"] += "IMG MODELS\\EXTRA" + std::to_string(i) + ".IMG\r\n";
       }
     },
     true,
     {"archives 9 of 8: the game will crash",
      "archives: 9 of 8 (the game's own table), more than the table holds: list tolvane-plugin.dll in saloader.ini "
      "for a table of 350"}},
    {"IMGLIST without the plug-in in saloader.ini: passed over, its archives not loaded",
     [](Folder& f) {
       f.files["data/gta.dat"] += "IMGLIST data\\mods.txt\r\n";
       f.files["data/mods.txt"] = "# cars\r\nmodels\\mycars.img\r\n";
       f.files["models/MyCars.img"] = maker::Archive({{"bravura.dff", "d"}, {"bravura.txd", "t"}});
       AddLine(f.files["data/Default.ide"], "cars", "401, bravura, bravura, car");
       // The semicolon makes the line a comment, so the plug-in does not count as listed. The
       // fault comes from bravura, whose archive is then not loaded.
       f.files["saloader.ini"] = ";tolvane-plugin.dll\r\n";
     },
     true,
     {"note: data\\gta.dat: line 4: IMGLIST data\\mods.txt is passed over: saloader.ini does not list "
      "tolvane-plugin.dll",
      "model bravura (ID 401, cars) is in no loaded archive"}},
    {"IMGLIST with the plug-in: the list's archives are loaded and counted against its table",
     [](Folder& f) {
       f.files["data/gta.dat"] += "IMGLIST data\\mods.txt\r\n";
       f.files["data/mods.txt"] = "# cars\r\nmodels\\mycars.img\r\n\r\n" + std::string(40, 'x') + "\r\n";
       f.files["models/MyCars.img"] = maker::Archive({{"bravura.dff", "d"}, {"bravura.txd", "t"}, {"knife.dff", "d"}});
       AddLine(f.files["data/Default.ide"], "cars", "401, bravura, bravura, car");
       f.files["saloader.ini"] = "TOLVANE-PLUGIN.DLL\r\n";
     },
     false,
     {"note: data\\mods.txt: line 4: a name of 40 characters; the game keeps at most 39, so the plug-in skips it",
      "archives: 3 of 350 (tolvane-plugin's table)",
      "note: knife.dff is an entry of 2 loaded archives (models\\gta3.img, models\\mycars.img); the game uses the one in models\\gta3.img"},
     {"bravura"}},
    {"the built-in archives switched off in IMG_Manager.ini",
     [](Folder& f) {
       f.files["saloader.ini"] = "tolvane-plugin.dll\r\n";
       // A hexadecimal value other than zero must switch the archives off just as the plain 1 does
       // in a later test.
       f.files["img_manager.ini"] = "[MAIN]\r\nDisableLoadingOfHardcodedImgArchives=0x101\r\n";
     },
     true,
     {"model knife (ID 321, weap) is in no loaded archive and no MODELFILE (looked in no archive is loaded)",
      "archives: 0 of 350"},
     {"gta3.img"}},
    {"IMG_Manager.ini counts only with the plug-in listed",
     [](Folder& f) { f.files["IMG_Manager.ini"] = "[MAIN]\r\nDisableLoadingOfHardcodedImgArchives=1\r\n"; }, false,
     {"nothing found", "archives: 2 of 8"}},
    {"a model file's frames are its models: without the MODELFILE line the frame's model is missing",
     [](Folder& f) {
       std::string& dat = f.files["data/default.dat"];
       // Cuts from MODELFILE up to COLFILE, which works only while the COLFILE line comes after it
       // in default.dat. Wheels.dff stays on disk, so the case shows that the line, not the file,
       // supplies the model.
       dat.erase(dat.find("MODELFILE"), dat.find("COLFILE") - dat.find("MODELFILE"));
     },
     true, {"model wheel_rf (ID 1001, objs) is in no loaded archive and no MODELFILE"}},
    {"archive entries: a name without its zero, the same name in two archives",
     [](Folder& f) {
       // The archive's name field has 24 bytes, so this name leaves no room for a closing zero.
       f.gta3.push_back({std::string(24, 'n'), "x"});
       // Spelled Lawn1.dff here and lawn1.dff in gta3.img: the two must be recognised as the same
       // entry.
       f.files["models/gta_int.img"] = maker::Archive({{"Lawn1.dff", "d"}});
     },
     true,
     {"1 archive problem", "models\\gta3.img: entry 10 \"nnnnnnnnnnnnnnnnnnnnnnnn\": its name fills all 24 bytes",
      "note: lawn1.dff is an entry of 2 loaded archives (models\\gta3.img, models\\gta_int.img)"}},
};

// Runs each case on its own clean folder, so no case depends on another or on their order.
TEST(FolderCheck, EachFaultIsFoundWithItsFileAndLine) {
  int n = 0;
  for (const Case& c : kCases) {
    Folder f = CleanFolder();
    c.change(f);
    const Result r = Check(f, std::to_string(n++));
    // Puts the case's name and the whole report into any failure below, since a missing substring
    // alone would not show what was reported instead.
    SCOPED_TRACE(std::string(c.what) + "\n" + r.text);
    EXPECT_EQ(r.report.faults, c.faults);
    for (const std::string& e : c.expected) EXPECT_NE(r.text.find(e), std::string::npos) << e;
    for (const std::string& a : c.absent) EXPECT_EQ(r.text.find(a), std::string::npos) << a;
    // The summary comes first.
    EXPECT_EQ(r.report.lines.front().find(FolderPath(std::to_string(n - 1)).string() + ": "), 0u);
  }
}

// The pairs fit the count plus a quarter, rounded up to a whole number with at most two leading
// digits: 301 gives 376.25 and so 380, 13950 gives 17437.5 and so 18000, and 1 gives 1.25 and so
// 2.
TEST(FolderCheck, ProposalsGiveRoomToGrow) {
  const std::pair<int64_t, int64_t> cases[] = {{3, 4}, {301, 380}, {13950, 18000}, {212, 270}, {1, 2}, {99, 130}};
  for (auto [count, proposed] : cases) EXPECT_EQ(ProposedSize(count), proposed) << count;
}

// A tree's files with their bytes and times.
std::map<std::string, std::pair<std::string, fs::file_time_type>> Snapshot(const fs::path& root) {
  std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
  // Directories are entered too, with empty bytes. Their times change when a file is created or
  // removed in them, so even a temporary file in a sub-folder would show. The root is not among
  // the entries; a file left there appears as an extra key.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string bytes;
    if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    files[e.path().string()] = {bytes, fs::last_write_time(e.path())};
  }
  return files;
}

struct ProgramRun {
  std::string output;
  int code;
};
// Runs the real program through the shell and collects what it prints. BREVANTH_CHECK has to be a
// string literal supplied by the build, naming the program.
ProgramRun Program(const fs::path& argument) {
  // The quotes keep paths with spaces in one piece, and 2>&1 puts error output into the same text,
  // so the tests see both.
  const std::string command = std::string("\"") + BREVANTH_CHECK + "\" \"" + argument.string() + "\" 2>&1";
  // The code stays -1 if the pipe cannot be opened. A real exit code is 0 to 255, so the two
  // cannot be confused.
  ProgramRun run{"", -1};
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[1024];
    while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
    // The output is read to its end before this, because pclose waits for the program, and a
    // program blocked on a full pipe would not finish.
    const int status = pclose(pipe);
    // pclose returns a wait status, not the exit code; WEXITSTATUS has a meaning only when
    // WIFEXITED holds.
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return run;
}

TEST(BrevanthCheckFolder, TheProgramOnAFolderThenItsSettingsAndNothingWritten) {
  const fs::path root = FolderPath("program");
  Folder f = CleanFolder();
  // A signed byte ends at 127, so 300 does not fit. The folder itself is clean, which makes the
  // settings the only reason for exit code 1.
  f.files["brevanth.ini"] = "[DYNAMIC LIMITS]\r\nVehicles=300\r\n";
  Make(f, root);
  const auto before = Snapshot(root);
  ProgramRun run = Program(root);
  EXPECT_EQ(run.code, 1) << run.output;
  // Position 0: the folder's report must come before the findings of the settings.
  EXPECT_EQ(run.output.find(root.string() + ": nothing found that would stop the game while it loads\n"), 0u)
      << run.output;
  EXPECT_NE(run.output.find((root / "brevanth.ini").string() +
                            ": line 2: [DYNAMIC LIMITS] Vehicles=300: written as one signed byte"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(Snapshot(root), before) << "the check wrote into the game folder";

  // Without brevanth.ini: the folder's check alone, exit code 0.
  fs::remove(root / "brevanth.ini");
  run = Program(root);
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_EQ(run.output.find("brevanth.ini"), std::string::npos) << run.output;

  // A fault: exit code 1. The log beside the settings still gives its proposals.
  maker::Write(root, "brevanth.ini", "[DYNAMIC LIMITS]\r\nVehicles=100\r\n");
  maker::Write(root, "brevanth.log",
               "Pool use in this game (x):\r\n  Peds: 140 of 140 (100%) at 0:12:05 - full: raise Peds\r\n");
  // Replaces the whole IDE, so IDs 1000 to 1002 lose their definitions while the placement files
  // still name them. The test therefore looks for single texts and not for the complete output.
  maker::Write(root, "data/maps/la/lan.IDE", "objs\r\n30000, lawn1, lawntxd\r\nend\r\n");
  run = Program(root);
  EXPECT_EQ(run.code, 1) << run.output;
  EXPECT_NE(run.output.find("1 ID out of range"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("set Peds=280 in [DYNAMIC LIMITS]"), std::string::npos) << run.output;
  fs::remove_all(root);
}

TEST(BrevanthCheckFolder, TheModsReportWritesNothing) {
  const fs::path root = FolderPath("program-mods");
  Folder f = CleanFolder();
  AddMods(f);
  Make(f, root);
  const auto before = Snapshot(root);
  const ProgramRun run = Program(root);
  // AddMods places an undefined ID and adds a model without an IDE line, so the run ends with
  // faults.
  EXPECT_EQ(run.code, 1) << run.output;
  EXPECT_NE(run.output.find("  note: LANDSTAL.DFF: Better Car over Fast Car\n"), std::string::npos) << run.output;
  // No lock, store, record or journal beside the archives or the mods folder.
  EXPECT_EQ(Snapshot(root), before) << "the check wrote into the game folder";
  fs::remove_all(root);
}

// A mods folder as players fill it: two mods that replace the same entry, order.txt putting the
// one named later by name first, a mod in a folder of its own inside its folder with a readme, a
// sub-folder named after gta_int.img, a placement file that replaces the archive's own, and a new
// model for gta3.img that no IDE defines.
void AddMods(Folder& f) {
  // The order file carries a comment line and a comment after a name; both must be stripped for
  // Fast Car to be recognised.
  f.files["mods/order.txt"] = "; the car mods\r\nFast Car   # first, so Better Car wins\r\nBetter Car\r\n";
  f.files["mods/Better Car/LANDSTAL.DFF"] = "better";
  f.files["mods/Fast Car/Fast Car v2/landstal.dff"] = "fast";
  f.files["mods/Fast Car/Fast Car v2/readme.txt"] = "copy me";
  f.files["mods/Big Map/gta_int.img/interior.ipl"] = "inst\r\n1000, lawn1, 0, 1.0, 2.0, 3.0, 0, 0, 0, 1, -1\r\nend\r\n";
  // Has the name of an entry in gta3.img, but is a text file where that entry is binary. It places
  // ID 1500, which CleanFolder does not define.
  f.files["mods/Big Map/lan_stream0.ipl"] = "inst\r\n1500, gone, 0, 1.0, 2.0, 3.0, 0, 0, 0, 1, -1\r\nend\r\n";
  f.files["mods/New Model/newcar.dff"] = maker::ModelFile({"newcar"});
}

TEST(FolderCheck, TheModsFolderAsTheSyncWillPutItIn) {
  // One folder is edited step by step through four checks, so each step starts from everything the
  // earlier ones left in it.
  Folder f = CleanFolder();
  AddMods(f);
  const Result r = Check(f, "mods");
  SCOPED_TRACE(r.text);
  EXPECT_TRUE(r.report.faults);
  const std::string expected[] = {
      " with the 4 mods of its mods folder: 1 ID placed but not defined, 1 model of a mod no IDE defines: the game "
      "will crash while loading (2 notes below)\n",
      // Each mod in the sync's order: order.txt first, then the rest by name.
      "Mods folder, in the order the sync puts the mods in:\n"
      "  Fast Car: models\\gta3.img: replaces 1 entry (landstal.dff)\n"
      "  Better Car: models\\gta3.img: replaces 1 entry (LANDSTAL.DFF)\n"
      "  Big Map: models\\gta3.img: replaces 1 entry (lan_stream0.ipl); models\\gta_int.img: adds 1 (interior.ipl)\n"
      "  New Model: models\\gta3.img: adds 1 (newcar.dff)\n"
      "  mods\\New Model\\newcar.dff: New Model adds model newcar to models\\gta3.img, but no IDE defines it, so the "
      "game never loads it",
      "  note: LANDSTAL.DFF: Better Car over Fast Car\n",
      "  note: Fast Car: Fast Car v2\\readme.txt not installed, copy by hand\n",
      // The game with the mods in: the placement file of the mod is read in place of the archive's
      // own, and the one it adds to gta_int.img is counted.
      "  mods\\Big Map\\lan_stream0.ipl: line 2: places ID 1500 (gone), which no IDE defines\n",
      "placement files: 2 of 256",
  };
  for (const std::string& e : expected) EXPECT_NE(r.text.find(e), std::string::npos) << e;
  // The archive's own placement file is not read: the IDs it places count as placed no more.
  EXPECT_EQ(r.text.find("lan_stream0.ipl: instance"), std::string::npos);

  // The placement files the mods add count against the table: over it with the mods in.
  f.files["brevanth.ini"] = "[DYNAMIC LIMITS]\r\nIPL Files=1\r\n";
  const Result over = Check(f, "mods-over");
  EXPECT_NE(over.text.find("placement files: 2 of 1 (IPL Files=1 in brevanth.ini), more than the table holds: set "
                           "IPL Files=3 in [DYNAMIC LIMITS]"),
            std::string::npos)
      << over.text;
  // Without this the limit would stay in force and the checks below would still report a fault.
  f.files.erase("brevanth.ini");

  // A model the mod adds that an IDE defines is no finding; neither is a mod's placement of it.
  AddLine(f.files[kIde], "objs", "1500, gone, lawntxd, 300, 0");
  AddLine(f.files[kIde], "objs", "1600, newcar, lawntxd, 300, 0");
  // The mod's placement file places ID 1500, so once that ID is defined its model has to exist as
  // well, or the missing model would be the next fault.
  f.gta3.push_back({"gone.dff", "d"});
  const Result defined = Check(f, "mods-defined");
  EXPECT_FALSE(defined.report.faults) << defined.text;
  EXPECT_NE(defined.text.find(": nothing found that would stop the game while it loads (2 notes below)"), std::string::npos)
      << defined.text;
  // The model is found in gta3.img as the sync leaves it: placed, yet not missing.
  AddLine(f.files[kIpl], "inst", "1600, newcar, 0, 1.0, 2.0, 3.0, 0, 0, 0, 1, -1");
  const Result placed = Check(f, "mods-placed");
  EXPECT_FALSE(placed.report.faults) << placed.text;
}

// With the built-in archives off, the clean folder's own models are missing too, so the faults
// flag alone says nothing about the mod. The text searched for below is the actual proof.
TEST(FolderCheck, AModForAnArchiveTheGameDoesNotLoad) {
  Folder f = CleanFolder();
  f.files["saloader.ini"] = "tolvane-plugin.dll\r\n";
  f.files["IMG_Manager.ini"] = "[MAIN]\r\nDisableLoadingOfHardcodedImgArchives=1\r\n";
  f.files["mods/New Bench/bench.dff"] = "d";
  const Result r = Check(f, "mods-not-loaded");
  EXPECT_TRUE(r.report.faults);
  EXPECT_NE(r.text.find("  New Bench: models\\gta3.img: adds 1 (bench.dff)\n"
                        "  mods\\New Bench: its files go into models\\gta3.img, which the game does not load, so they "
                        "change nothing in the game\n"),
            std::string::npos)
      << r.text;
}

TEST(FolderCheck, NoModsReportWhenTheSyncIsOffOrThereIsNoFolder) {
  struct {
    const char* what;
    std::function<void(Folder&)> change;
  } cases[] = {
      {"Enabled=0", [](Folder& f) { f.files["brevanth.ini"] = "[MODS]\r\nEnabled=0\r\n"; }},
      {"another folder named in brevanth.ini", [](Folder& f) { f.files["brevanth.ini"] = "[MODS]\r\nFolder=my mods\r\n"; }},
  };
  // AddMods would bring faults if its folder were read, so a clean result proves that the mods
  // were left out of the whole check and not just out of the report.
  for (const auto& c : cases) {
    Folder f = CleanFolder();
    AddMods(f);
    c.change(f);
    const Result r = Check(f, "no-mods");
    SCOPED_TRACE(std::string(c.what) + "\n" + r.text);
    EXPECT_FALSE(r.report.faults);
    EXPECT_EQ(r.text.find("Mods folder"), std::string::npos);
    EXPECT_EQ(r.text.find(" mods of "), std::string::npos);
    // The line end right after the sentence also rules out a count of notes.
    EXPECT_NE(r.text.find(": nothing found that would stop the game while it loads\n"), std::string::npos);
  }
  // The folder brevanth.ini names is the one reported.
  Folder f = CleanFolder();
  f.files["brevanth.ini"] = "[MODS]\r\nFolder=My Mods\r\n";
  // A mod with nothing to install still counts as one, and the summary must use the singular.
  f.files["My Mods/Readme Only/read me.txt"] = "x";
  const Result r = Check(f, "other-folder");
  EXPECT_NE(r.text.find(" with the 1 mod of its My Mods folder: nothing found"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("  Readme Only: puts nothing into the archives\n"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("  note: Readme Only: read me.txt not installed, copy by hand\n"), std::string::npos) << r.text;
}

}  // namespace
