// A game image filled with a known byte, a folder for brevanth.ini, and a proxy "loaded" from it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "game_image.h"
#include "patch/patch.h"
#include "platform/platform.h"
#include "platform/platform_posix.h"

namespace patchtest {

constexpr uint8_t kFill = 0xCC;

// Bytes expected at a game address.
struct Bytes {
  uint32_t address;
  std::vector<uint8_t> bytes;
};

class GameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testground::PrepareGameImage());
    testground::FillGame(kFill);
    char pattern[] = "/tmp/proxy-patch-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    TwinSetModuleFileName(folder_ + "\\d3d9.dll");
    TwinFailAllocations(false);
    TwinClearAllocations();
    TwinClearDebugTexts();
    BuildLimitsFile(nullptr);
    ResetReaderVars();
    GameVersion = kBuildUS10;
  }

  void TearDown() override {
    std::remove(IniPath().c_str());
    rmdir(folder_.c_str());
    TwinFailAllocations(false);
  }

  std::string IniPath() const { return folder_ + "/brevanth.ini"; }

  void WriteIni(const std::string& text) const {
    FILE* out = std::fopen(IniPath().c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
  }

  // The whole game range holds kFill except for the expected bytes (and the skipped ranges,
  // which the caller checks itself).
  static void ExpectGame(const std::vector<Bytes>& expected,
                         const std::vector<Bytes>& skipped = {}) {
    struct Range {
      uint32_t begin;
      const Bytes* bytes;
      bool check;
    };
    std::vector<Range> ranges;
    for (const Bytes& b : expected) ranges.push_back({b.address, &b, true});
    for (const Bytes& b : skipped) ranges.push_back({b.address, &b, false});
    std::sort(ranges.begin(), ranges.end(),
              [](const Range& a, const Range& b) { return a.begin < b.begin; });
    uint32_t cursor = testground::kGameStart;
    for (const Range& r : ranges) {
      ExpectFilled(cursor, r.begin);
      if (r.check) {
        EXPECT_EQ(testground::Read(r.begin, r.bytes->bytes.size()), r.bytes->bytes)
            << "at game address 0x" << std::hex << r.begin;
      }
      cursor = std::max<uint32_t>(cursor, r.begin + static_cast<uint32_t>(r.bytes->bytes.size()));
    }
    ExpectFilled(cursor, testground::kGameEnd);
  }

  // [begin, end) still holds kFill.
  static void ExpectFilled(uint32_t begin, uint32_t end) {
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

  static bool DebugTextContains(const std::string& part) {
    for (const std::string& text : TwinDebugTexts()) {
      if (text.find(part) != std::string::npos) return true;
    }
    return false;
  }

  std::string folder_;
};

}  // namespace patchtest
