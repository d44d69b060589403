// The site search of "STATIC LIMITS": every way this processor has finds, for each word, exactly
// the positions a plain byte-by-byte scan finds, on games full of near misses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "game_image.h"
#include "limits/site_search.h"

namespace {

struct Row {
  uint32_t word;
  uint32_t lowest;
  uint32_t highest;
};

struct Scene {
  const char* name;
  std::vector<uint32_t> arrays;  // each addressed at the offsets below
};

const uint32_t kOffsets[] = {0, 2, 4, 7, 8, 12, 20, 28, 37, 60, 77, 156};

// Every position of [lowest, highest] whose word is the row's, one byte at a time.
std::vector<uint32_t> PlainScan(const Row& row) {
  std::vector<uint32_t> sites;
  for (uint32_t p = row.lowest; p <= row.highest; ++p) {
    if (testground::Word(p) == row.word) sites.push_back(p);
  }
  return sites;
}

class SiteSearchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(testground::PrepareGameImage()); }
  void TearDown() override { ForceSiteSearchWay(SiteSearchWay::kBest); }

  // A stretch of the game in which every byte is, as often as not, one of the words' bytes, and
  // in which whole words lie at every alignment, next to each other, overlapping, and at both ends
  // of every row's stretch and just outside it.
  static void MakeGame(std::mt19937& random, const std::vector<Row>& rows, uint32_t from, uint32_t to) {
    std::vector<uint8_t> bytes;
    for (const Row& row : rows) {
      for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(row.word >> (8 * k)));
    }
    for (uint32_t p = from; p < to; ++p) {
      *testground::At(p) = random() % 2 != 0 ? bytes[random() % bytes.size()] : static_cast<uint8_t>(random());
    }
    auto plant = [&](uint32_t at, uint32_t word) {
      if (at >= from && at + 4 <= to) std::memcpy(testground::At(at), &word, 4);
    };
    for (uint32_t n = 0; n < (to - from) / 40; ++n) {
      plant(from + random() % (to - from), rows[random() % rows.size()].word);
    }
    for (const Row& row : rows) {
      for (uint32_t d = 0; d < 5; ++d) {
        plant(row.lowest - d, row.word);
        plant(row.highest + d, row.word);
      }
    }
    for (uint32_t at = from + 64; at < from + 64 + 40; at += 3) plant(at, rows[0].word);  // overlapping
  }

  static std::vector<Row> RowsOf(std::mt19937& random, const Scene& scene, uint32_t from, uint32_t to) {
    std::vector<Row> rows;
    for (uint32_t array : scene.arrays) {
      for (uint32_t offset : kOffsets) {
        // Most stretches reach the ends of the game's part; the others start and end anywhere.
        uint32_t lowest = from, highest = to - 4;
        if (random() % 3 == 0) {
          lowest = from + random() % ((to - 4 - from) / 2 + 1);
          highest = lowest + random() % (to - 4 - lowest + 1);
        }
        rows.push_back({array + offset, lowest, highest});
      }
    }
    return rows;
  }
};

TEST_F(SiteSearchTest, EveryWayFindsWhatAPlainScanFinds) {
  const std::vector<Scene> scenes = {
    // Two arrays close enough for a word to address both (0xB74490 + 16 and 0xB744A0 + 0).
    {"arrays of the game's data", {0xA49960, 0xB74490, 0xB744A0, 0xC1A2F0, 0x8D5F00}},
    {"one array", {0xA80010}},
    // Byte 3 of the words takes several values, and bytes 1 and 2 more than eight high nibbles.
    {"arrays anywhere", {0x00A49960, 0x01B7FFC0, 0x7F1020F0, 0x1234, 0xFFFFF000, 0x3C5A9600, 0x00D0E0F8,
                         0x00E1F200, 0x00F23380, 0x00123450, 0x00234500, 0x00345670}},
  };
  // Stretches of the game's part: long, shorter than a turn, starting at each alignment, and one
  // reaching the last word the game's part holds.
  const std::vector<std::pair<uint32_t, uint32_t>> parts = {
    {0x500000, 0x510000}, {0x600011, 0x600030}, {0x700001, 0x700100}, {0x700102, 0x700203},
    {0x700207, 0x70030E}, {0x800003, 0x800007}, {testground::kGameEnd - 0x1000, testground::kGameEnd},
  };
  std::vector<SiteSearchWay> ways = {SiteSearchWay::kWords, SiteSearchWay::kBest};
  if (SiteSearchWayAvailable(SiteSearchWay::kSsse3)) ways.push_back(SiteSearchWay::kSsse3);
  std::mt19937 random(20261215);
  for (const Scene& scene : scenes) {
    for (const auto& part : parts) {
      char where[64];
      std::snprintf(where, sizeof(where), ", stretch 0x%X-0x%X", part.first, part.second);
      SCOPED_TRACE(scene.name + std::string(where));
      const std::vector<Row> rows = RowsOf(random, scene, part.first, part.second);
      MakeGame(random, rows, part.first, part.second);
      std::vector<std::vector<uint32_t>> expected;
      size_t found = 0;
      for (const Row& row : rows) {
        expected.push_back(PlainScan(row));
        found += expected.back().size();
      }
      EXPECT_GT(found, 0u) << "the scene has no sites to find";
      for (SiteSearchWay way : ways) {
        SCOPED_TRACE("way " + std::to_string(static_cast<int>(way)));
        ASSERT_TRUE(ForceSiteSearchWay(way));
        SiteSearch search;
        std::vector<std::vector<uint32_t>> sites(rows.size());
        for (size_t i = 0; i < rows.size(); ++i) search.Add(rows[i].word, rows[i].lowest, rows[i].highest, &sites[i]);
        search.Run();
        for (size_t i = 0; i < rows.size(); ++i) {
          EXPECT_EQ(sites[i], expected[i]) << std::hex << "word 0x" << rows[i].word << " in 0x"
                                                  << rows[i].lowest << "-0x" << rows[i].highest;
        }
      }
    }
  }
}

TEST_F(SiteSearchTest, TheWidestWayIsTakenUnlessAnotherIsForced) {
  SiteSearch search;
  std::vector<uint32_t> sites;
  search.Add(0xA49960, 0x500000, 0x500100, &sites);
  const SiteSearchWay widest =
      SiteSearchWayAvailable(SiteSearchWay::kSsse3) ? SiteSearchWay::kSsse3 : SiteSearchWay::kWords;
  EXPECT_EQ(search.Way(), widest);
  ASSERT_TRUE(ForceSiteSearchWay(SiteSearchWay::kWords));
  EXPECT_EQ(search.Way(), SiteSearchWay::kWords);
}

}  // namespace
