// Memory of the commands that touch a whole archive: -deleteMatching "*" (every byte of the file is
// cut away, and saved in the journal first) and -rebuild, on an archive of IMG_BENCH_MIB MiB
// (1024 unless set); and of -importFromDirectory with files of the sizes the game's archives hold
// (2 to 40 KB, mixed kinds): 2,000 and 16,000 of them into a new archive, then 1,000 of the 16,000
// replaced by files 1 to 2 times their size. Each command runs in a child process of its own; its
// peak resident memory is printed, and the program fails when it is above 64 MiB. Run with
// `ctest -L bench`.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Console.h"
#include "commands/CommandLine.h"

namespace {

constexpr std::uint64_t kLimitMiB = 64;
constexpr std::uint32_t kEntrySectors = 256;  // 512 KiB entries

std::string Folder() { return (std::filesystem::temp_directory_path() / "img-console-memory-bench").string(); }

// A version-2 archive of `mib` MiB: entries of kEntrySectors sectors, every second one followed by
// a hole of the same size (so that a rebuild has work to do), data bytes that are not all zero.
std::string MakeArchive(std::uint64_t mib) {
  std::filesystem::create_directories(Folder());
  const std::string path = Folder() + "/big.img";
  const std::uint64_t sectors = mib * 512;
  const std::uint32_t count = std::uint32_t(sectors / kEntrySectors * 2 / 3);
  const std::uint32_t first = (8 + 32 * count + 32 + 2047) / 2048;
  std::vector<unsigned char> head(first * 2048ull, 0);
  std::memcpy(head.data(), "VER2", 4);
  std::memcpy(head.data() + 4, &count, 4);
  std::uint32_t at = first;
  for (std::uint32_t i = 0; i < count; ++i) {
    unsigned char* r = head.data() + 8 + 32 * i;
    const std::uint16_t size = kEntrySectors;
    std::memcpy(r, &at, 4);
    std::memcpy(r + 4, &size, 2);
    std::snprintf(reinterpret_cast<char*>(r + 8), 24, "entry%06u.dff", i);
    at += kEntrySectors * (i % 2 ? 2 : 1);
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(head.data(), 1, head.size(), f);
  std::vector<unsigned char> sector(2048 * kEntrySectors);
  for (std::uint64_t s = first; s < at; s += kEntrySectors) {
    std::memset(sector.data(), int(s % 251) + 1, sector.size());
    std::fwrite(sector.data(), 1, sector.size(), f);
  }
  std::fclose(f);
  std::remove((path + ".journal").c_str());
  return path;
}

// Runs the lines in a child process; its peak resident memory in KiB, or -1 when it failed.
long PeakKiB(const std::vector<std::string>& lines, bool& failed) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    console::InteractiveMode = true;
    console::BaseFolder = Folder();
    std::string output;
    console::SetCapture(&output);
    for (const std::string& line : lines) console::ExecuteLine(line);
    console::SetCapture(nullptr);
    std::_Exit(console::ErrorReported() ? 1 : 0);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  failed = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  return usage.ru_maxrss;
}

// A folder of `count` files of 2 to 40 KB named obj00000.dff, obj00001.txd, ... (four kinds in
// turn); with `larger`, every 16th of them only, each 1 to 2 times the size it had.
void MakeMixedFolder(const std::string& folder, std::uint32_t count, bool larger = false) {
  static const char* const kKinds[] = {"dff", "txd", "col", "ifp"};
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::vector<unsigned char> bytes(2 * 40960);
  for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<unsigned char>(k * 2654435761u >> 13);
  std::uint32_t x = 2024;
  for (std::uint32_t i = 0; i < count; ++i) {
    x = x * 1103515245u + 12345u;
    std::size_t size = 2048 + (x >> 8) % (40960 - 2048 + 1);
    if (larger) {
      if (i % 16 != 0) continue;
      size += size * (i / 16 % 101) / 100;
    }
    char name[32];
    std::snprintf(name, sizeof name, "obj%05u.%s", i, kKinds[i % 4]);
    std::FILE* f = std::fopen((folder + "/" + name).c_str(), "wb");
    std::fwrite(bytes.data() + i % 4096, 1, size, f);
    std::fclose(f);
  }
}

}  // namespace

int main() {
  const char* env = std::getenv("IMG_BENCH_MIB");
  const std::uint64_t mib = env ? std::strtoull(env, nullptr, 10) : 1024;
  bool ok = true;
  struct Command {
    const char* name;
    const char* line;
  } commands[] = {{"-deleteMatching \"*\"", "-deleteMatching \"*\""}, {"-rebuild", "-rebuild"}};
  for (const Command& c : commands) {
    const std::string path = MakeArchive(mib);
    const std::uint64_t bytes = std::filesystem::file_size(path);
    bool failed = false;
    const long kib = PeakKiB({"-open \"" + path + "\"", c.line, "-close"}, failed);
    std::printf("%-22s on an archive of %6.1f MiB: peak resident memory %6.1f MiB%s\n", c.name,
                double(bytes) / 1048576.0, double(kib) / 1024.0, failed ? " (the command failed)" : "");
    if (failed || kib < 0 || std::uint64_t(kib) > kLimitMiB * 1024) ok = false;
  }
  // Folder imports: the peak does not follow the number or the size of the files.
  for (std::uint32_t count : {2000u, 16000u}) {
    std::filesystem::create_directories(Folder());
    const std::string files = Folder() + "/mixed";
    MakeMixedFolder(files, count);
    const std::string path = Folder() + "/new.img";
    bool failed = false;
    const long kib = PeakKiB({"-create \"" + path + "\" \"2\"", "-importFromDirectory \"" + files + "\"", "-close"}, failed);
    std::printf("-importFromDirectory of %5u files of 2-40 KB into a new archive: peak resident memory %6.1f MiB%s\n",
                count, double(kib) / 1024.0, failed ? " (the command failed)" : "");
    if (failed || kib < 0 || std::uint64_t(kib) > kLimitMiB * 1024) ok = false;
    if (count != 16000) continue;
    MakeMixedFolder(files, count, true);
    const long replaced = PeakKiB({"-open \"" + path + "\"", "-importFromDirectory \"" + files + "\"", "-close"}, failed);
    std::printf("-importFromDirectory of 1,000 files 1-2 times larger into those 16,000: peak resident memory %6.1f MiB%s\n",
                double(replaced) / 1024.0, failed ? " (the command failed)" : "");
    if (failed || replaced < 0 || std::uint64_t(replaced) > kLimitMiB * 1024) ok = false;
  }
  std::filesystem::remove_all(Folder());
  return ok ? 0 : 1;
}
