#include "Progress.h"

#include <cstdio>

#include "Console.h"
#include "ConsolePlatform.h"

namespace console {

namespace {

// Stays below 80 columns: a wrapped line could not be wiped, as a carriage return only reaches the
// start of the current row.
constexpr std::size_t kLineWidth = 79;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

std::string g_shown;          // the progress line now on the terminal (empty: none)
bool g_hidden = false;        // taken away for output, to be drawn again below it
std::size_t g_livingLines = 0;  // Progress objects alive (commands call each other rarely; counted all the same)

void WriteError(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void EraseLine() {
  if (!g_shown.empty()) WriteError("\r" + std::string(g_shown.size(), ' ') + "\r");
}

}  // namespace

std::string ProgressText(std::size_t done, std::size_t total, const std::string& name, std::size_t width) {
  std::string text = std::to_string(done) + "/" + std::to_string(total) + " " + PrintableName(name);
  if (text.size() > width) text.resize(width);
  return text;
}

void BeforeOutput() {
  if (g_shown.empty() || g_hidden) return;
  // Output to a file or a pipe does not touch the terminal's line.
  static const bool sharesTerminal = platform::StandardOutputIsTerminal();
  if (!sharesTerminal) return;
  EraseLine();
  g_hidden = true;
}

void AfterOutput(std::string_view text) {
  if (!g_hidden || text.empty() || text.back() != '\n') return;
  FlushOutput();
  WriteError("\r" + g_shown);
  g_hidden = false;
}

Progress::Progress(std::size_t total) : active_(platform::StandardErrorIsTerminal()), total_(total) {
  ++g_livingLines;
  platform::CatchInterrupts(true);
}

Progress::~Progress() {
  if (--g_livingLines != 0) return;
  if (!g_hidden) EraseLine();
  g_shown.clear();
  g_hidden = false;
  platform::CatchInterrupts(false);
}

bool Progress::Stopped() { return platform::Interrupted(); }

bool StopRequested() { return platform::Interrupted(); }

void Progress::Show(std::size_t done, const std::string& name) {
  if (!active_) return;
  const auto now = std::chrono::steady_clock::now();
  if (drawnOnce_ && done != total_ && now - lastDrawn_ < kRedrawEvery) return;
  drawnOnce_ = true;
  lastDrawn_ = now;
  FlushOutput();  // what standard output holds belongs above the line
  const std::string text = ProgressText(done, total_, name, kLineWidth);
  std::string line = "\r" + text;
  // A hidden line is drawn anew; a shown one is overwritten, and what it had beyond the new text
  // blanked.
  if (!g_hidden && g_shown.size() > text.size()) {
    line += std::string(g_shown.size() - text.size(), ' ');
    line += "\r" + text;
  }
  WriteError(line);
  g_shown = text;
  g_hidden = false;
}

}  // namespace console
