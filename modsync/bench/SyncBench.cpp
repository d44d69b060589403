// What the sync costs. A start with nothing changed: 100 mod folders of 100 files each (10,000 in
// all) already in, at most 5 ms (the median of 21 runs). An install: a mod folder of 1,000
// replacements into an archive of 16,000 entries, against importing the same files into a copy of
// the archive with one batch and no mod (at most 1.3 times its time; the median of five runs each,
// on fresh copies put on the disk before the clock starts). The archives and the mods hold files
// as the game's archives do (models, dictionaries, collisions and placements mixed; most of 2 to
// 40 KB, some up to 1 MB). Run with `ctest -L bench` (the figures mean something in a release
// build).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "GameFiles.h"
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

std::string EntryName(std::size_t i) { return "entry" + std::to_string(i) + gamefiles::Kind(i); }

void Write(const fs::path& path, std::size_t length, std::mt19937_64& fill) {
  fs::create_directories(path.parent_path());
  std::vector<std::uint8_t> bytes;
  gamefiles::Fill(bytes, length, fill);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(length));
  // Copied in a while ago, as a player's mods are.
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

// A game folder whose gta3.img holds 16,000 entries.
bool MakeGame(const fs::path& game, std::mt19937& rng, std::mt19937_64& fill) {
  fs::remove_all(game);
  fs::create_directories(game / "models");
  fs::create_directories(game / "data");
  std::ofstream(game / "data" / "gta.dat").put('\n');
  for (const char* name : {"gta3.img", "gta_int.img"}) {
    std::vector<std::pair<std::string, std::size_t>> entries;
    const std::size_t count = std::string(name) == "gta3.img" ? 16000 : 10;
    for (std::size_t i = 0; i < count; ++i) entries.push_back({EntryName(i), gamefiles::Length(i, rng)});
    if (!gamefiles::WriteArchive((game / "models" / name).string(), entries, fill)) return false;
  }
  return true;
}

// The game folder's archives as `master` has them, with no mod in and no record of the sync.
void CopyGame(const fs::path& master, const fs::path& game) {
  for (const char* name : {"gta3.img", "gta_int.img"}) {
    fs::remove(game / "models" / (std::string(name) + ".mods"));
    fs::copy_file(master / "models" / name, game / "models" / name, fs::copy_options::overwrite_existing);
    gamefiles::Settle(game / "models" / name);
  }
  fs::remove(game / "mods.sync");
}

}  // namespace

int main() {
  const fs::path root = fs::temp_directory_path() / "modsync-bench";
  std::mt19937 rng(44);
  std::mt19937_64 fill(44);
  bool failed = false;

  // A start with nothing changed: mods of new files and of replacements, half of each.
  const fs::path game = root / "game";
  if (!MakeGame(game, rng, fill)) return 1;
  for (int m = 0; m < 100; ++m)
    for (int f = 0; f < 100; ++f) {
      const std::size_t kind = f % 2 ? std::size_t(f) : std::size_t(m * 100 + f);
      const std::string name = f % 2 ? "m" + std::to_string(m) + "f" + std::to_string(f) + gamefiles::Kind(kind)
                                     : EntryName(kind);
      Write(game / "mods" / ("Mod " + std::to_string(m)) / (f % 3 ? "sub" : "") / name, gamefiles::Length(kind, rng),
            fill);
    }
  modsync::Report first = modsync::SyncMods(game.string());
  if (first.failed) {
    std::fprintf(stderr, "%s", first.Text().c_str());
    return 1;
  }
  // On the disk, as a player's mods are by the next start: no write-back of them runs beside it.
  const int mods = ::open((game / "mods").c_str(), O_RDONLY | O_DIRECTORY);
  if (mods >= 0) {
    ::syncfs(mods);
    ::close(mods);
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
  std::vector<double> scan;
  for (int run = 0; run < 21; ++run) {
    const Clock::time_point start = Clock::now();
    std::vector<modsync::sys::File> files;
    std::string unreadable;
    for (int m = 0; m < 100; ++m)
      modsync::sys::ScanTree((game / "mods" / ("Mod " + std::to_string(m))).string(), 32, files, unreadable);
    scan.push_back(Seconds(start));
  }
  std::printf("\nno change, 100 mods of 10,000 files: %.2f ms (at most 5)\n", still * 1000);
  std::printf("  of which the scan of the mods' files with each one's size and time: %.2f ms\n", Median(scan) * 1000);
  fs::remove_all(game);

  // An install against the plain import.
  const fs::path master = root / "master", big = root / "big", mod = big / "mods" / "Big Mod";
  std::mt19937 again(7);
  if (!MakeGame(master, again, fill)) return 1;
  fs::create_directories(big / "models");
  fs::copy(master / "data", big / "data", fs::copy_options::recursive);
  std::vector<std::pair<std::string, fs::path>> files;
  for (std::size_t i = 0; i < 1000; ++i) {
    const std::size_t entry = i * 16 + i % 2;  // of every kind
    const std::string name = EntryName(entry);
    Write(mod / name, gamefiles::Length(entry, again), fill);
    files.push_back({name, mod / name});
  }
  std::vector<double> plain, synced;
  for (int run = 0; run < 5; ++run) {
    CopyGame(master, big);
    fs::copy_file(master / "models" / "gta3.img", root / "plain.img", fs::copy_options::overwrite_existing);
    gamefiles::Settle(root / "plain.img");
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
