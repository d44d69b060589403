/*
 * Draws a single status line on standard error and overwrites it in place with carriage returns.
 * The length on screen is shared by the whole file, which lets Out wipe the line through
 * HideProgressLine without knowing the Progress object.
 */
#include "Progress.h"

#include <cstdio>

#include "Console.h"
#include "platform.h"

namespace console {

namespace {

// Stays below 80 columns: a wrapped line could not be wiped, as a carriage return only reaches the
// start of the current row.
constexpr std::size_t kLineWidth = 79;
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

std::size_t g_shownLength = 0;  // characters of the progress line now on the terminal

void WriteError(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::string ProgressText(std::size_t done, std::size_t total, const std::string& name, std::size_t width) {
  std::string text = std::to_string(done) + "/" + std::to_string(total) + " " + PrintableName(name);
  if (text.size() > width) text.resize(width);
  return text;
}

void HideProgressLine() {
  if (g_shownLength == 0) return;
  WriteError("\r" + std::string(g_shownLength, ' ') + "\r");
  g_shownLength = 0;
}

Progress::Progress(std::size_t total) : active_(platform::StandardErrorIsTerminal()), total_(total) {}

Progress::~Progress() {
  if (active_) HideProgressLine();
}

void Progress::Show(std::size_t done, const std::string& name) {
  if (!active_) return;
  const auto now = std::chrono::steady_clock::now();
  if (drawnOnce_ && done != total_ && now - lastDrawn_ < kRedrawEvery) return;
  drawnOnce_ = true;
  lastDrawn_ = now;
  FlushOutput();  // what standard output holds belongs above the line
  const std::string text = ProgressText(done, total_, name, kLineWidth);
  std::string line = "\r" + text;
  // Blanks cover the tail of a longer previous line: 30 characters followed by 24 need 6 spaces.
  if (g_shownLength > text.size()) line += std::string(g_shownLength - text.size(), ' ');
  WriteError(line);
  g_shownLength = text.size();
}

}  // namespace console
