// brevanth-check: the warnings the proxy puts into brevanth.log, without the game.
//
//   brevanth-check path/to/brevanth.ini
//
// Prints one line per warning and exits with 1 when there are any, 0 when there are none, and 2
// when the file cannot be read. When brevanth.log lies beside the file, the pools that were full
// or nearly full in the last game it tells of are named too, each with a value to raise its key
// to; those count as warnings.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "check/log_advice.h"
#include "check/settings_check.h"

namespace {

// The log the proxy writes beside brevanth.ini; empty when there is none.
std::string LogBeside(const std::string& ini, std::string& path) {
  const size_t slash = ini.find_last_of("/\\");
  path = (slash == std::string::npos ? std::string() : ini.substr(0, slash + 1)) + "brevanth.log";
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  if (file) text << file.rdbuf();
  return text.str();
}

}  // namespace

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
  std::vector<std::string> warnings = SettingsWarnings(text.str());
  for (const std::string& line : StreamingWarnings(text.str())) warnings.push_back(line);
  for (const std::string& line : warnings) std::printf("%s: %s\n", argv[1], line.c_str());
  std::string logPath;
  const std::vector<std::string> suggestions = LogSuggestions(LogBeside(argv[1], logPath));
  for (const std::string& line : suggestions) std::printf("%s: %s\n", logPath.c_str(), line.c_str());
  if (warnings.empty() && suggestions.empty()) std::printf("%s: no warnings\n", argv[1]);
  return warnings.empty() && suggestions.empty() ? 0 : 1;
}
