// What the sync costs. A start with nothing changed: 100 mod folders of 100 files each (10,000 in
// all) already in, at most 5 ms (the median of 21 runs). An install: a mod folder of 1,000
// replacements of 2 to 20 KB into an archive of 16,000 entries, against importing the same files
// into a copy of the archive with one batch and no mod (at most 1.3 times its time; the median of
// five runs each, on fresh copies). Run with `ctest -L bench` (the figures mean something in a
// release build).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ImgArchive.h"
#include "ModSync.h"
#include "SyncPlatform.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Write(const fs::path& path, std::size_t length, std::mt19937& rng) {
  fs::create_directories(path.parent_path());
  std::vector<char> bytes(length);
  for (char& c : bytes) c = char(rng());
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  // Copied in a while ago, as a player's mods are.
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

// A game folder whose gta3.img holds 16,000 entries of 2 to 20 KB.
bool MakeGame(const fs::path& game, std::mt19937& rng) {
  fs::remove_all(game);
  fs::create_directories(game / "models");
  fs::create_directories(game / "data");
  std::ofstream(game / "data" / "gta.dat").put('\n');
  for (const char* name : {"gta3.img", "gta_int.img"}) {
    img::ImgArchive a;
    if (!a.Create((game / "models" / name).string(), 2) || !a.BeginChanges()) return false;
    const int count = std::string(name) == "gta3.img" ? 16000 : 10;
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < count; ++i) {
      bytes.resize(2048 + rng() % 18432);
      for (auto& b : bytes) b = std::uint8_t(rng());
      if (a.AddFile("entry" + std::to_string(i) + ".dff", bytes.data(), bytes.size()) == a.EndOfEntries()) return false;
    }
    if (!a.EndChanges()) return false;
  }
  return true;
}

}  // namespace

int main() {
  const fs::path root = fs::temp_directory_path() / "modsync-bench";
  std::mt19937 rng(44);
  bool failed = false;

  // A start with nothing changed.
  const fs::path game = root / "game";
  if (!MakeGame(game, rng)) return 1;
  for (int m = 0; m < 100; ++m)
    for (int f = 0; f < 100; ++f)
      Write(game / "mods" / ("Mod " + std::to_string(m)) / (f % 3 ? "sub" : "") / ("m" + std::to_string(m) + "f" +
                                                                                    std::to_string(f) + ".dff"),
            64 + rng() % 512, rng);
  modsync::Report first = modsync::SyncMods(game.string());
  if (first.failed) {
    std::fprintf(stderr, "%s", first.Text().c_str());
    return 1;
  }
  std::vector<double> times;
  for (int run = 0; run < 24; ++run) {
    const Clock::time_point start = Clock::now();
    const modsync::Report r = modsync::SyncMods(game.string());
    const double t = Seconds(start);
    if (run >= 3) times.push_back(t);  // the first ones warm the system's caches
    if (r.failed) failed = true;
    if (run == 23) std::printf("%s", r.lines[0].c_str());
  }
  const double still = Median(times);
  // Of it, the scan of the mods' folders: each file's name, size and time.
  std::vector<double> floor;
  for (int run = 0; run < 21; ++run) {
    const Clock::time_point start = Clock::now();
    std::vector<modsync::sys::File> files;
    std::string unreadable;
    for (int m = 0; m < 100; ++m)
      modsync::sys::ScanTree((game / "mods" / ("Mod " + std::to_string(m))).string(), 32, files, unreadable);
    floor.push_back(Seconds(start));
  }
  std::printf("\nno change, 100 mods of 10,000 files: %.2f ms (at most 5)\n", still * 1000);
  std::printf("  of which the scan of the mods' files with each one's size and time: %.2f ms\n",
              Median(floor) * 1000);

  // An install against the plain import.
  std::vector<std::pair<std::string, fs::path>> files;
  const fs::path mod = root / "big" / "mods" / "Big Mod";
  std::vector<double> plain, synced;
  for (int run = 0; run < 5; ++run) {
    const fs::path big = root / "big";
    std::mt19937 again(7);
    if (!MakeGame(big, again)) return 1;
    files.clear();
    std::mt19937 pick(9);
    for (int i = 0; i < 1000; ++i) {
      const std::string name = "entry" + std::to_string((i * 16) % 16000) + ".dff";
      Write(mod / name, 2048 + pick() % 18432, pick);
      files.push_back({name, mod / name});
    }
    fs::copy_file(big / "models" / "gta3.img", root / "plain.img", fs::copy_options::overwrite_existing);
    {
      const Clock::time_point start = Clock::now();
      img::ImgArchive a;
      if (!a.Open((root / "plain.img").string()) || !a.BeginChanges()) return 1;
      std::vector<std::pair<std::string, std::uint64_t>> plan;
      for (const auto& f : files) plan.push_back({f.first, fs::file_size(f.second)});
      a.PlanImports(plan);
      std::vector<char> bytes;
      for (const auto& f : files) {
        std::ifstream in(f.second, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (a.ImportFile(f.first, bytes.data(), bytes.size()) == a.EndOfEntries()) return 1;
      }
      if (!a.EndChanges()) return 1;
      a.Close();
      plain.push_back(Seconds(start));
    }
    const Clock::time_point start = Clock::now();
    const modsync::Report r = modsync::SyncMods(big.string());
    synced.push_back(Seconds(start));
    if (r.failed || r.lines[0].find("installed Big Mod (1000 entries into gta3.img)") == std::string::npos) {
      std::fprintf(stderr, "%s", r.Text().c_str());
      return 1;
    }
  }
  const double p = Median(plain), s = Median(synced);
  std::printf("import of 1,000 files into 16,000 entries, one batch:  %.3f s\n", p);
  std::printf("the same as a mod folder (the sync):                  %.3f s (%.2f times; at most 1.3)\n", s, s / p);
  fs::remove_all(root);
  if (failed) return 1;
  return still <= 0.005 && s <= 1.3 * p ? 0 : 1;
}
