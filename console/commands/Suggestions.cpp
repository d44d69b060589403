// The hint after a mistyped command name: the one command of the table that is close to it.
#include <algorithm>
#include <string>
#include <vector>

#include "commands/CommandLine.h"

namespace console {

namespace {

std::string Lower(const char* text) {
  std::string lower;
  for (; *text; ++text) lower += (*text >= 'A' && *text <= 'Z') ? char(*text - 'A' + 'a') : *text;
  return lower;
}

// Edits (insert, remove or change a letter, swap two neighbours) that turn one name into the other.
size_t EditDistance(const std::string& a, const std::string& b) {
  const size_t n = a.size(), m = b.size();
  std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
  for (size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      const size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[n][m];
}

}  // namespace

// True when swapping two neighbouring letters of `typed` gives `name` ("hepl" for "help").
bool IsTransposition(const std::string& typed, const std::string& name) {
  if (typed.size() != name.size()) return false;
  std::size_t first = 0;
  while (first < typed.size() && typed[first] == name[first]) ++first;
  if (first + 1 >= typed.size()) return false;
  return typed[first] == name[first + 1] && typed[first + 1] == name[first] &&
         typed.compare(first + 2, std::string::npos, name, first + 2, std::string::npos) == 0;
}

const Command* ClosestCommand(const std::string& lowerCaseName) {
  if (lowerCaseName.empty()) return nullptr;
  // Two letters typed the wrong way round is the commonest slip: it wins over other names that
  // are as close in other ways ("-hepl" is -help, though -hell is one letter away too).
  const Command* swapped = nullptr;
  for (const Command& command : AllCommands()) {
    if (!IsTransposition(lowerCaseName, Lower(command.name))) continue;
    if (swapped) {
      swapped = nullptr;
      break;
    }
    swapped = &command;
  }
  if (swapped) return swapped;
  // A short name may be one edit away, a longer one two: "-lis" means -list, "-x" means nothing.
  const size_t limit = lowerCaseName.size() <= 4 ? 1 : 2;
  const Command* best = nullptr;
  size_t bestDistance = limit + 1;
  bool tied = false;
  for (const Command& command : AllCommands()) {
    const size_t distance = EditDistance(lowerCaseName, Lower(command.name));
    if (distance < bestDistance) {
      best = &command;
      bestDistance = distance;
      tied = false;
    } else if (distance == bestDistance) {
      tied = true;
    }
  }
  if (best) return tied ? nullptr : best;
  // Nothing that close: the start of exactly one command's name ("-importFrom").
  if (lowerCaseName.size() < 3) return nullptr;
  const Command* only = nullptr;
  for (const Command& command : AllCommands()) {
    if (Lower(command.name).compare(0, lowerCaseName.size(), lowerCaseName) != 0) continue;
    if (only) return nullptr;
    only = &command;
  }
  return only;
}

}  // namespace console
