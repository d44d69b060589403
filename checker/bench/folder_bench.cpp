// The game folder's check on a folder of the real one's size: an archive of 16,000 entries, 250 IDE
// and IPL text files of 50,000 lines in all, 700 binary placement files with 100,000 instances.
// Then the same with a mods folder of 100 mods of 101 files each. Prints the time of the best of
// five checks of each and fails when one is 0.5 s or more.
//
//   folder_check_bench <scratch folder>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "../tests/game_folder_maker.h"
#include "folder_check.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: folder_check_bench <scratch folder>\n");
    return 2;
  }
  const fs::path root = argv[1];
  fs::remove_all(root);
  // 125 IDE files of 100 objects each, 125 text IPLs of 300 instances each: 50,250 lines in all.
  const int kIdeFiles = 125, kPerFile = 100, kPlaced = 300, kBinaryFiles = 700, kInstances = 100000;
  std::string gta = "# made for the benchmark\n";
  std::vector<std::pair<std::string, std::string>> entries;
  for (int f = 0; f < kIdeFiles; ++f) {
    std::string ide = "objs\n", ipl = "inst\n";
    for (int i = 0; i < kPerFile; ++i) {
      const int id = 1000 + f * kPerFile + i;
      const std::string model = "m" + std::to_string(id);
      ide += std::to_string(id) + ", " + model + ", t" + std::to_string(id / 50) + ", 300, 0\n";
      entries.emplace_back(model + ".dff", "");
      if (id % 50 == 0) entries.emplace_back("t" + std::to_string(id / 50) + ".txd", "");
    }
    for (int i = 0; i < kPlaced; ++i) {
      const int id = 1000 + f * kPerFile + i % kPerFile;
      ipl += std::to_string(id) + ", m" + std::to_string(id) + ", 0, 1.5, 2.5, 3.5, 0, 0, 0, 1, -1\n";
    }
    ide += "end\n";
    ipl += "end\n";
    maker::Write(root, "data/maps/f" + std::to_string(f) + ".ide", ide);
    maker::Write(root, "data/maps/f" + std::to_string(f) + ".ipl", ipl);
    gta += "IDE DATA\\MAPS\\F" + std::to_string(f) + ".IDE\nIPL DATA\\MAPS\\F" + std::to_string(f) + ".IPL\n";
  }
  for (int b = 0; b < kBinaryFiles; ++b) {
    std::vector<int32_t> ids;
    for (int i = b * kInstances / kBinaryFiles; i < (b + 1) * kInstances / kBinaryFiles; ++i)
      ids.push_back(1000 + i % (kIdeFiles * kPerFile));
    entries.emplace_back("f" + std::to_string(b) + "_stream0.ipl", maker::BinaryIpl(ids));
  }
  for (int i = 0; entries.size() < 16000; ++i) entries.emplace_back("extra" + std::to_string(i) + ".col", "");
  // Entries of sizes the game's have: a few sectors each (written as holes, so the file is quick).
  maker::Write(root, "models/gta3.img", maker::Archive(entries));
  maker::Write(root, "models/gta_int.img", maker::Archive({}));
  maker::Write(root, "data/default.dat", "");
  maker::Write(root, "data/gta.dat", gta);
  maker::Write(root, "data/script/main.scm", maker::Script(150000, 3000000));
  // Tables large enough for all of it.
  maker::Write(root, "brevanth.ini", "[DYNAMIC LIMITS]\nIPL Files=1000\n[STATIC LIMITS]\nIDEs=30000\n");

  // The best of five checks; false when the folder has faults (it should have none).
  auto bestOfFive = [&](double& best, const char* what) {
    best = 1e9;
    FolderReport report;
    for (int run = 0; run < 5; ++run) {
      const auto start = std::chrono::steady_clock::now();
      report = CheckGameFolder(root.string());
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      best = std::min(best, took.count());
    }
    std::printf("%s\n%s: %.3f s (best of 5)\n", report.lines.front().c_str(), what, best);
    if (!report.faults) return true;
    std::printf("FAIL: the benchmark's folder should have no faults\n");
    for (const std::string& line : report.lines) std::printf("%s\n", line.c_str());
    return false;
  };
  char what[256];
  std::snprintf(what, sizeof what,
                "check of a folder with %zu archive entries, %d text files, %d binary placement files of %d instances",
                entries.size(), 2 * kIdeFiles, kBinaryFiles, kInstances);
  double best = 0, withMods = 0;
  bool clean = bestOfFive(best, what);
  // The same with a mods folder of 100 mods, each replacing 100 models and bringing a readme: the
  // sync's plan of 10,100 files, and the archive as it will be.
  const int kMods = 100, kModFiles = 100;
  for (int m = 0; m < kMods && clean; ++m) {
    const std::string mod = "mods/Mod " + std::to_string(m) + "/";
    for (int i = 0; i < kModFiles; ++i) maker::Write(root, mod + "m" + std::to_string(1000 + m * kModFiles + i) + ".dff", "d");
    maker::Write(root, mod + "readme.txt", "r");
  }
  if (clean) clean = bestOfFive(withMods, "the same with 100 mods of 101 files each in the mods folder");
  fs::remove_all(root);
  if (!clean) return 1;
#if defined(__SANITIZE_ADDRESS__)
  // A build with the sanitizers runs several times slower: its time says nothing about a player's.
  std::printf("(built with AddressSanitizer: the time is not judged; run it in build/release)\n");
  return 0;
#endif
  if (best >= 0.5 || withMods >= 0.5) {
    std::printf("FAIL: 0.5 s or more\n");
    return 1;
  }
  return 0;
}
