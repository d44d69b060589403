// brevanth-check: the warnings the proxy puts into brevanth.log, without the game; and, given the
// game folder, what of the game's own files would stop it while it loads.
//
//   brevanth-check path/to/brevanth.ini
//   brevanth-check "C:\Games\GTA San Andreas"
//
// For a file: prints one line per finding, each warning with its line and what to write instead,
// and exits with 1 when there are any but notes, 0 when there are none, and 2 when the file cannot
// be read. When brevanth.log lies beside the file, the pools that were full or nearly full in the
// last game it tells of are named too, each with a value to raise its key to, unless the file
// already sets that much (then a note says so).
//
// For a folder: first the game's files as the game loads them (a summary line, then the findings
// by group; with a mods folder, what the sync will put in, and the checks made on the archives as
// the sync will leave them), then the same for the folder's brevanth.ini and brevanth.log when it
// has them. Exits
// with 1 when anything would stop the game, a table is nearly full, or the settings have
// warnings; 0 otherwise. Nothing in the folder is written, and only regular files are read.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "findings.h"
#include "folder_check.h"
#include "gamedata/folder.h"
#include "settings_file.h"

namespace {

const char kUsage[] =
    "Usage: brevanth-check path/to/brevanth.ini\n"
    "       brevanth-check path/to/game-folder\n"
    "Tells which lines of the proxy's settings file change nothing or something else than they\n"
    "seem to, as brevanth.log does when the game starts, and what to write instead; with the\n"
    "brevanth.log of the last game beside it, which pools to raise. Given the game folder, it first\n"
    "tells what of the game's files would stop the game while it loads: missing models, IDs out of\n"
    "range, tables that overflow; with a mods folder, what the sync will put into the archives,\n"
    "and the same checks with the mods in.\n"
    "Exit code: 0 nothing found (or notes only), 1 findings, 2 the file cannot be read.\n";

bool AsksForUsage(std::string_view argument) {
  return argument == "--help" || argument == "-h" || argument == "/?" || argument == "-?";
}

// The log the proxy writes beside brevanth.ini, as a regular file; empty when there is none.
std::string LogBeside(const std::string& ini, std::string& path) {
  const size_t slash = ini.find_last_of("/\\");
  path = (slash == std::string::npos ? std::string() : ini.substr(0, slash + 1)) + "brevanth.log";
  std::string text, error;
  gamedata::ReadWholeFile(std::filesystem::path(path), text, error, uint64_t{64} << 20);
  return text;
}

// The checks of one settings file: 0 nothing but notes, 1 findings, 2 the file cannot be read.
int CheckSettingsPath(const std::string& path) {
  std::string bytes, error;
  if (!gamedata::ReadWholeFile(std::filesystem::path(path), bytes, error, uint64_t{64} << 20)) {
    std::fprintf(stderr, "brevanth-check: cannot read \"%s\" (%s)\n", Printable(path).c_str(), error.c_str());
    return 2;
  }
  std::string logPath;
  const std::string log = LogBeside(path, logPath);
  const std::vector<Finding> findings = CheckSettingsFile(bytes, path, log, logPath);
  for (const Finding& f : findings) std::printf("%s\n", FormatFinding(f).c_str());
  const int code = ExitCodeOf(findings);
  if (code == 0) std::printf("%s: no warnings\n", Printable(path).c_str());
  return code;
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
  if (argc == 2 && AsksForUsage(argv[1])) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string argument = argv[1];
  std::error_code error;
  if (!std::filesystem::is_directory(std::filesystem::path(argument), error)) return CheckSettingsPath(argument);

  const FolderReport report = CheckGameFolder(argument);
  for (const std::string& line : report.lines) std::printf("%s\n", line.c_str());
  int code = report.faults ? 1 : 0;
  gamedata::GameFolder folder{std::filesystem::path(argument)};
  std::filesystem::path ini;
  if (folder.Find("brevanth.ini", ini)) {
    std::printf("\n");
    std::fflush(stdout);
    const int settings = CheckSettingsPath(JoinPath(argument, ini.filename().string()));
    if (settings != 0) code = 1;
  }
  return code;
}
