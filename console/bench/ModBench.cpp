// What a mod costs: a mod of 1,000 replacements of 2 to 20 KB into an archive of 16,000 entries,
// installed with -beginMod / -importFromDirectory / -endMod, against the same -importFromDirectory
// without a mod (at most 1.3 times its time), and taken out again with -uninstallMod (at most three
// times a cat of the bytes kept for it, plus one flush of them to the disk). Each figure is the
// median of five runs on a fresh copy of the archive. Run with `ctest -L bench`.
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
#include "commands/CommandLine.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kEntries = 16000;
constexpr std::uint32_t kModFiles = 1000;

std::string Folder() { return (fs::temp_directory_path() / "img-console-mod-bench").string(); }

std::string EntryName(std::uint32_t i) { return "entry" + std::to_string(i) + ".dff"; }

// A version-2 archive of kEntries entries of 2 to 20 KB.
void MakeArchive(const std::string& path, std::mt19937& rng) {
  const std::uint32_t first = (8 + 32 * kEntries + 2047) / 2048;
  std::vector<unsigned char> head(first * 2048ull, 0);
  std::memcpy(head.data(), "VER2", 4);
  std::memcpy(head.data() + 4, &kEntries, 4);
  std::uint32_t at = first;
  std::vector<std::uint16_t> sizes;
  for (std::uint32_t i = 0; i < kEntries; ++i) {
    unsigned char* r = head.data() + 8 + 32 * i;
    const std::uint16_t size = std::uint16_t(1 + rng() % 10);
    std::memcpy(r, &at, 4);
    std::memcpy(r + 4, &size, 2);
    std::snprintf(reinterpret_cast<char*>(r + 8), 24, "%s", EntryName(i).c_str());
    sizes.push_back(size);
    at += size;
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(head.data(), 1, head.size(), f);
  std::vector<unsigned char> data(20 * 2048);
  for (std::uint32_t i = 0; i < kEntries; ++i) {
    std::memset(data.data(), int(i % 251) + 1, sizes[i] * 2048u);
    std::fwrite(data.data(), 1, sizes[i] * 2048u, f);
  }
  std::fclose(f);
}

void MakeMod(const std::string& folder, std::mt19937& rng) {
  fs::create_directories(folder);
  std::vector<unsigned char> data(20 * 1024);
  for (std::uint32_t k = 0; k < kModFiles; ++k) {
    const std::size_t length = 2048 + rng() % (18 * 1024);
    for (std::size_t b = 0; b < length; ++b) data[b] = static_cast<unsigned char>(rng());
    std::FILE* f = std::fopen((folder + "/" + EntryName(k * (kEntries / kModFiles))).c_str(), "wb");
    std::fwrite(data.data(), 1, length, f);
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

// cat of a file's bytes to nowhere.
double Cat(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::open(path.c_str(), O_RDONLY);
  std::vector<char> buffer(1 << 17);
  while (::read(fd, buffer.data(), buffer.size()) > 0) {
  }
  ::close(fd);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// That many bytes written to a new file, a megabyte at a time (`write`), and one flush of them to
// the disk (`flush`). The write is not part of the figure; it shows what the system takes to put
// bytes into room a file did not have yet, which is where -uninstallMod puts back what it kept.
void WriteAndFlush(std::uint64_t bytes, double& write, double& flush) {
  const std::string path = Folder() + "/flush.bin";
  std::vector<char> data(bytes, 'x');
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  auto start = std::chrono::steady_clock::now();
  for (std::uint64_t at = 0; at < bytes;) {
    const ssize_t n = ::write(fd, data.data() + at, std::min<std::uint64_t>(bytes - at, 1 << 20));
    if (n <= 0) break;
    at += static_cast<std::uint64_t>(n);
  }
  write = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  start = std::chrono::steady_clock::now();
  ::fsync(fd);
  flush = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(fd);
  fs::remove(path);
}

}  // namespace

int main() {
  fs::remove_all(Folder());
  fs::create_directories(Folder());
  std::mt19937 rng(7);
  const std::string master = Folder() + "/master.img", archive = Folder() + "/gta3.img", mod = Folder() + "/mod";
  MakeArchive(master, rng);
  MakeMod(mod, rng);
  console::InteractiveMode = true;
  console::BaseFolder = Folder();
  bool failed = false;
  std::vector<double> plain, install, uninstall, cat, write, flush;
  for (int run = 0; run < 5; ++run) {
    for (bool withMod : {false, true}) {
      fs::remove(archive + ".mods");
      fs::copy_file(master, archive, fs::copy_options::overwrite_existing);
      Run({"-open \"gta3.img\""}, failed);
      if (!withMod) {
        plain.push_back(Run({"-importFromDirectory \"mod\""}, failed));
      } else {
        install.push_back(Run({"-beginMod \"bench\"", "-importFromDirectory \"mod\"", "-endMod"}, failed));
        const std::uint64_t kept = fs::file_size(archive + ".mods");
        cat.push_back(Cat(archive + ".mods"));
        double w = 0, f = 0;
        WriteAndFlush(kept, w, f);
        write.push_back(w);
        flush.push_back(f);
        uninstall.push_back(Run({"-uninstallMod \"bench\""}, failed));
      }
      Run({"-close"}, failed);
    }
  }
  const double p = Median(plain), i = Median(install), u = Median(uninstall), c = Median(cat), f = Median(flush);
  std::printf("-importFromDirectory of %u files into %u entries: %.3f s\n", kModFiles, kEntries, p);
  std::printf("the same as a mod (-beginMod ... -endMod):       %.3f s (%.2f times; at most 1.3)\n", i, i / p);
  std::printf("-uninstallMod:                                    %.3f s (cat of the kept bytes %.3f s, one flush %.3f s;"
              " at most %.3f s)\n", u, c, f, 3 * c + f);
  std::printf("  for comparison, the kept bytes written to a new file: %.3f s\n", Median(write));
  fs::remove_all(Folder());
  if (failed) return 1;
  return i <= 1.3 * p && u <= 3 * c + f ? 0 : 1;
}
