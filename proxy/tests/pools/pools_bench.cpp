// Benchmark of the pools' sampling with every pool at five times its usual count: the time a
// frame spends in it on average at 60 frames a second, and one whole sample.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "game_image.h"
#include "pools/pools.h"

namespace {

// The counts the game starts with unless brevanth.ini raises them, by the order of kPools.
constexpr int32_t kUsualCounts[] = {70000, 3200, 500, 140, 110, 13000, 350, 2500, 10150,
                                    500, 200, 64, 32, 64, 16, 140, 64};
constexpr uint32_t kPlace = 0xC00000;  // records and byte maps, inside the game image

void WriteWord(uint32_t address, uint32_t value) { std::memcpy(testground::At(address), &value, 4); }

}  // namespace

int main() {
  static_assert(sizeof kUsualCounts / sizeof kUsualCounts[0] == 17, "one count per pool");
  if (!testground::PrepareGameImage() || kPoolCount != 17) return 1;
  testground::FillGame(0);
  uint32_t next = kPlace;
  uint64_t slots = 0;
  for (uint32_t i = 0; i < kPoolCount; ++i) {
    const int32_t count = kUsualCounts[i] * 5;
    const uint32_t site = PoolPushSite(kPools[i]);
    if (site == 0) continue;  // no push of its count known: never sampled
    testground::Write(site, {0x68});
    WriteWord(site + 1, static_cast<uint32_t>(count));
    const GamePoolRecord record{0, next + 32, count, -1, 1, {}};
    std::memcpy(testground::At(next), &record, sizeof record);
    for (int32_t s = 0; s < count; ++s) *testground::At(next + 32 + static_cast<uint32_t>(s)) = (s % 3 == 0) ? 0x80 : 0x01;
    WriteWord(kPools[i].global, next);
    next = (next + 32 + static_cast<uint32_t>(count) + 63) & ~63u;
    slots += static_cast<uint64_t>(count);
  }
  WriteWord(kStreamingLimit, 50u << 20);
  WriteWord(kStreamingInUse, 20u << 20);

  using Clock = std::chrono::steady_clock;
  // One whole sample, the records already checked.
  SamplePools(0);
  constexpr int kSamples = 200;
  auto start = Clock::now();
  for (int i = 1; i <= kSamples; ++i) SamplePools(static_cast<uint32_t>(i));
  const double sampleUs = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kSamples;

  // Frames at 60 a second, sampled every kPoolSampleInterval milliseconds.
  ResetPoolWatch();
  constexpr int kFrames = 6000;
  start = Clock::now();
  for (int frame = 0; frame < kFrames; ++frame) WatchPoolsOnFrame(static_cast<uint32_t>(frame * 1000 / 60));
  const double frameUs = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kFrames;

  char check[64];
  FormatFullPools(check, sizeof check);
  std::printf("pools sampled: %u slots in all (five times the usual counts); one sample %.1f us; "
              "on average %.2f us a frame at 60 frames a second (a sample every %u ms); full: %s\n",
              static_cast<unsigned>(slots), sampleUs, frameUs, kPoolSampleInterval, check);
  return PoolReadingOf(3).used == 0 ? 1 : 0;
}
