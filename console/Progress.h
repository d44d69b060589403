// The progress line of long commands: "done/total name" on standard error, redrawn in place, only
// when standard error is a terminal. Standard output never carries it, so scripts see the same
// output whether a terminal is watching or not.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace console {

class Progress {
 public:
  // Shows nothing unless standard error is a terminal.
  explicit Progress(std::size_t total);
  // Takes the line away.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Item `done` of the total (counting from 1) is the one named. The line is redrawn at most a
  // few times a second, and always for the first and the last item.
  void Show(std::size_t done, const std::string& name);

 private:
  bool active_;
  std::size_t total_;
  std::chrono::steady_clock::time_point lastDrawn_{};
  bool drawnOnce_ = false;
};

// Takes a drawn progress line away so that other text can be written; the next Show draws it
// again. Every write of the console's output calls this first.
void HideProgressLine();

// The line as drawn: "done/total name", cut to `width` columns, the name's control characters
// written as \xhh.
std::string ProgressText(std::size_t done, std::size_t total, const std::string& name, std::size_t width);

}  // namespace console
