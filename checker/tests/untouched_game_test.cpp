// The game folder's check on a folder whose IDE files hold the untouched game's definitions by
// kind (14,832 IDs: 14,045 plain objects, 69 of them with flag 4096, 212 vehicles, and the rest
// characters, weapons, timed objects, hierarchies and animated objects), with an archive that holds
// every model and dictionary: no error and no "will crash", only the known proposals. And inputs
// that would hang the check or make it grow: a named pipe that gta.dat names, and an archive of
// 3,000 placement entries that all point at one large text placement file, under a time and a
// memory limit.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "folder_check.h"
#include "game_folder_maker.h"

namespace fs = std::filesystem;

namespace {

// A version 2 archive whose entries have no data of their own: every entry but those given data
// lies on one shared stretch, a sector unless given (the check reads the data of placement
// entries only).
std::string NamesArchive(const std::vector<std::string>& names,
                         const std::map<std::string, std::string>& data = {},
                         std::string shared = std::string(2048, 'x')) {
  const uint32_t header = 8 + 32 * static_cast<uint32_t>(names.size());
  const uint32_t first = (header + 2047) / 2048;
  const uint32_t sharedSectors = static_cast<uint32_t>((shared.size() + 2047) / 2048);
  shared.resize(static_cast<size_t>(sharedSectors) * 2048, '\0');
  std::string dir = "VER2", bytes = shared;
  maker::Put32(dir, static_cast<uint32_t>(names.size()));
  uint32_t next = first + sharedSectors;
  for (const std::string& name : names) {
    uint32_t sector = first, sectors = sharedSectors;
    const auto own = data.find(name);
    if (own != data.end()) {
      sector = next;
      sectors = static_cast<uint32_t>((own->second.size() + 2047) / 2048);
      std::string padded = own->second;
      padded.resize(static_cast<size_t>(sectors) * 2048, '\0');
      bytes += padded;
      next += sectors;
    }
    maker::Put32(dir, sector);
    dir += static_cast<char>(sectors & 0xFF);
    dir += static_cast<char>(sectors >> 8);
    dir += std::string(2, '\0');
    std::string field = name;
    field.resize(24, '\0');
    dir += field;
  }
  dir.resize(static_cast<size_t>(first) * 2048, '\0');
  return dir + bytes;
}

struct Kind {
  const char* section;
  int count;
};

// The untouched game's definitions by kind: 14,832 IDs in all, 14,045 of them plain objects of
// which 69 carry flag 4096, and 212 vehicles. How the other 575 divide among characters, weapons,
// hierarchies, animated and timed objects is this test's own choice; only the timed objects count
// against a table, and the split keeps them as far below it as the game's.
constexpr int kObjs = 14045, kTwoMesh = 69, kCars = 212, kAll = 14832;
constexpr int kPeds = 299, kWeap = 47, kHier = 60, kAnim = 30, kTobj = kAll - kObjs - kCars - kPeds - kWeap - kHier - kAnim;
static_assert(kTobj == 139, "the rest are timed objects");

struct UntouchedGame {
  std::map<std::string, std::string> files;
  std::vector<std::string> entries;  // of models/gta3.img
  std::map<std::string, std::string> entryData;
};

UntouchedGame MakeUntouchedGame() {
  UntouchedGame g;
  std::string gtaDat = "# the data files of the game\r\n";
  auto model = [&](const std::string& name, const std::string& txd) {
    g.entries.push_back(name + ".dff");
    g.entries.push_back(txd + ".txd");
  };
  // Plain objects over a few dozen map files, as the game has them; barriers.ide's line 26 is
  // "990, bar_barrier12, fences, 73, 4100" (4100 = 4096 + 4).
  int id = 1000, twoMesh = 0;
  for (int file = 0; file < 40; ++file) {
    const std::string path = file == 0 ? "data/maps/generic/barriers.ide" : "data/maps/map" + std::to_string(file) + ".ide";
    std::string ide = "# objects\r\nobjs\r\n";
    const int count = kObjs / 40 + (file < kObjs % 40 ? 1 : 0);
    for (int i = 0; i < count; ++i, ++id) {
      if (file == 0 && i == 23) {
        ide += "990, bar_barrier12, fences, 73, 4100\r\n";
        model("bar_barrier12", "fences");
        ++twoMesh;
        --id;
        continue;
      }
      const std::string name = "obj" + std::to_string(id);
      const std::string txd = "maptxd" + std::to_string(id / 10);
      const bool two = twoMesh < kTwoMesh && i % 7 == 3;
      twoMesh += two;
      // Both line forms: ID, model, dictionary, draw distance, flags; and with the mesh count.
      if (i % 2 == 0) {
        ide += std::to_string(id) + ", " + name + ", " + txd + ", 150, " + std::to_string(two ? 4096 + 128 : 4) + "\r\n";
      } else {
        ide += std::to_string(id) + ", " + name + ", " + txd + ", 1, 299, " + std::to_string(two ? 4096 : 0) + "\r\n";
      }
      model(name, txd);
    }
    ide += "end\r\n2dfx\r\nend\r\n";
    g.files[path] = ide;
    std::string dosPath = path;
    for (char& c : dosPath) c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    gtaDat += "IDE " + dosPath + "\r\n";
  }
  EXPECT_EQ(twoMesh, kTwoMesh);
  // Timed objects, hierarchies and animated objects of the maps.
  std::string timed = "tobj\r\n", hier = "hier\r\n", anim = "anim\r\n";
  for (int i = 0; i < kTobj; ++i, ++id) {
    timed += std::to_string(id) + ", tobj" + std::to_string(i) + ", timedtxd, 1, 150, 0, 20, 6\r\n";
    model("tobj" + std::to_string(i), "timedtxd");
  }
  for (int i = 0; i < kHier; ++i, ++id) {
    hier += std::to_string(id) + ", cs_hier" + std::to_string(i) + ", cutscene\r\n";
    model("cs_hier" + std::to_string(i), "cutscene");
  }
  for (int i = 0; i < kAnim; ++i, ++id) {
    anim += std::to_string(id) + ", anim" + std::to_string(i) + ", animtxd, door, 100, 0\r\n";
    model("anim" + std::to_string(i), "animtxd");
  }
  g.files["data/maps/timed.ide"] = timed + "end\r\n" + hier + "end\r\n" + anim + "end\r\n";
  gtaDat += "IDE DATA\\MAPS\\TIMED.IDE\r\n";
  // default.dat's vehicles, characters and weapons. peds.ide begins with the null model and the
  // generic dictionary, which the game has no archive entry for.
  std::string cars = "cars\r\n";
  for (int i = 0; i < kCars; ++i) {
    cars += std::to_string(400 + i) + ", car" + std::to_string(i) + ", car" + std::to_string(i) +
            ", car, CAR, CARNAME, null, normal, 10, 0, 0, -1, 0.8, 0.8, 0\r\n";
    model("car" + std::to_string(i), "car" + std::to_string(i));
  }
  g.files["data/vehicles.ide"] = cars + "end\r\n";
  std::string peds = "peds\r\n0, null, generic, CIVMALE, STAT_COWARD, man, 0, 0, man, 0, 0, PED_TYPE_GEN\r\n";
  for (int i = 1; i < kPeds - 10; ++i) {
    peds += std::to_string(i) + ", ped" + std::to_string(i) + ", ped" + std::to_string(i) +
            ", CIVMALE, STAT_COWARD, man, 0, 0, man, 0, 0, PED_TYPE_GEN\r\n";
    model("ped" + std::to_string(i), "ped" + std::to_string(i));
  }
  for (int i = 1; i <= 10; ++i) {
    const std::string name = std::string("special") + (i < 10 ? "0" : "") + std::to_string(i);
    peds += std::to_string(289 + i) + ", " + name + ", " + name + ", CIVMALE, STAT_COWARD, man, 0, 0, man, 0, 0\r\n";
  }
  g.files["data/peds.ide"] = peds + "end\r\n";
  std::string weap = "weap\r\n";
  for (int i = 0; i < kWeap; ++i) {
    weap += std::to_string(321 + i) + ", weapon" + std::to_string(i) + ", weapon" + std::to_string(i) + ", null, 1, 50, 0\r\n";
    model("weapon" + std::to_string(i), "weapon" + std::to_string(i));
  }
  g.files["data/weapon.ide"] = weap + "end\r\n";
  g.files["data/default.dat"] = "IDE DATA\\VEHICLES.IDE\r\nIDE DATA\\PEDS.IDE\r\nIDE DATA\\WEAPON.IDE\r\n";
  // Text placements of the maps, and binary stream placements in the archive.
  std::string ipl = "inst\r\n";
  for (int i = 0; i < 300; ++i)
    ipl += std::to_string(1001 + i * 40) + ", obj" + std::to_string(1001 + i * 40) + ", 0, 1, 2, 3, 0, 0, 0, 1, -1\r\n";
  g.files["data/maps/map1.ipl"] = ipl + "end\r\ncull\r\nend\r\n";
  gtaDat += "IPL DATA\\MAPS\\MAP1.IPL\r\n";
  for (int i = 0; i < 200; ++i) {
    const std::string name = "map_stream" + std::to_string(i) + ".ipl";
    g.entries.push_back(name);
    g.entryData[name] = maker::BinaryIpl({1001 + i, 990, 2000 + i}, {400 + i % kCars, -1});
  }
  g.files["data/gta.dat"] = gtaDat;
  g.files["data/script/main.scm"] = maker::Script(150000, 4000);
  g.files["models/gta_int.img"] = maker::Archive({});
  return g;
}

fs::path Made(const std::string& name) {
  const fs::path root = fs::path(testing::TempDir()) / ("untouched-" + name);
  fs::remove_all(root);
  return root;
}

TEST(UntouchedGame, NoErrorAndOnlyTheKnownProposals) {
  const UntouchedGame g = MakeUntouchedGame();
  const fs::path root = Made("game");
  for (const auto& [path, bytes] : g.files) maker::Write(root, path, bytes);
  maker::Write(root, "models/gta3.img", NamesArchive(g.entries, g.entryData));
  const FolderReport report = CheckGameFolder(root.string());
  std::string text;
  for (const std::string& line : report.lines) text += line + "\n";
  SCOPED_TRACE(text);
  fs::remove_all(root);

  for (const Finding& f : report.findings) EXPECT_NE(f.kind, FindingKind::Crash) << f.place << ": " << f.text;
  EXPECT_EQ(text.find("will crash"), std::string::npos);
  EXPECT_EQ(text.find("generic"), std::string::npos);
  // The two-mesh objects in their own store, the rest against the table of plain objects.
  EXPECT_NE(text.find("  plain objects (objs): " + std::to_string(kObjs - kTwoMesh) + " of 14000 (the game's own)"),
            std::string::npos);
  EXPECT_NE(text.find("  objects of two meshes (objs with flag 4096): 69 of 70 (the game's own store"), std::string::npos);
  EXPECT_NE(text.find("  timed objects (tobj): " + std::to_string(kTobj) + " of 169 (the game's own)\n"), std::string::npos);
  // The known proposal: the 212 vehicle models fill their table.
  EXPECT_NE(text.find("vehicle models (cars): 212 of 212 (the game's own), within 10% of what the table holds: set "
                      "Vehicle Models=270 in [STATIC LIMITS]"),
            std::string::npos);
  EXPECT_EQ(report.lines.front().find(": close to what the game's tables hold"),
            report.lines.front().size() - std::string(": close to what the game's tables hold").size());
  int proposals = 0;
  for (const Finding& f : report.findings) proposals += f.kind == FindingKind::Proposal;
  EXPECT_EQ(proposals, 2);  // vehicle models, and the plain objects within 10% of 14000
  EXPECT_TRUE(report.faults);

  // One more two-mesh object than the store holds: said, and no key raises it.
  UntouchedGame more = MakeUntouchedGame();
  more.files["data/maps/extra.ide"] = "objs\r\n18631, mybarrier, fences, 73, 4100\r\nend\r\n";
  more.files["data/gta.dat"] += "IDE DATA\\MAPS\\EXTRA.IDE\r\n";
  more.entries.push_back("mybarrier.dff");
  const fs::path root2 = Made("more");
  for (const auto& [path, bytes] : more.files) maker::Write(root2, path, bytes);
  maker::Write(root2, "models/gta3.img", NamesArchive(more.entries, more.entryData));
  const FolderReport over = CheckGameFolder(root2.string());
  fs::remove_all(root2);
  std::string overText;
  for (const std::string& line : over.lines) overText += line + "\n";
  EXPECT_NE(overText.find("objects of two meshes (objs with flag 4096): 70 of 70"), std::string::npos) << overText;
  EXPECT_EQ(overText.find("will crash"), std::string::npos) << overText;
  more.files["data/maps/extra.ide"] = "objs\r\n18631, mybarrier, fences, 73, 4100\r\n18632, mybarrier, fences, 73, 4096\r\nend\r\n";
  for (const auto& [path, bytes] : more.files) maker::Write(root2, path, bytes);
  maker::Write(root2, "models/gta3.img", NamesArchive(more.entries, more.entryData));
  const FolderReport full = CheckGameFolder(root2.string());
  fs::remove_all(root2);
  std::string fullText;
  for (const std::string& line : full.lines) fullText += line + "\n";
  EXPECT_NE(fullText.find("objects of two meshes (objs with flag 4096): 71 of 70 (the game's own store, which no "
                          "key raises), more than the table holds"),
            std::string::npos)
      << fullText;
  EXPECT_NE(fullText.find(": the game will crash while loading"), std::string::npos) << fullText;
}

// The data files as people's mods leave them: a path with blanks, a stray "end" outside any
// section, an archive named twice; names escaped as img-console's -list shows them.
TEST(UntouchedGame, DataFilesAsModsLeaveThem) {
  const fs::path root = Made("mods");
  maker::Write(root, "data/default.dat", "");
  maker::Write(root, "data/gta.dat",
               "IMG MODELS\\GTA3.IMG\r\nIDE DATA\\MAPS\\cap - copia.ide  \r\nIPL DATA\\MAPS\\Kopia (2) map.IPL\r\n");
  maker::Write(root, "data/maps/cap - copia.ide",
               "end\r\nobjs\r\n1000, thing, things, 100, 0\r\n1001, ghost, things, 100, 0\r\nend\r\n");
  maker::Write(root, "data/maps/kopia (2) map.ipl", "inst\r\n1000, thing, 0, 1, 2, 3, 0, 0, 0, 1, -1\r\nend\r\n");
  maker::Write(root, "data/script/main.scm", maker::Script(1000, 2000));
  maker::Write(root, "models/gta_int.img", maker::Archive({{"b\xE9\x01.dff", "y"}}));
  maker::Write(root, "models/gta3.img", maker::Archive({{"thing.dff", "d"}, {"things.txd", "t"}, {"b\xE9\x01.dff", "x"}}));
  const FolderReport report = CheckGameFolder(root.string());
  fs::remove_all(root);
  std::string text;
  for (const std::string& line : report.lines) text += line + "\n";
  EXPECT_EQ(text.find("cannot be read"), std::string::npos) << text;
  EXPECT_EQ(text.find("no IDE defines"), std::string::npos) << text;
  // The one model missing (nothing places it) names each archive it looked in once.
  EXPECT_NE(text.find("  note: DATA\\MAPS\\cap - copia.ide: line 4: model ghost (ID 1001, objs) is in no loaded "
                      "archive and no MODELFILE (looked in models\\gta3.img, models\\gta_int.img); nothing places it"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("model thing"), std::string::npos) << text;
  EXPECT_NE(text.find("archive MODELS\\GTA3.IMG is loaded a second time"), std::string::npos) << text;
  EXPECT_NE(text.find("  note: b\\xe9\\x01.dff is an entry of 2 loaded archives (models\\gta3.img, models\\gta_int.img); "
                      "the game uses the one in models\\gta3.img, loaded first\n"),
            std::string::npos)
      << text;
  for (char c : text) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << text;
}

// A named pipe in gta.dat and an archive whose 3,000 placement entries point at one 8 MB text
// placement file: each a bounded piece of work, within a time and a memory limit.
TEST(UntouchedGame, PipesAndSharedEntriesNeitherHangNorGrow) {
  const fs::path root = Made("bounded");
  maker::Write(root, "data/default.dat", "");
  maker::Write(root, "data/gta.dat", "IDE DATA\\MAPS\\PIPE.IDE\r\nIMG MODELS\\MANY.IMG\r\nIDE DATA\\MAPS\\OK.IDE\r\n");
  fs::create_directories(root / "data/maps");
  ASSERT_EQ(mkfifo((root / "data/maps/pipe.ide").c_str(), 0600), 0);
  maker::Write(root, "data/maps/ok.ide", "objs\r\n1000, thing, things, 100, 0\r\nend\r\n");
  maker::Write(root, "data/script/main.scm", maker::Script(1000, 2000));
  maker::Write(root, "models/gta_int.img", maker::Archive({}));
  maker::Write(root, "models/gta3.img", maker::Archive({{"thing.dff", "d"}, {"things.txd", "t"}}));
  // 8 MB of text placements, once, and 3,000 entries that all name it.
  std::string ipl = "inst\r\n";
  while (ipl.size() < (8u << 20) - 64) ipl += "1000, thing, 0, 1.0, 2.0, 3.0, 0, 0, 0, 1, -1\r\n";
  ipl += "end\r\n";
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) names.push_back("part" + std::to_string(i) + ".ipl");
  maker::Write(root, "models/many.img", NamesArchive(names, {}, ipl));
  uint64_t folderBytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) folderBytes += e.file_size();

