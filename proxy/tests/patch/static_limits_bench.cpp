// Benchmark: the whole section "STATIC LIMITS" with all seventeen keys set, as the game's start-up
// runs it, on a game image of noise in which the old arrays are addressed from every site. The
// noise includes many words that point near the old arrays without being their operands, as the
// game's code does for the values around them.
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "game_image.h"
#include "limits/limits.h"
#include "limits/site_search.h"
#include "limits/static_limits.h"
#include "patch/patch.h"
#include "platform/platform.h"
#include "platform/platform_posix.h"
#include "static_limits_game.h"

namespace {

using statictest::Keys;
using statictest::KeySpec;
using statictest::PlantedGame;

const char kSettings[] =
    "[STATIC LIMITS]\n"
    "Current Mission=200000\nTimed Objects=3000\nVehicle Models=1000\nWater Planes=2000\n"
    "Pickups=1000\nMarkers=500\nGarages=300\nCarCols=512\nIPLs=512\nIDEs=14000\nWeapon IDs=70\n"
    "Audio=1000\nCarMods=127\nSCM Block=300000\nID Table=20000\nSCM Local Variables=1024\n"
    "SCM Threads=128\n";

// Processor time of this thread: on a busy machine the wall clock also counts other programs.
double ThreadMilliseconds() {
  timespec now = {};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

void WriteFile(const std::string& path, const std::string& text) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return;
  std::fputs(text.c_str(), out);
  std::fclose(out);
}

// Noise, near misses, the operands, and then no word anywhere that looks like an operand of an
// array but is not one of the planted sites.
void MakeGame(const PlantedGame& game) {
  std::mt19937 random(20240601);
  uint8_t* bytes = testground::At(testground::kGameStart);
  const uint32_t size = testground::kGameEnd - testground::kGameStart;
  for (uint32_t i = 0; i + 4 <= size; i += 4) {
    const uint32_t word = random();
    std::memcpy(bytes + i, &word, 4);
  }
  std::vector<uint32_t> operands;
  std::vector<uint8_t> planted(size, 0);
  std::vector<uint32_t> arrays;
  for (const KeySpec& key : Keys()) {
    for (uint8_t b = 0; b < key.blocks.size(); ++b) arrays.push_back(game.OldArray(key, b));
    for (const statictest::Site& site : game.Sites(key)) {
      operands.push_back(game.OldArray(key, site.block) + site.offset);
      std::fill_n(planted.begin() + (site.address - testground::kGameStart), 4, 1);
    }
  }
  std::sort(operands.begin(), operands.end());
  for (uint32_t i = 0; i + 4 <= size; i += 8 + random() % 56) {
    const uint32_t word = (arrays[random() % arrays.size()] & 0xFFFF0000u) | (random() & 0xFFFF);
    std::memcpy(bytes + i, &word, 4);
  }
  game.WriteOperands();
  for (uint32_t i = 0; i + 4 <= size; ++i) {
    if (planted[i] != 0 && planted[i + 1] != 0) continue;  // a site itself
    uint32_t word;
    std::memcpy(&word, bytes + i, 4);
    if (!std::binary_search(operands.begin(), operands.end(), word)) continue;
    for (uint32_t k = 0; k < 4; ++k) {
      if (planted[i + k] == 0) {
        bytes[i + k] = 0xEE;  // no operand holds this byte
        break;
      }
    }
  }
}

}  // namespace

