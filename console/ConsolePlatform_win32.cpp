// The console's platform calls on Windows: its console, its wide calls.
#include "ConsolePlatform.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdio>

// One of these names is also a macro of the Windows headers.
#undef SetConsoleTitle

namespace platform {

namespace {

// A byte-string path (UTF-8) for the wide calls, and back.
std::wstring Wide(const std::string& path) { return ToWide(path, CP_UTF8); }
std::string Utf8(std::wstring_view text) { return FromWide(text, CP_UTF8); }

}  // namespace

void SetConsoleTitle(const std::string& title) { SetConsoleTitleA(title.c_str()); }

void SetTextAttribute(std::uint16_t attribute) {
  std::fflush(stdout);
  SetConsoleTextAttribute(GetStdHandle(STD_OUTPUT_HANDLE), attribute);
}

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool StandardOutputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

namespace {

volatile LONG g_interrupted = 0;
bool g_catching = false;

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  InterlockedExchange(&g_interrupted, 1);
  return TRUE;
}

}  // namespace

void CatchInterrupts(bool on) {
  if (on == g_catching || (!on && g_interrupted)) return;
  if (!SetConsoleCtrlHandler(OnConsoleEvent, on ? TRUE : FALSE)) return;
  g_catching = on;
}

bool Interrupted() { return InterlockedCompareExchange(&g_interrupted, 0, 0) != 0; }

void WriteOutput(std::string_view text, bool utf8) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  static const bool console = GetConsoleMode(out, &mode) != 0;
  if (!console) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return;
  }
  // A console shows wide text whatever its code page.
  std::fflush(stdout);
  const std::wstring wide = ToWide(text, utf8 && IsValidUtf8(text) ? CP_UTF8 : CP_ACP);
  std::size_t done = 0;
  while (done < wide.size()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 16384));
    if (!WriteConsoleW(out, wide.data() + done, chunk, &written, nullptr) || written == 0) break;
    done += written;
  }
}

bool ReadConsoleLine(std::string& line, bool& ended) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(in, &mode) == 0) return false;
  line.clear();
  ended = false;
  std::wstring typed;
  for (;;) {
    wchar_t buffer[256];
    DWORD got = 0;
    if (!ReadConsoleW(in, buffer, 256, &got, nullptr) || got == 0) {
      ended = true;
      break;
    }
    typed.append(buffer, got);
    if (typed.back() == L'\n') break;
  }
  // Ctrl+Z at the start of a line ends the input, as it does for a console's byte stream.
  if (!typed.empty() && typed[0] == L'\x1A') {
    ended = true;
    typed.clear();
  }
  while (!typed.empty() && (typed.back() == L'\n' || typed.back() == L'\r')) typed.pop_back();
  line = Utf8(typed);
  return true;
}

std::string Utf8ToAnsi(std::string_view text) { return FromWide(ToWide(text, CP_UTF8), CP_ACP); }
bool SystemTextIsUtf8() { return GetACP() == CP_UTF8; }

std::string PathFromText(std::string_view text, bool utf8) {
  // The wide calls need valid UTF-8: other text can only be in the ANSI code page.
  return utf8 && IsValidUtf8(text) ? std::string(text) : AnsiToUtf8(text);
}

NativePath GetCurrentFolderNative() {
  wchar_t buffer[MAX_PATH];
  DWORD n = GetCurrentDirectoryW(MAX_PATH, buffer);
  if (n == 0 || n >= MAX_PATH) return NativePath();
  return NativePath(buffer, n);
}

bool SetCurrentFolderNative(const NativePath& folder) {
  return !folder.empty() && SetCurrentDirectoryW(folder.c_str()) != 0;
}

bool FullPathNative(const NativePath& path, NativePath& full) {
  if (path.empty()) return false;
  wchar_t buffer[MAX_PATH];
  DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH, buffer, nullptr);
  if (n == 0 || n >= MAX_PATH) return false;
  full.assign(buffer, n);
  return true;
}

std::size_t FolderPartLength(const NativePath& path) {
  std::size_t sep = path.find_last_of(L"\\/:");
  return sep == NativePath::npos ? 0 : sep + 1;
}

std::string NativeToBytes(const NativePath& path) { return Utf8(path); }

bool SetCurrentFolder(const std::string& folder) { return !folder.empty() && SetCurrentFolderNative(Wide(folder)); }

bool CreateFolderWithParents(const std::string& folder) {
  return !folder.empty() && SHCreateDirectoryExW(nullptr, Wide(folder).c_str(), nullptr) == ERROR_SUCCESS;
}

bool ListFolder(const std::string& pattern, std::vector<FolderItem>& items) {
  items.clear();
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(Wide(pattern).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    FolderItem item;
    item.name = Utf8(data.cFileName);
    item.isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    items.push_back(std::move(item));
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return true;
}

}  // namespace platform
