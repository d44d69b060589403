// The fixture of the plug-in's scenarios: a game image filled with one byte value and the supported
// build byte, a scratch folder as the current directory (where IMG_Manager.ini is looked for), and
// the plug-in started on request.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "expected_image.h"
#include "game_image.h"
#include "plugin_host.h"

namespace plugintest {

namespace fs = std::filesystem;

class Plugin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testground::PrepareGameImage());
    testground::FillGame(kFill);
    savedBuildByte_ = *testground::At(kBuildByte);
    *testground::At(kBuildByte) = 0xCA;
    previousFolder_ = fs::current_path();
    folder_ = fs::temp_directory_path() /
              ("tolvane-plugin-tests-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    fs::current_path(folder_);
  }

  void TearDown() override {
    Stop();
    *testground::At(kBuildByte) = savedBuildByte_;
    fs::current_path(previousFolder_);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Starts the plug-in, with IMG_Manager.ini holding settings when given.
  void Start(std::optional<std::string> settings = std::nullopt) {
    if (settings) std::ofstream(folder_ / "IMG_Manager.ini", std::ios::binary) << *settings;
    ASSERT_TRUE(StartPlugin());
    started_ = true;
    written_ = ReadWritten();
  }

  void Stop() {
    if (started_) StopPlugin();
    started_ = false;
  }

  uint32_t* Slots() { return reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(written_.s)); }

  Written written_{};

 private:
  uint8_t savedBuildByte_ = 0;
  bool started_ = false;
  fs::path previousFolder_, folder_;
};

}  // namespace plugintest
