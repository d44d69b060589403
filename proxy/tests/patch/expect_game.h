// Comparing the whole game range with what a test expects: a fill byte everywhere, except for
// the bytes the code under test was meant to write.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "game_image.h"

namespace patchtest {

constexpr uint8_t kFill = 0xCC;

// Bytes expected at a game address.
struct Bytes {
  uint32_t address;
  std::vector<uint8_t> bytes;
};

// [begin, end) still holds kFill.
inline void ExpectFilled(uint32_t begin, uint32_t end) {
  static const std::vector<uint8_t> fill(0x10000, kFill);
  for (uint32_t at = begin; at < end;) {
    const uint32_t n = std::min<uint32_t>(end - at, static_cast<uint32_t>(fill.size()));
    if (std::memcmp(testground::At(at), fill.data(), n) != 0) {
      uint32_t i = 0;
      while (testground::At(at)[i] == kFill) ++i;
      ADD_FAILURE() << std::hex << "game byte at 0x" << (at + i) << " changed to 0x"
                    << int(testground::At(at)[i]);
      return;
    }
    at += n;
  }
}

// Bytes a test planted into the filled game before the code under test ran (1.0's code, say):
// ExpectGame expects them to be there still, wherever no expected or skipped range covers them.
inline std::vector<Bytes>& PlantedBytes() {
  static std::vector<Bytes> planted;
  return planted;
}

// The whole game range holds kFill except for the expected bytes, the planted bytes and the
// skipped ranges (whose contents the caller checks itself, or that are not its concern).
inline void ExpectGame(const std::vector<Bytes>& expected, const std::vector<Bytes>& skipped = {}) {
  struct Range {
    uint32_t begin;
    const Bytes* bytes;
    bool check;
  };
  std::vector<Range> ranges;
  for (const Bytes& b : expected) ranges.push_back({b.address, &b, true});
  for (const Bytes& b : skipped) ranges.push_back({b.address, &b, false});
  const size_t given = ranges.size();
  for (const Bytes& p : PlantedBytes()) {
    bool covered = false;
    for (size_t i = 0; i < given; ++i) {
      const uint32_t begin = ranges[i].begin;
      covered = covered || (p.address >= begin && p.address < begin + ranges[i].bytes->bytes.size());
    }
    if (!covered) ranges.push_back({p.address, &p, true});
  }
  std::sort(ranges.begin(), ranges.end(),
            [](const Range& a, const Range& b) { return a.begin < b.begin; });
  uint32_t cursor = testground::kGameStart;
  for (const Range& r : ranges) {
    if (r.begin > cursor) ExpectFilled(cursor, r.begin);
    if (r.check) {
      EXPECT_EQ(testground::Read(r.begin, r.bytes->bytes.size()), r.bytes->bytes)
          << "at game address 0x" << std::hex << r.begin;
    }
    cursor = std::max<uint32_t>(cursor, r.begin + static_cast<uint32_t>(r.bytes->bytes.size()));
  }
  ExpectFilled(cursor, testground::kGameEnd);
}

inline std::vector<uint8_t> Nops(size_t n) { return std::vector<uint8_t>(n, 0x90); }

}  // namespace patchtest
