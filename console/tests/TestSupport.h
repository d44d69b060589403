// Captures the console's output for one test and resets its process-wide state.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Console.h"

class ConsoleOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    console::InteractiveMode = true;
    console::ScriptLine = 0;
    console::Archive().Close();
    console::SetCapture(&output_);
  }
  void TearDown() override {
    console::SetCapture(nullptr);
    console::Archive().Close();
  }
  std::string Take() {
    std::string text;
    text.swap(output_);
    return text;
  }
  std::string output_;
};