int main() {
  if (!testground::PrepareGameImage()) return 2;
  char pattern[] = "/tmp/static-limits-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 2;
  const std::string folder = pattern;
  WriteFile(folder + "/brevanth.ini", kSettings);
  std::string names;
  for (int i = 0; i < 70; ++i) names += "Weapon" + std::to_string(i) + "\n";
  WriteFile(folder + "/saweapons.txt", names);
  if (chdir(folder.c_str()) != 0) return 2;
  TwinSetModuleFileName(folder + "\\d3d9.dll");
  BuildLimitsFile(nullptr);

  const PlantedGame& game = PlantedGame::Instance();
  MakeGame(game);
  const std::vector<uint8_t> prepared = statictest::Snapshot();

  const int runs = 7;
  int status = 0;
  // The whole section `runs` times, each on the game as prepared; processor and elapsed times.
  auto measure = [&](std::vector<double>& cpuTimes, std::vector<double>* times) {
    for (int run = 0; run < runs; ++run) {
      std::memcpy(testground::At(testground::kGameStart), prepared.data(), prepared.size());
      ResetReaderVars();
      GameVersion = kBuildUS10;
      TwinClearAllocations();
      TwinClearDebugTexts();
      const double cpuStart = ThreadMilliseconds();
      const auto start = std::chrono::steady_clock::now();
      ApplyStaticLimits();
      const auto end = std::chrono::steady_clock::now();
      cpuTimes.push_back(ThreadMilliseconds() - cpuStart);
      if (times != nullptr) times->push_back(std::chrono::duration<double, std::milli>(end - start).count());
      // Every key applied: eighteen blocks, and nothing refused.
      if (TwinAllocations().size() != 18 || !TwinDebugTexts().empty()) {
        std::fprintf(stderr, "not every key was applied (%zu blocks)\n", TwinAllocations().size());
        for (const std::string& text : TwinDebugTexts()) std::fprintf(stderr, "%s", text.c_str());
        status = 1;
      }
    }
  };
  // Processors without SSSE3 search the game word by word: the same section that way, for comparison.
  const bool wide = SiteSearchWayAvailable(SiteSearchWay::kSsse3);
  std::vector<double> wordTimes;
  if (wide && ForceSiteSearchWay(SiteSearchWay::kWords)) {
    measure(wordTimes, nullptr);
    ForceSiteSearchWay(SiteSearchWay::kBest);
  }
  std::vector<double> times;
  std::vector<double> cpuTimes;
  measure(cpuTimes, &times);
  // Part of every run is the system's: the first write into each page of a fresh block (the
  // templates fill every element) costs a page fault, whose price differs widely between
  // machines and virtual machines. The pages the last run touched, counted, and as many first
  // touches of fresh pages timed on their own.
  uint32_t pages = 0;
  for (size_t i = 0; i < TwinAllocatedBlocks().size() && i < TwinAllocations().size(); ++i) {
    const uint32_t size = TwinAllocations()[i];
    std::vector<unsigned char> resident((size + 4095) / 4096);
    void* block = reinterpret_cast<void*>(static_cast<uintptr_t>(TwinAllocatedBlocks()[i]));
    if (mincore(block, size, resident.data()) != 0) continue;
    for (unsigned char r : resident) pages += r & 1;
  }
  double touchTime = 0;
  if (uint8_t* fresh = static_cast<uint8_t*>(PlatformAllocate(pages * 4096))) {
    const double touchStart = ThreadMilliseconds();
    for (uint32_t page = 0; page < pages; ++page) fresh[page * 4096] = 1;
    touchTime = ThreadMilliseconds() - touchStart;
    PlatformRelease(fresh, pages * 4096);
  }

  std::printf("STATIC LIMITS, all 17 keys (ID Table=20000), %d runs; the game searched %s\n", runs,
              wide ? "32 positions a turn (SSSE3)" : "word by word (no SSSE3 here)");
  for (auto* series : {&times, &cpuTimes}) {
    std::printf("%s:", series == &times ? "elapsed" : "processor time");
    for (double t : *series) std::printf(" %.2f", t);
    const double first = series->front();
    std::sort(series->begin(), series->end());
    std::printf(" ms\n  first %.2f ms, fastest %.2f ms, median %.2f ms\n", first, series->front(),
                (*series)[series->size() / 2]);
  }
  if (!wordTimes.empty()) {
    std::sort(wordTimes.begin(), wordTimes.end());
    std::printf("processor time with the game searched word by word (processors without SSSE3): median %.2f ms\n",
                wordTimes[wordTimes.size() / 2]);
  }
  std::printf("of each run, the first touch of the %u pages it wrote in new blocks: %.2f ms here\n",
              pages, touchTime);
  std::remove((folder + "/brevanth.ini").c_str());
  std::remove((folder + "/saweapons.txt").c_str());
  if (chdir("/") == 0) rmdir(folder.c_str());
  return status;
}
