// brevanth-check: the warnings the proxy puts into brevanth.log, without the game; and, given the
// game folder, what of the game's own files would stop it while it loads.
//
//   brevanth-check path/to/brevanth.ini
//   brevanth-check "C:\Games\GTA San Andreas"
//
// For a file: prints one line per warning and exits with 1 when there are any, 0 when there are
// none, and 2 when the file cannot be read. When brevanth.log lies beside the file, the pools that
// were full or nearly full in the last game it tells of are named too, each with a value to raise
// its key to; those count as warnings.
//
// For a folder: first the game's files as the game loads them (a summary line, then the findings
// by group), then the same for the folder's brevanth.ini and brevanth.log when it has them. Exits
// with 1 when anything would stop the game or a table is nearly full, or the settings have
// warnings; 0 otherwise. Nothing in the folder is written.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "check/folder_check.h"
#include "check/log_advice.h"
#include "check/settings_check.h"
#include "folder.h"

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

// The checks of one settings file: 0 no warnings, 1 warnings, 2 the file cannot be read.
int CheckSettingsFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  if (!file || !(text << file.rdbuf())) {
    // An empty file reads as nothing at all, which is no failure.
    if (!file.is_open()) {
      std::fprintf(stderr, "brevanth-check: cannot read \"%s\"\n", path.c_str());
      return 2;
    }
  }
  std::vector<std::string> warnings = SettingsWarnings(text.str());
  for (const std::string& line : StreamingWarnings(text.str())) warnings.push_back(line);
  for (const std::string& line : warnings) std::printf("%s: %s\n", path.c_str(), line.c_str());
  std::string logPath;
  const std::vector<std::string> suggestions = LogSuggestions(LogBeside(path, logPath));
  for (const std::string& line : suggestions) std::printf("%s: %s\n", logPath.c_str(), line.c_str());
  if (warnings.empty() && suggestions.empty()) std::printf("%s: no warnings\n", path.c_str());
  return warnings.empty() && suggestions.empty() ? 0 : 1;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) return folder + name;
#ifdef _WIN32
  return folder + "\\" + name;
#else
  return folder + "/" + name;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: brevanth-check path/to/brevanth.ini\n"
                         "       brevanth-check path/to/game-folder\n"
                         "Tells which lines of the proxy's settings file change nothing or something else\n"
                         "than they seem to, as brevanth.log does when the game starts. Given the game\n"
                         "folder, it first tells what of the game's files would stop the game while it\n"
                         "loads: missing models, IDs out of range, tables that overflow.\n");
    return 2;
  }
  const std::string argument = argv[1];
  std::error_code error;
  if (!std::filesystem::is_directory(std::filesystem::path(argument), error)) return CheckSettingsFile(argument);

  const FolderReport report = CheckGameFolder(argument);
  for (const std::string& line : report.lines) std::printf("%s\n", line.c_str());
  int code = report.faults ? 1 : 0;
  gamedata::GameFolder folder{std::filesystem::path(argument)};
  std::filesystem::path ini;
  if (folder.Find("brevanth.ini", ini)) {
    std::printf("\n");
    std::fflush(stdout);
    const int settings = CheckSettingsFile(JoinPath(argument, ini.filename().string()));
    if (settings != 0) code = 1;
  }
  return code;
}
