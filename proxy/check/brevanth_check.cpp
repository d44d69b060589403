// brevanth-check: the warnings the proxy puts into brevanth.log, without the game.
//
//   brevanth-check path/to/brevanth.ini
//
// Prints one line per warning and exits with 1 when there are any, 0 when there are none, and 2
// when the file cannot be read.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "check/settings_check.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: brevanth-check path/to/brevanth.ini\n"
                         "Tells which lines of the proxy's settings file change nothing or something else\n"
                         "than they seem to, as brevanth.log does when the game starts.\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::ostringstream text;
  if (!file || !(text << file.rdbuf())) {
    // An empty file reads as nothing at all, which is no failure.
    if (!file.is_open()) {
      std::fprintf(stderr, "brevanth-check: cannot read \"%s\"\n", argv[1]);
      return 2;
    }
  }
  const std::vector<std::string> warnings = SettingsWarnings(text.str());
  for (const std::string& line : warnings) std::printf("%s: %s\n", argv[1], line.c_str());
  if (warnings.empty()) std::printf("%s: no warnings\n", argv[1]);
  return warnings.empty() ? 0 : 1;
}
