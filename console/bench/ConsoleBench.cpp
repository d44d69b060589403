// Benchmarks of the inspection commands on a 20,000-entry archive: -list and -verify, and
// -exportMatching "*.dff" (half of the entries) against -exportAll. Output is captured in memory,
// so the figures are the commands' own work, not the terminal's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Console.h"
#include "commands/CommandLine.h"

namespace {

constexpr int kEntries = 20000;

std::string Folder() {
  return (std::filesystem::temp_directory_path() / "img-console-bench").string();
}

// A version-2 archive of kEntries one-sector entries, half of them .dff, half .txd.
std::string MakeArchive() {
  std::filesystem::create_directories(Folder());
  const std::string path = Folder() + "/big.img";
  if (std::filesystem::exists(path)) return path;
  const std::uint32_t count = kEntries;
  const std::uint32_t first = (8 + 32 * count + 32 + 2047) / 2048;
  std::vector<unsigned char> file((first + count) * 2048ull, 0x5A);
  std::memset(file.data(), 0, first * 2048);
  std::memcpy(file.data(), "VER2", 4);
  std::memcpy(file.data() + 4, &count, 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    unsigned char* r = file.data() + 8 + 32 * i;
    const std::uint32_t offset = first + i;
    const std::uint16_t size = 1;
    std::memcpy(r, &offset, 4);
    std::memcpy(r + 4, &size, 2);
    std::snprintf(reinterpret_cast<char*>(r + 8), 24, "model%05u.%s", i, i % 2 ? "txd" : "dff");
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);
  return path;
}

void Open() {
  console::InteractiveMode = true;
  console::BaseFolder = Folder();
  std::string ignored;
  console::SetCapture(&ignored);
  console::ExecuteLine("-open \"" + MakeArchive() + "\"");
  console::SetCapture(nullptr);
}

void RunCommand(benchmark::State& state, const std::string& line) {
  Open();
  std::string output;
  console::SetCapture(&output);
  for (auto _ : state) {
    output.clear();
    console::ExecuteLine(line);
    benchmark::DoNotOptimize(output.data());
  }
  console::SetCapture(nullptr);
  state.counters["output_bytes"] = double(output.size());
  console::Archive().Close();
}

void BM_List(benchmark::State& state) { RunCommand(state, "-list"); }
void BM_Verify(benchmark::State& state) { RunCommand(state, "-verify"); }
void BM_ExportMatchingDff(benchmark::State& state) {
  RunCommand(state, "-exportMatching \"*.dff\" \"matching\"");
}
void BM_ExportAll(benchmark::State& state) { RunCommand(state, "-exportAll \"all\""); }

BENCHMARK(BM_List)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportMatchingDff)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ExportAll)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
