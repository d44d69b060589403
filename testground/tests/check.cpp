// The ground itself: the game's range is where the tests expect it, writable and executable.
#include <gtest/gtest.h>

#include <cstring>

#include "game_image.h"

namespace {

TEST(GameImage, WholeRangeIsWritable) {
  ASSERT_TRUE(testground::PrepareGameImage());
  testground::FillGame(0xCC);
  EXPECT_EQ(testground::At(testground::kGameStart)[0], 0xCC);
  EXPECT_EQ(testground::At(testground::kGameEnd - 1)[0], 0xCC);
  testground::Write(0x156DDE9, {0x8B});
  testground::Write(0x400088, {0xCA});
  EXPECT_EQ(testground::Read(0x156DDE9, 1)[0], 0x8B);
  EXPECT_EQ(testground::At(0x400088)[0], 0xCA);
  testground::Write(0x8A5A80, {0x00, 0x00, 0x00, 0x10});
  EXPECT_EQ(testground::Word(0x8A5A80), 0x10000000u);
}

TEST(GameImage, CodePlantedThereRuns) {
  ASSERT_TRUE(testground::PrepareGameImage());
  // mov eax, 0x2A ; ret
  testground::Write(0x5B90B3, {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3});
  auto fn = reinterpret_cast<int (*)()>(testground::At(0x5B90B3));
  EXPECT_EQ(fn(), 42);
}

TEST(GameImage, HostCodeLiesAboveTheGame) {
  auto here = reinterpret_cast<uintptr_t>(&testground::PrepareGameImage);
  EXPECT_TRUE(here < testground::kImageBase || here >= testground::kGameEnd);
}

}  // namespace
