// Controls of the POSIX twin of the platform layer, for the i386 tests: they capture the message
// box and the end of the process, and can make an allocation fail.
#pragma once

#include <functional>
#include <string>

namespace tolvane::twin {

struct Controls {
  int failAllocation = 0;   // the number (1, 2, ...) of the allocation that fails; 0 for none
  int allocations = 0;      // allocations asked for so far
  int messages = 0;
  std::string lastText, lastCaption;
  // Called by ShowMessage and by EndProcess (before the process ends) when set.
  std::function<void(const char* text, const char* caption)> onMessage;
  std::function<void(unsigned exitCode)> onEnd;
};

Controls& TwinControls();

}  // namespace tolvane::twin
