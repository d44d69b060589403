// Benchmarks of the archive library: opening a large version-2 archive, and adding many small
// files to a new one (the library's share of importing a folder).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ImgArchive.h"

namespace {

std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("imgarchive-bench-" + name)).string();
}

// A version-2 archive of `count` entries of one sector each, written directly.
std::string MakeArchive(int count) {
  std::string path = TempPath("open-" + std::to_string(count) + ".img");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // The header is 8 bytes plus 32 per entry, rounded up to whole sectors: 20000 entries need
  // 640008 bytes, so the directory fills 313 sectors and the first entry's data starts at sector
  // 313.
  const std::uint32_t header = 8 + 32 * count, first = (header + 2047) / 2048;
  std::vector<unsigned char> head((first) * 2048, 0);
  std::memcpy(head.data(), "VER2", 4);
  std::memcpy(head.data() + 4, &count, 4);
  for (int i = 0; i < count; ++i) {
    unsigned char* r = head.data() + 8 + 32 * i;
    // Offsets count sectors, not bytes, and must follow the order in which the data sectors are
    // written below.
    std::uint32_t offset = first + i;
    std::uint16_t size = 1;
    std::memcpy(r, &offset, 4);
    std::memcpy(r + 4, &size, 2);
    std::snprintf(reinterpret_cast<char*>(r + 8), 24, "model%05d.dff", i);
  }
  std::fwrite(head.data(), 1, head.size(), f);
  std::vector<unsigned char> sector(2048, 0x5A);
  for (int i = 0; i < count; ++i) std::fwrite(sector.data(), 1, sector.size(), f);
  std::fclose(f);
  return path;
}

void BM_OpenVersion2(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string path = MakeArchive(count);
  img::ImgArchive a;
  for (auto _ : state) {
    if (!a.Open(path)) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(a.Entries().size());
    a.Close();
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_OpenVersion2)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_AddFiles(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string path = TempPath("add.img");
  std::vector<unsigned char> data(8192);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
  img::ImgArchive a;
  for (auto _ : state) {
    a.Create(path, 2);
    // While the batch is open, an import's own transaction neither starts nor commits a journal,
    // so that cost is paid once per pass instead of once per file.
    a.BeginChanges();  // as -importFromDirectory does: one change for the whole folder
    for (int i = 0; i < count; ++i) {
      char name[24];
      std::snprintf(name, sizeof name, "file%06d.dff", i);
      // Sizes run from 1024 to 8191 bytes, so a read never passes the end of the 8192-byte buffer;
      // i = 10 gives 1024 + 2602 = 3626.
      a.ImportFile(name, data.data(), 1024 + (i * 977) % 7168);
    }
    // The directory records are written and the journal committed here, so both count in the
    // measured time.
    a.EndChanges();
    a.Close();
  }
  state.SetItemsProcessed(state.iterations() * count);
  std::filesystem::remove(path);
}
// With two counts, a cost per file that grows with the archive shows as a lower item rate at
// 40000.
BENCHMARK(BM_AddFiles)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
