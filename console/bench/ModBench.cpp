// What a mod costs: a mod of 1,000 replacements into an archive of 16,000 entries (files as the
// game's archives hold them: models, dictionaries, collisions and placements mixed, most of 2 to
// 40 KB, some up to 1 MB), installed with -beginMod / -importFromDirectory / -endMod, against the
// same -importFromDirectory without a mod (at most 1.3 times its time), and taken out again with
// -uninstallMod (at most three times a cat of the mod's files into a new file with one flush, run
// beside it with the same files in the system's cache). Each figure is the median of five runs on
// a fresh copy of the archive, put on the disk before the clock starts. Run with `ctest -L bench`.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Console.h"
#include "GameFiles.h"
#include "commands/CommandLine.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kEntries = 16000;
constexpr std::uint32_t kModFiles = 1000;

std::string Folder() { return (fs::temp_directory_path() / "img-console-mod-bench").string(); }

std::string EntryName(std::uint32_t i) { return "entry" + std::to_string(i) + gamefiles::Kind(i); }

// A version-2 archive of kEntries entries.
bool MakeArchive(const std::string& path, std::mt19937& rng, std::mt19937_64& fill) {
  std::vector<std::pair<std::string, std::size_t>> entries;
  for (std::uint32_t i = 0; i < kEntries; ++i) entries.push_back({EntryName(i), gamefiles::Length(i, rng)});
  return gamefiles::WriteArchive(path, entries, fill);
}

void MakeMod(const std::string& folder, std::mt19937& rng, std::mt19937_64& fill) {
  fs::create_directories(folder);
  std::vector<std::uint8_t> data;
  for (std::uint32_t k = 0; k < kModFiles; ++k) {
    const std::uint32_t entry = k * (kEntries / kModFiles) + k % 2;  // of every kind
    gamefiles::Fill(data, gamefiles::Length(entry, rng), fill);
    std::FILE* f = std::fopen((folder + "/" + EntryName(entry)).c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
}

double Run(const std::vector<std::string>& lines, bool& failed) {
  std::string output;
  console::SetCapture(&output);
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& line : lines) console::ExecuteLine(line);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  console::SetCapture(nullptr);
  if (output.find("Error") != std::string::npos) {
    failed = true;
    std::printf("%s\n", output.substr(0, 2000).c_str());
  }
  return seconds;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// `cat` of the mod's files into a new file, with one flush of it to the disk. The caller removes
// the file later, so that its removal does not reach the flush of what is measured after it.
double CatIntoNewFile(const std::string& folder, const std::string& into) {
  const auto start = std::chrono::steady_clock::now();
  const int out = ::open(into.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char> buffer(1 << 17);
  for (const auto& item : fs::directory_iterator(folder)) {
    const int in = ::open(item.path().c_str(), O_RDONLY);
    for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;)
      if (::write(out, buffer.data(), std::size_t(n)) != n) break;
    ::close(in);
  }
  ::fsync(out);
  ::close(out);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  fs::remove_all(Folder());
  fs::create_directories(Folder());
  std::mt19937 rng(7);
  std::mt19937_64 fill(7);
  const std::string master = Folder() + "/master.img", archive = Folder() + "/gta3.img", mod = Folder() + "/mod",
                    cat = Folder() + "/cat.bin";
  if (!MakeArchive(master, rng, fill)) return 1;
  MakeMod(mod, rng, fill);
  console::InteractiveMode = true;
  console::BaseFolder = Folder();
  bool failed = false;
  std::vector<double> plain, install, uninstall, baseline;
  std::uint64_t kept = 0;  // the store's size with the mod in
  for (int run = 0; run < 5; ++run) {
    for (bool withMod : {false, true}) {
      fs::remove(archive + ".mods");
      fs::copy_file(master, archive, fs::copy_options::overwrite_existing);
      gamefiles::Settle(archive);
      Run({"-open \"gta3.img\""}, failed);
      if (!withMod) {
        plain.push_back(Run({"-importFromDirectory \"mod\""}, failed));
      } else {
        install.push_back(Run({"-beginMod \"bench\"", "-importFromDirectory \"mod\"", "-endMod"}, failed));
        kept = fs::file_size(archive + ".mods");
        // The mod's files are in the system's cache for both, as the install read them.
        baseline.push_back(CatIntoNewFile(mod, cat));
        uninstall.push_back(Run({"-uninstallMod \"bench\""}, failed));
        fs::remove(cat);
      }
      Run({"-close"}, failed);
    }
  }
  const double p = Median(plain), i = Median(install), u = Median(uninstall), c = Median(baseline);
  std::printf("-importFromDirectory of %u files into %u entries: %.3f s\n", kModFiles, kEntries, p);
  std::printf("the same as a mod (-beginMod ... -endMod):       %.3f s (%.2f times; at most 1.3)\n", i, i / p);
  std::printf("-uninstallMod:                                    %.3f s (%.2f times the mod's files cat into a new file"
              " with one flush, %.3f s; at most 3)\n", u, u / c, c);
  std::printf("  the store with the mod in: %.1f MB\n", double(kept) / 1e6);
  fs::remove_all(Folder());
  if (failed) return 1;
  return i <= 1.3 * p && u <= 3 * c ? 0 : 1;
}
