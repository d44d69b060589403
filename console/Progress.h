// The progress line of long commands: "done/total name" on standard error, redrawn in place, only
// when standard error is a terminal. Standard output never carries it, so scripts see the same
// output whether a terminal is watching or not.
//
// A long command also listens for Ctrl-C while it runs: the first Ctrl-C asks it to stop at the
// next entry (Stopped()), and the program then ends once the command has left the archive sound.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace console {

class Progress {
 public:
  // Shows nothing unless standard error is a terminal. Catches Ctrl-C until the command ends.
  explicit Progress(std::size_t total);
  // Takes the line away: the command has ended.
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Item `done` of the total (counting from 1) is the one named. The line is redrawn at most ten
  // times a second, and always for the first and the last item; it stays on the terminal until
  // the next redraw.
  void Show(std::size_t done, const std::string& name);
  // Ctrl-C has been pressed: the command stops before its next entry.
  static bool Stopped();

 private:
  bool active_;
  std::size_t total_;
  std::chrono::steady_clock::time_point lastDrawn_{};
  bool drawnOnce_ = false;
};

// Around every write of the console's output: when standard output shares the terminal with the
// line, the line is taken away before the text and drawn again below it once the text has ended
// its line. The line itself goes only when its command ends.
void BeforeOutput();
void AfterOutput(std::string_view text);

// The line as drawn: "done/total name", cut to `width` columns, the name's control characters
// written as \xhh.
std::string ProgressText(std::size_t done, std::size_t total, const std::string& name, std::size_t width);

// Ctrl-C stopped a command: the program ends after it, with this exit code (as a shell gives a
// program that SIGINT ended).
constexpr int kStoppedExitCode = 130;
bool StopRequested();

}  // namespace console
