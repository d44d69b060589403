// The console's own operating-system calls: its terminal, the text of scripts and typed lines,
// the current folder and the listing of folders, behind small routines beside the archive
// library's (platform.h).
//
// ConsolePlatform_win32.cpp passes them to the Windows API; ConsolePlatform_posix.cpp is its twin
// on Linux. The console turns the text of a script (UTF-8 or the ANSI code page) into the library's
// byte-string paths with PathFromText.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace platform {

// ---- Terminal -------------------------------------------------------------------------------

// Sets the console window's title. POSIX: an xterm title sequence, only when standard output is
// a terminal.
void SetConsoleTitle(const std::string& title);

// Sets the console's text attribute (Windows: SetConsoleTextAttribute on the standard output
// handle). POSIX: the matching terminal colour sequence, only when standard output is a terminal;
// 0x0C is bright red on black. Flushes standard output first so that earlier text keeps its colour.
void SetTextAttribute(std::uint16_t attribute);

// True when standard error is a terminal (Windows: a console), not a file or a pipe.
bool StandardErrorIsTerminal();
// The same for standard output.
bool StandardOutputIsTerminal();

// Ctrl-C during a long command. While catching is on, Ctrl-C (POSIX: SIGINT; Windows: the console's
// Ctrl-C and Ctrl-Break events) no longer ends the process: it only sets the flag that
// Interrupted() reads, and any further Ctrl-C sets it again. Turning catching off gives Ctrl-C its
// usual effect back, unless the flag is set: the process has been asked to stop, and a later
// Ctrl-C must not cut short what it still does to stop cleanly.
void CatchInterrupts(bool on);
bool Interrupted();

// Writes text to standard output. A terminal (Windows: a console) shows its characters: `utf8`
// tells whether the text is UTF-8 or in the ANSI code page (text that is not valid UTF-8 is taken
// in the ANSI code page either way). A file or a pipe gets the bytes as they are.
void WriteOutput(std::string_view text, bool utf8);

// Windows: when standard input is a console, reads one typed line from it as UTF-8, without its
// line break, and returns true (`ended` tells that the input has ended). False when standard input
// is no console (always on POSIX): the caller reads the bytes itself.
bool ReadConsoleLine(std::string& line, bool& ended);

// ---- Text of scripts ------------------------------------------------------------------------

// UTF-8 text in the ANSI code page (the reverse of AnsiToUtf8); a character that the code page
// lacks becomes '?'.
std::string Utf8ToAnsi(std::string_view text);
// True where the system's own byte text is UTF-8 (POSIX); false where it is the ANSI code page
// (Windows' narrow calls, and with them the scripts written before UTF-8).
bool SystemTextIsUtf8();
// A path as a script or the user wrote it, `utf8` or in the ANSI code page, in the form the
// library's calls take. Windows: text that is not valid UTF-8 is taken in the ANSI code page
// either way. POSIX: UTF-8 text passes byte for byte, and a backslash separates folders, as on
// Windows, so one script serves both systems.
std::string PathFromText(std::string_view text, bool utf8);
// A path (or a file name) of the library's calls as text in the given encoding.
inline std::string TextFromPath(std::string_view path, bool utf8) {
  return utf8 ? std::string(path) : Utf8ToAnsi(path);
}

// ---- Native paths (the script's path and the base folder) -----------------------------------

// The system's own path text: std::wstring on Windows (the wide entry point), std::string on POSIX.
#ifdef _WIN32
using NativePath = std::wstring;
#else
using NativePath = std::string;
#endif

// The process's current folder; empty on failure.
NativePath GetCurrentFolderNative();
// Makes a folder current; false on failure.
bool SetCurrentFolderNative(const NativePath& folder);
// Absolute form of a path against the current folder (GetFullPathNameW; POSIX: made absolute and
// cleaned of "." and ".." parts). False when the result would not fit in kMaxPath characters.
bool FullPathNative(const NativePath& path, NativePath& full);
// Length of the folder part of a path including its last separator (0 when there is none).
std::size_t FolderPartLength(const NativePath& path);
// Narrow form of a native path (UTF-8 on Windows), for messages and for the byte-string calls.
std::string NativeToBytes(const NativePath& path);

// ---- Folders --------------------------------------------------------------------------------

// Makes a folder current; false on failure.
bool SetCurrentFolder(const std::string& folder);
// Creates a folder and every missing parent (Windows: SHCreateDirectoryExW). True when the folder
// was created; false when it existed already or could not be made.
bool CreateFolderWithParents(const std::string& folder);

struct FolderItem {
  std::string name;
  bool isFolder = false;
};
// Lists the items that match a pattern whose last part is "*" (as "*" or "folder/*"), in the
// order the system returns them, "." and ".." included when the system returns them. False when
// the folder cannot be read.
bool ListFolder(const std::string& pattern, std::vector<FolderItem>& items);

}  // namespace platform