  // Without the sanitizers the program runs under ulimit -v; with them (their shadow memory
  // needs terabytes of addresses) its largest resident size is held to the limit instead.
#if defined(__SANITIZE_ADDRESS__)
  const std::string limit;
#else
  const std::string limit = "ulimit -v 1000000 && ";
#endif
  const std::string command = "sh -c '" + limit + "exec timeout 60 \"" + BREVANTH_CHECK + "\" \"" + root.string() +
                              "\"' > \"" + (root / "out.txt").string() + "\" 2>&1";
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ASSERT_EQ(wait4(child, &status, 0, &usage), child);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ifstream in(root / "out.txt", std::ios::binary);
  const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove_all(root);
  SCOPED_TRACE(output);
  std::printf("folder of %.1f MB: checked in %.2f s, at most %.1f MB resident\n", folderBytes / 1048576.0, seconds,
              usage.ru_maxrss / 1024.0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);  // the pipe cannot be read: the game would crash
  EXPECT_LT(seconds, 30.0);
  // Resident memory within a few times the folder's size (the sanitized build's shadow included).
  EXPECT_LT(static_cast<uint64_t>(usage.ru_maxrss) * 1024, folderBytes * 20 + (uint64_t{256} << 20));
  EXPECT_NE(output.find("DATA\\MAPS\\PIPE.IDE cannot be read (it is a named pipe, not a file)"), std::string::npos);
  EXPECT_NE(output.find("2999 placement entries hold the bytes of an entry before it, read once"), std::string::npos);
  EXPECT_NE(output.find("placement files: 3000 of 256"), std::string::npos);
}

}  // namespace
