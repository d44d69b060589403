// A game image filled with a known byte, a folder for brevanth.ini, and a proxy "loaded" from it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "expect_game.h"
#include "game_image.h"
#include "patch/patch.h"
#include "platform/platform.h"
#include "platform/platform_posix.h"

namespace patchtest {

class GameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testground::PrepareGameImage());
    testground::FillGame(kFill);
    // mkdtemp writes the folder's final name over the X characters, so this has to be a writable
    // array and not a pointer to a literal.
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

  // The ini file goes first because rmdir removes only empty folders. The allocation switch
  // outlives the fixture object, so it is turned off here for whatever runs next.
  void TearDown() override {
    std::remove(IniPath().c_str());
    rmdir(folder_.c_str());
    TwinFailAllocations(false);
  }

  std::string IniPath() const { return folder_ + "/brevanth.ini"; }

  // Each call replaces the previous file. Binary mode keeps line endings exactly as the test wrote
  // them.
  void WriteIni(const std::string& text) const {
    FILE* out = std::fopen(IniPath().c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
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
