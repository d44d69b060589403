// POSIX twin of the console's platform calls.
#include "ConsolePlatform.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

namespace platform {

namespace {
bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
}  // namespace

void SetConsoleTitle(const std::string& title) {
  if (!StdoutIsTerminal()) return;
  std::fflush(stdout);
  std::string seq = "\033]0;" + title + "\007";
  (void)!write(STDOUT_FILENO, seq.data(), seq.size());
}

void SetTextAttribute(std::uint16_t attribute) {
  if (!StdoutIsTerminal()) return;
  std::fflush(stdout);
  // Windows colour bits: 1 blue, 2 green, 4 red, 8 bright (foreground); the same shifted by 4
  // for the background. ANSI colour numbers: 1 red, 2 green, 4 blue.
  auto ansi = [](unsigned bits) { return ((bits & 4) ? 1 : 0) | ((bits & 2) ? 2 : 0) | ((bits & 1) ? 4 : 0); };
  unsigned fg = attribute & 0x0F, bg = (attribute >> 4) & 0x0F;
  std::string seq = "\033[0;" + std::to_string((fg & 8 ? 90 : 30) + ansi(fg)) + ";" +
                    std::to_string((bg & 8 ? 100 : 40) + ansi(bg)) + "m";
  (void)!write(STDOUT_FILENO, seq.data(), seq.size());
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool StandardOutputIsTerminal() { return StdoutIsTerminal(); }

namespace {
volatile sig_atomic_t g_interrupted = 0;
bool g_catching = false;
struct sigaction g_previous {};

void OnInterrupt(int) { g_interrupted = 1; }
}  // namespace

void CatchInterrupts(bool on) {
  if (on == g_catching || (!on && g_interrupted)) return;
  if (on) {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // reads and writes under way go on; the flag is read between entries
    if (sigaction(SIGINT, &action, &g_previous) != 0) return;
  } else {
    sigaction(SIGINT, &g_previous, nullptr);
  }
  g_catching = on;
}

bool Interrupted() { return g_interrupted != 0; }

void WriteOutput(std::string_view text, bool utf8) {
  // The terminal reads UTF-8; text in the ANSI code page is turned into it.
  static const bool terminal = StdoutIsTerminal();
  if (terminal && !(utf8 && IsValidUtf8(text))) {
    const std::string converted = AnsiToUtf8(text);
    std::fwrite(converted.data(), 1, converted.size(), stdout);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
}

bool ReadConsoleLine(std::string&, bool&) { return false; }

std::string Utf8ToAnsi(std::string_view text) {
  // Each byte of the code page by the UTF-8 text of its character.
  static const std::map<std::string, char, std::less<>> byteOf = [] {
    std::map<std::string, char, std::less<>> bytes;
    for (int b = 0; b < 256; ++b) bytes.emplace(AnsiToUtf8(std::string(1, static_cast<char>(b))), static_cast<char>(b));
    return bytes;
  }();
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // One character at a time; a byte that begins no valid sequence stands for one unknown character.
    std::size_t length = 1;
    while (length <= 4 && i + length <= text.size() && !IsValidUtf8(text.substr(i, length))) ++length;
    if (length > 4 || i + length > text.size()) {
      out += '?';
      ++i;
      continue;
    }
    const auto found = byteOf.find(text.substr(i, length));
    out += found == byteOf.end() ? '?' : found->second;
    i += length;
  }
  return out;
}

bool SystemTextIsUtf8() { return true; }

std::string PathFromText(std::string_view text, bool utf8) {
  // Names are bytes here: UTF-8 text passes as it is, also where it is not valid.
  std::string path = utf8 ? std::string(text) : AnsiToUtf8(text);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

NativePath GetCurrentFolderNative() {
  char buffer[PATH_MAX];
  if (!getcwd(buffer, sizeof buffer)) return NativePath();
  return buffer;
}
bool SetCurrentFolderNative(const NativePath& folder) { return SetCurrentFolder(folder); }
bool FullPathNative(const NativePath& path, NativePath& full) { return FullPath(path, full); }
std::size_t FolderPartLength(const NativePath& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? 0 : slash + 1;
}
std::string NativeToBytes(const NativePath& path) { return path; }

bool SetCurrentFolder(const std::string& folder) { return !folder.empty() && chdir(folder.c_str()) == 0; }

bool CreateFolderWithParents(const std::string& folder) {
  if (folder.empty()) return false;
  std::error_code ec;
  return std::filesystem::create_directories(std::filesystem::path(folder), ec) && !ec;
}

bool ListFolder(const std::string& pattern, std::vector<FolderItem>& items) {
  items.clear();
  if (pattern.empty() || pattern.back() != '*') return false;
  std::string folder = pattern.substr(0, pattern.size() - 1);
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return false;
  while (dirent* d = readdir(dir)) {
    FolderItem item;
    item.name = d->d_name;
    struct stat st;
    std::string full = folder + item.name;
    // The folder's own record says what most items are; links and file systems that do not
    // tell are looked up (a link to a folder counts as a folder).
    if (d->d_type != DT_UNKNOWN && d->d_type != DT_LNK)
      item.isFolder = d->d_type == DT_DIR;
    else
      item.isFolder = stat(full.c_str(), &st) == 0 ? S_ISDIR(st.st_mode) : d->d_type == DT_DIR;
    items.push_back(std::move(item));
  }
  closedir(dir);
  return true;
}

}  // namespace platform
